/*
 * Runs applyCorrection on small surveys held in strings and checks both the text it writes back
 * and the figures it collects. Input goes through a temporary file, and the returned ApplyResult
 * carries the rewritten survey, the counts and the records grouped by line and stretch. One test
 * strips the added columns to get the input back, and another recomputes the correction
 * independently from the same coefficients. The rest cover grouping under line headers and a path
 * that cannot be opened.
 */
#include "quality/apply_survey.h"
#include "support/temp_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::TempFile;

// Every test uses these coefficients: a hard, a soft and a dynamic term that show.
CorrectionModel sampleModel() {
    CorrectionModel model;
    model.normalisingField = 50000;
    // By position, 0 to 2 are the hard terms, 3 to 7 the soft ones and 8 to 15 the dynamic ones;
    // the formula test below indexes them in this order.
    model.coefficients = {10, -5, 20, 3, -2, 1.5, -4, 2, 150, -220, 310, -90, 180, -260, 120, 75};
    return model;
}

ApplyResult applyTo(const std::string& bytes) {
    TempFile file(bytes);
    ApplyResult result;
    // EXPECT, not ASSERT: a fatal assertion can only be used in a function returning void.
    EXPECT_TRUE(
        applyCorrection(file.path(), sampleModel(), true, result, ColumnMap{}, RecordChecks{}));
    return result;
}

// The two numbers after the seven of a data record.
std::vector<double> addedColumns(const std::string& line) {
    std::istringstream words(line);
    std::vector<double> values;
    for (double v; words >> v;) {
        values.push_back(v);
    }
    // Exactly nine numbers count; an empty result tells callers that the line got no columns.
    return values.size() == 9 ? std::vector<double>{values[7], values[8]} : std::vector<double>{};
}

const char* const first = "50010 100 200 300 400 24.5 60.1";
// Field and components both differ from the first record, so the step between the two gives a
// dynamic part.
const char* const second = "50020 110 190 310 400 24.5 60.1";

