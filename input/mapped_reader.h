#pragma once

#include "input/column_map.h"
#include "input/survey_file.h"
#include "input/survey_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

// Reads a multi-column survey file line by line through a ColumnMap: whole lines of any
// length, fields split by blanks and tabs (or commas), only the selected fields converted.
// A change of the line column's text reads as a survey-line header before the record, and a
// time step that is not about one sample period as a line that is not a data record: each is
// counted in lineCounter as the line it stands for would be, so that the results are those
// of the same records written as seven columns with those lines in place.
class MappedReader {
public:
    explicit MappedReader(const ColumnMap& map);

    // The result of read(): end of the input, a line that is not a data record (or a header
    // or break standing for one), a data record in `sample`.
    static constexpr int endOfInput = -1;
    static constexpr int notData = 0;
    static constexpr int dataRecord = 7;

    // Reads the next line, or gives the header or break that stands before the line just
    // read. `sample` holds zeros after a line that is not a data record.
    int read(SurveyFile& file, SurveySample& sample, RunTotals& totals, LineTable& lines);

    // For writers of the survey: the text of the last physical line read (without its line
    // end), the line end it had ("\n", "\r\n" or none), whether the last read stood for no
    // line of the file, and its physical line number.
    std::string_view lineText() const { return {m_line.data(), m_length}; }
    std::string_view lineEnd() const { return m_lineEnd; }
    bool lastWasVirtual() const { return m_virtual; }
    const ColumnMap& map() const { return m_map; }

private:
    enum class Kind { Text, Missing, Record };
    struct Field {
        std::uint32_t begin;
        std::uint32_t end;
    };

    bool readWholeLine(SurveyFile& file);
    bool splitFields();
    Kind classify();
    std::string_view field(int index) const;
    int finish(SurveySample& sample, RunTotals& totals, LineTable& lines);

    ColumnMap m_map;
    std::size_t m_neededFields;
    std::vector<char> m_line; // the line, terminated, without its line end
    std::size_t m_length = 0;
    const char* m_lineEnd = "";
    bool m_tooLong = false;
    std::vector<Field> m_fields;
    SurveySample m_values;
    double m_time = 0;
    Kind m_kind = Kind::Text;
    bool m_comment = false; // the line starts with '/'

    bool m_pending = false; // the line read waits behind the header or break given for it
    bool m_virtual = false;
    bool m_lastWasData = false;
    double m_previousTime = 0;
    bool m_haveLineValue = false;
    std::string m_lineValue;
};

// Converts one field as the seven-column reader converts its numbers: the whole field must be
// the number. False when it is not.
bool convertField(std::string_view text, double& value);
bool convertField(std::string_view text, float& value);
// Seconds, or hh:mm:ss with fractions, as time columns hold them.
bool convertTime(std::string_view text, double& seconds);

} // namespace ventrix
