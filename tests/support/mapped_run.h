#pragma once

#include "input/column_map.h"
#include "input/mapped_reader.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Reads a survey text through a column map as the run does, for the column reader's tests.
namespace ventrix::testing {

struct MappedRun {
    std::vector<int> results;
    RunTotals totals;
    LineTable lines;
    std::vector<SurveySample> records;
    std::string writtenBack; // every line as a writer gets it: long-line pieces, text, end
};

inline MappedRun readAll(const std::string& text, const ColumnMap& map,
                         std::size_t maxLineBytes = maxMappedLineBytes) {
    TempFile file(text);
    SurveyFile survey;
    EXPECT_EQ(survey.open(file.path()), 0);
    MappedReader reader(map, maxLineBytes);
    MappedRun run;
    reader.setLongLineSink([&](std::string_view start) { run.writtenBack += start; });
    for (;;) {
        SurveySample sample;
        const int got = reader.read(survey, sample, run.totals, run.lines);
        if (got == MappedReader::endOfInput) {
            break;
        }
        if (!reader.lastWasVirtual()) {
            run.writtenBack += std::string(reader.lineText()) + std::string(reader.lineEnd());
        }
        run.results.push_back(got);
        if (got == MappedReader::dataRecord) {
            run.records.push_back(sample);
        }
    }
    return run;
}

inline ColumnMap mapOf(std::vector<int> fields, int lineField = ColumnMap::noField,
                       bool csv = false, std::size_t fieldCount = 0) {
    ColumnMap map;
    map.active = true;
    map.csv = csv;
    map.fieldCount = fieldCount;
    for (std::size_t v = 0; v < fields.size(); ++v) {
        map.valueField[v] = fields[v];
    }
    map.lineField = lineField;
    return map;
}

// The header of `text`, read from the text and from a file holding it, which must agree.
inline ColumnHeader headerOfTextAndFile(const std::string& text) {
    const ColumnHeader header = columnHeaderOf(text);
    const TempFile file(text);
    ColumnHeader fromFile;
    EXPECT_EQ(readColumnHeader(file.path(), fromFile), 0);
    EXPECT_EQ(fromFile.names, header.names);
    EXPECT_EQ(fromFile.line, header.line);
    return header;
}

} // namespace ventrix::testing