TEST(ApplySurvey, KeepsEveryLineInPlaceAndAddsTwoColumnsToDataRecords) {
    const std::string longComment = "/ " + std::string(600, 'c');
    const std::string longRecord = std::string(first) + " " + std::string(560, 't');
    // clang-format off
    const struct { const char* name; std::string in; std::size_t records; } cases[] = {
        {"header, comment, blank, missing value",
         std::string("Line 10\n/ mag x y z\n") + first + "\n\n* 1 2 3 4 5 6\n" + second + "\n", 2},
        {"CR LF ends stay CR LF", std::string("Line 10\r\n") + first + "\r\n" + second + "\r\n", 2},
        {"no line end after the last record", std::string(first) + "\n" + second, 2},
        {"a comment longer than a piece is written back whole", longComment + "\n" + first + "\n", 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ApplyResult r = applyTo(c.in);
        // Remove the added columns: what is left must be the input.
        std::string stripped = r.survey;
        std::size_t records = 0;
        // Only the first match of each text is stripped, so a case may hold each record at most
        // once.
        for (const char* text : {first, second}) {
            const std::size_t at = stripped.find(text);
            if (at == std::string::npos) {
                continue;
            }
            const std::size_t from = at + std::strlen(text);
            // Stopping at either character leaves a CR in place, so CR LF input can compare equal
            // after the erase.
            const std::size_t to = stripped.find_first_of("\r\n", from);
            const std::string columns =
                stripped.substr(from, to == std::string::npos ? std::string::npos : to - from);
            EXPECT_EQ(addedColumns(std::string(text) + columns).size(), 2u) << columns;
            stripped.erase(from, columns.size());
            ++records;
        }
        EXPECT_EQ(stripped, c.in);
        EXPECT_EQ(records, c.records);
    }

    // A record longer than a piece: its columns go at the end of its physical line.
    const ApplyResult r = applyTo(longRecord + "\n" + second + "\n");
    // rfind from position 0 is a starts-with test; the blank shows that the columns follow the
    // last character of the record.
    ASSERT_EQ(r.survey.rfind(longRecord + " ", 0), 0u) << r.survey.substr(0, 80);
    const std::string line = r.survey.substr(0, r.survey.find('\n'));
    const std::string tail = line.substr(longRecord.size());
    std::istringstream words(tail);
    double magCr = 0, interference = 0;
    EXPECT_TRUE(words >> magCr >> interference) << tail;
    // The second column is what was removed from the reading, so both add up to it again.
    EXPECT_NEAR(magCr + interference, 50010, 1e-9);
}

// x, y, z as the reader keeps them: the component over |F|, rounded to single precision.
void cosines(double fx, double fy, double fz, double c[3]) {
    const double f = std::sqrt(fx * fx + fy * fy + fz * fz);
    // Rounding to float shifts a cosine by up to about 3e-8, which a coefficient of 20 lifts far
    // above the 1e-9 tolerance.
    c[0] = static_cast<float>(fx / f);
    c[1] = static_cast<float>(fy / f);
    c[2] = static_cast<float>(fz / f);
}

TEST(ApplySurvey, FollowsTheCorrectionFormulaAndStartsEachStretchWithoutDynamicPart) {
    // Records two and three are identical, so only the dynamic part can make their columns differ.
    const ApplyResult r =
        applyTo(std::string("Line 10\n") + first + "\n" + second + "\n/ break\n" + second + "\n");
    ASSERT_EQ(r.dataRecords, 3);
    std::istringstream lines(r.survey);
    std::vector<std::vector<double>> columns;
    for (std::string line; std::getline(lines, line);) {
        if (!addedColumns(line).empty()) {
            columns.push_back(addedColumns(line));
        }
    }
    ASSERT_EQ(columns.size(), 3u);
    const CorrectionModel m = sampleModel();
    const auto& c = m.coefficients;
    double a[3], b[3];
    cosines(100, 200, 300, a);
    cosines(110, 190, 310, b);
    auto hard = [&](const double* x) { return c[0] * x[0] + c[1] * x[1] + c[2] * x[2]; };
    auto soft = [&](const double* x) {
        // x squared has no term; the squares of the three cosines add up to one.
        return c[3] * x[0] * x[1] + c[4] * x[1] * x[1] + c[5] * x[2] * x[0] + c[6] * x[2] * x[1] +
               c[7] * x[2] * x[2];
    };
    // Change of each cosine since the previous record, which the dynamic terms multiply by the
    // current cosines.
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double dynamic = c[8] * d[0] * b[1] + c[9] * d[0] * b[2] + c[10] * d[1] * b[0] +
                           c[11] * d[1] * b[1] + c[12] * d[1] * b[2] + c[13] * d[2] * b[0] +
                           c[14] * d[2] * b[1] + c[15] * d[2] * b[2];
    // Soft and dynamic parts scale with the reading over the normalising field, the hard part does
    // not. First record: hard 16.036, soft -0.25 * 1.0002, giving about 49994.214.
    const double want[3] = {50010 - hard(a) - soft(a) * 50010 / 50000,
                            50020 - hard(b) - (soft(b) + dynamic) * 50020 / 50000,
                            50020 - hard(b) - soft(b) * 50020 / 50000};
    constexpr double formulaTolerance = 1e-9; // nT
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(columns[i][0], want[i], formulaTolerance) << "record " << i;
        EXPECT_NEAR(columns[i][1], (i == 0 ? 50010 : 50020) - want[i], formulaTolerance);
    }

    // The break splits the line into two stretches for the figures.
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].name, "Line 10");
    EXPECT_EQ(r.lines[0].records, 3);
    ASSERT_EQ(r.lines[0].stretches.size(), 2u);
    // Counted from zero over data records only, so the comment line takes no number.
    EXPECT_EQ(r.lines[0].stretches[1].firstRecord, 2);
    EXPECT_DOUBLE_EQ(r.lines[0].stretches[1].after[0], columns[2][0]);
}

TEST(ApplySurvey, GroupsRecordsBySurveyLine) {
    std::string survey = std::string(first) + "\nLine 10\n" + first + "\nLine 20\nLine 30\n" +
                         second + "\n" + "nan 1 2 3 4 5 6\n" + second + "\n";
    const ApplyResult r = applyTo(survey);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].name, recordsBeforeFirstHeader);
    EXPECT_EQ(r.lines[1].name, "Line 10");
    // A header followed directly by another still gets its own entry, with no records.
    EXPECT_EQ(r.lines[2].records, 0);
    EXPECT_EQ(r.lines[3].name, "Line 30");
    // A record whose field is not a number is written back but ends the stretch.
    EXPECT_EQ(r.lines[3].stretches.size(), 2u);
    // Headers and the unusable record count too: three headers and five records.
    EXPECT_EQ(r.textLines, 8);
}

TEST(ApplySurvey, MissingSurveyGivesTheReason) {
    ApplyResult r;
    EXPECT_FALSE(applyCorrection("/nonexistent/flight.xyz", sampleModel(), true, r, ColumnMap{},
                                 RecordChecks{}));
    // The system's error number is passed on, so a caller can tell why opening failed.
    EXPECT_EQ(r.openError, ENOENT);
}

} // namespace
} // namespace ventrix
