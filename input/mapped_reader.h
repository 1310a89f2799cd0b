#pragma once

#include "input/column_map.h"
#include "input/survey_file.h"
#include "input/survey_record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

// Longest line read through columns, in bytes: an export's record is a few hundred bytes; a
// longer line is counted and skipped, never cut.
constexpr std::size_t maxMappedLineBytes = std::size_t{64} << 20;

// Reads a multi-column survey file line by line through a ColumnMap: whole lines up to
// maxMappedLineBytes, fields split by blanks and tabs (or commas, or single tabs), only the
// selected fields converted. A line that starts like a record but cannot be read as one (a
// value that is no number, too few fields, a CSV line with more or fewer fields than its
// header) is counted in notices.unreadableLines; a longer line in notices.overlongLines; both
// are read as lines that are not data records. A byte order mark before the first line is
// skipped.
// A change of the line column's text reads as a survey-line header before the record, and a
// time step that is not about one sample period as a line that is not a data record: each is
// counted in lineCounter as the line it stands for would be, so that the results are those
// of the same records written as seven columns with those lines in place.
class MappedReader {
public:
    // `maxLineBytes`: the longest line read (at least 16), longer ones counted and skipped.
    explicit MappedReader(const ColumnMap& map, std::size_t maxLineBytes = maxMappedLineBytes);

    // The result of read(): end of the input, a line that is not a data record (or a header
    // or break standing for one), a data record in `sample`.
    static constexpr int endOfInput = -1;
    static constexpr int notData = 0;
    static constexpr int dataRecord = 7;

    // What read() does with a record's values: Taken judges them and takes them into the run
    // (acceptSurveyValues: sums, bases, direction cosines); AsRead leaves them as converted,
    // for a reader that judges them itself (only a missing field is counted here).
    enum class Values { Taken, AsRead };

    // Reads the next line, or gives the header or break that stands before the line just
    // read. `sample` holds zeros after a line that is not a data record.
    int read(SurveyFile& file, SurveySample& sample, RunTotals& totals, LineTable& lines,
             Values values = Values::Taken);

    // For writers of the survey: the text of the last physical line read (without its line
    // end; of a line longer than maxMappedLineBytes, what was not handed to the long-line
    // sink), the line end it had ("\n", "\r\n" or none), whether the last read stood for no
    // line of the file, and its physical line number.
    std::string_view lineText() const { return {m_line.data(), m_length}; }
    // Receives, in order, the start of a line longer than maxMappedLineBytes as it is read (so
    // that a writer can copy the line whole without holding it); lineText() then gives the
    // rest. Without a sink that text is skipped.
    void setLongLineSink(std::function<void(std::string_view)> sink) {
        m_longLineSink = std::move(sink);
    }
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
    bool splitFields(std::size_t i);
    Kind classify(std::int64_t physicalLine);
    bool startsLikeRecord(const char* first) const;
    void noteUnreadable(SurveyNotices& notices) const;
    std::string_view field(int index) const;
    // Converts a selected field (a time when `time`), a decimal comma read as a point in a
    // ';'-separated file.
    template <typename T>
    bool convertMappedField(std::string_view text, T& value, bool time = false) const;
    int finish(SurveySample& sample, RunTotals& totals, LineTable& lines, Values values);

    ColumnMap m_map;
    std::size_t m_neededFields;
    std::size_t m_maxLineBytes;
    std::vector<char> m_line; // the line, terminated, without its line end
    std::size_t m_length = 0;
    const char* m_lineEnd = "";
    bool m_tooLong = false;
    std::function<void(std::string_view)> m_longLineSink;
    std::vector<Field> m_fields;
    std::size_t m_fieldsFound = 0; // fields of the line split, up to the last one needed
    int m_badColumn = 0; // 1-based column that is not a number, 0: a wrong count of fields
    bool m_unreadable = false;
    SurveySample m_values;
    double m_time = 0;
    Kind m_kind = Kind::Text;
    bool m_comment = false;        // the line starts with '/'
    mutable std::string m_pointed; // a field with a decimal comma, rewritten with a point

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
