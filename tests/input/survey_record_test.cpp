/*
 * Checks how parseSurveyLine sorts a line of text into data record, header or neither, and what it
 * leaves in the sample, the running totals and the line table. A result of 7 means that seven
 * values were read and accepted; 0 covers the rest, headers included. parseOne gives a line fresh
 * state, while the tests of bases, sums, first-seen notices and header ordinals feed several lines
 * into one RunTotals and LineTable, so their order of calls matters. The table-driven tests start
 * each case from new state.
 */
#include "input/survey_record.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace ventrix {
namespace {

// Holds the return value together with the state one call changed, so a test can check that a
// refused line left the counts and the table alone.
struct Parsed {
    int result;
    SurveySample sample;
    RunTotals totals;
    LineTable lines;
};

Parsed parseOne(const std::string& text) {
    // The empty braces matter: where no number converts, the sample keeps its initial values, and
    // the awkward cases expect a mag of 0 there.
    Parsed p{};
    std::string line = text; // the parser gets a writable copy, as the reader gives it
    p.result = parseSurveyLine(p.sample, line.c_str(), p.totals, p.lines);
    return p;
}

TEST(SurveyRecord, DataRecordBecomesDirectionCosines) {
    const Parsed p = parseOne("500.5 10 20 30 100 37.5 55.25\n");
    // An assertion, not an expectation: the sample's values mean nothing unless the line was
    // accepted.
    ASSERT_EQ(p.result, 7);
    EXPECT_EQ(p.sample.mag, 500.5);
    EXPECT_EQ(p.sample.altitude, 100.0f);
    EXPECT_EQ(p.sample.longitude, 37.5);
    EXPECT_EQ(p.sample.latitude, 55.25);
    // The length of the fluxgate vector: 10² + 20² + 30² = 1400, so f is about 37.417 and the X
    // cosine is 10 / 37.417 = 0.26726.
    const double f = std::sqrt(1400.0);
    // Exact equality holds only if the division is done in double and rounded to float once, at
    // the end.
    EXPECT_EQ(p.sample.fluxX, static_cast<float>(10.0 / f));
    EXPECT_EQ(p.sample.fluxY, static_cast<float>(20.0 / f));
    EXPECT_EQ(p.sample.fluxZ, static_cast<float>(30.0 / f));
    EXPECT_NEAR(p.sample.fluxX, 0.2672612, 1e-7);
    EXPECT_NEAR(p.sample.fluxY, 0.5345225, 1e-7);
    EXPECT_NEAR(p.sample.fluxZ, 0.8017837, 1e-7);
    // The length is summed unrounded, in double; the cosines alone would have lost it.
    EXPECT_EQ(p.totals.sumFluxMagnitude, f);
    EXPECT_EQ(p.totals.sumMag, 500.5);
    EXPECT_EQ(p.totals.sumAltitude, 100.0);
    EXPECT_EQ(p.totals.dataRecordCount, 1);
    EXPECT_EQ(p.totals.lineCounter, 1);
    EXPECT_TRUE(p.lines.entries.empty());
}

TEST(SurveyRecord, FirstRecordSetsSinglePrecisionBases) {
    RunTotals totals;
    LineTable lines;
    SurveySample sample;
    EXPECT_EQ(parseSurveyLine(sample, "Line 1\n", totals, lines), 0);
    EXPECT_EQ(totals.baseMag, 0.0f); // headers before the first record leave the bases unset
    EXPECT_EQ(parseSurveyLine(sample, "500.3 1 0 0 12.25 37.123456 55.5\n", totals, lines), 7);
    // 500.3 has no exact float; this is the nearest one, widened back to double without change.
    EXPECT_EQ(static_cast<double>(totals.baseMag), 500.29998779296875);
    EXPECT_EQ(static_cast<double>(totals.baseLongitude), 37.12345504760742);
    // 12.25 and 55.5 are exact in binary, so float literals do for these two.
    EXPECT_EQ(totals.baseAltitude, 12.25f);
    EXPECT_EQ(totals.baseLatitude, 55.5f);
    // Later records never move the bases; the sums and the count run on.
    EXPECT_EQ(parseSurveyLine(sample, "600 0 1 0 50 38 56\n", totals, lines), 7);
    EXPECT_EQ(static_cast<double>(totals.baseMag), 500.29998779296875);
    // The sum takes the values as read in double, neither rounded like the base nor reduced by it.
    EXPECT_EQ(totals.sumMag, 500.3 + 600);
    EXPECT_EQ(totals.dataRecordCount, 2);
    // One header and two data records: lineCounter counts lines of every kind, dataRecordCount the
    // accepted records.
    EXPECT_EQ(totals.lineCounter, 3);
}

// Seven values that convert but cannot be a reading. Each would carry a non-number (or, for a
// zero fluxgate vector, not-a-number cosines) through every sum of the run.
// clang-format off
const struct MissingCase { const char* name; const char* text; } missingCases[] = {
    {"nan total field", "nan 1 2 3 4 5 6\n"},
    {"inf altitude", "48000 1 2 3 inf 5 6\n"},
    {"nan longitude", "48000 1 2 3 4 nan 6\n"},
    {"negative infinity latitude", "48000 1 2 3 4 5 -INFINITY\n"},
    {"double overflow", "1e999 1 2 3 4 5 6\n"},
    {"float overflow in a fluxgate field", "48000 1e39 2 3 4 5 6\n"},
    {"float overflow in the altitude", "48000 1 2 3 1e39 5 6\n"},
    {"zero fluxgate", "50000 0 0 0 300 10 20\n"},
    {"fluxgate too small for single precision", "48000 1e-50 0 0 4 5 6\n"},
    {"header words after a missing value", "nan 1 2 3 4 5 6 Line 5\n"},
};
// clang-format on

TEST(SurveyRecord, MissingValueLinesAreSkippedAndCounted) {
    for (const auto& c : missingCases) {
        SCOPED_TRACE(c.name);
        RunTotals totals;
        LineTable lines;
        SurveySample sample;
        // The caller sets the physical line before the call. 12 differs from the lineCounter of 1,
        // so the check below shows which of the two the notice reports.
        totals.notices.physicalLine = 12;
        EXPECT_EQ(parseSurveyLine(sample, c.text, totals, lines), 0);
        EXPECT_EQ(totals.lineCounter, 1);
        EXPECT_EQ(totals.dataRecordCount, 0);
        EXPECT_EQ(totals.sumMag, 0);
        EXPECT_EQ(totals.sumFluxMagnitude, 0);
        EXPECT_EQ(totals.baseMag, 0.0f);
        EXPECT_TRUE(lines.entries.empty());
        EXPECT_EQ(totals.notices.missingValueLines, 1);
        EXPECT_EQ(totals.notices.firstMissingValueLine, 12);
    }
    // The smallest fluxgate vector single precision holds is still a direction.
    EXPECT_EQ(parseOne("48000 1e-45 0 0 4 5 6\n").result, 7);
}

TEST(SurveyRecord, CoordinatesOutOfRangeAreNoted) {
    RunTotals totals;
    LineTable lines;
    SurveySample sample;
    totals.notices.physicalLine = 3;
    // The limits themselves, 360 and 90, are within range.
    EXPECT_EQ(parseSurveyLine(sample, "48000 1 2 3 4 360 90\n", totals, lines), 7);
    EXPECT_EQ(totals.notices.latitudesOutOfRange + totals.notices.longitudesOutOfRange, 0);
    totals.notices.physicalLine = 4;
    EXPECT_EQ(parseSurveyLine(sample, "48000 1 2 3 4 -360.5 -90.25\n", totals, lines), 7);
    totals.notices.physicalLine = 5;
    EXPECT_EQ(parseSurveyLine(sample, "48000 1 2 3 4 0 124.5\n", totals, lines), 7);
    // Still data records: whether the survey is plausible is judged over the whole run.
    EXPECT_EQ(totals.dataRecordCount, 3);
    EXPECT_EQ(totals.notices.latitudesOutOfRange, 2);
    EXPECT_EQ(totals.notices.firstBadLatitudeLine, 4);
    EXPECT_EQ(totals.notices.firstBadLatitude, -90.25);
    EXPECT_EQ(totals.notices.longitudesOutOfRange, 1);
    EXPECT_EQ(totals.notices.firstBadLongitudeLine, 4);
    EXPECT_EQ(totals.notices.firstBadLongitude, -360.5);
}

// clang-format off
const struct HeaderCase {
    const char* name;
    // The cases pin down the search: if the text has an upper-case L, the word must start at the
    // first one; lower-case "line" counts only when there is none. A blank must follow the word.
    // The text is recorded from the start of the line, not from the word.
    const char* text;
    const char* header; // recorded text, or nullptr when the line is no header
} headerCases[] = {
    {"plain header", "Line 1010\n", "Line 1010"},
    {"upper case", "LINE 5\n", "LINE 5"},
    {"found through lower-case l", "  line 20\n", "  line 20"},
    {"first upper-case L starts Line", "Flight Line 3\n", "Flight Line 3"},
    {"first upper-case L is in FLIGHT", "FLIGHT LINE 3\n", nullptr},
    {"upper-case L elsewhere hides the lower-case word", "line L3\n", nullptr},
    {"word alone", "Line\n", nullptr},
    {"word alone without LF", "Line", nullptr},
    {"tab instead of blank", "Line\t5\n", nullptr},
    {"cut at CR", "Line 7\r\n", "Line 7"},
    {"45 characters keep 30", "Line 1234567890123456789012345678901234567890\n",
     "Line 1234567890123456789012345"},
    {"text after six numbers", "1 2 3 4 5 6 Line 9\n", "1 2 3 4 5 6 Line 9"},
    {"tie line", "Tie 9010\n", nullptr},
    {"comment", "/ Line comments are headers too\n", "/ Line comments are headers to"},
};
// clang-format on

TEST(SurveyRecord, HeaderRule) {
    for (const auto& c : headerCases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parseOne(c.text);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.totals.lineCounter, 1);
        if (c.header == nullptr) {
            EXPECT_TRUE(p.lines.entries.empty());
        } else {
            // Asserted because the next lines index the first entry.
            ASSERT_EQ(p.lines.lineEntryCount(), 1u);
            EXPECT_STREQ(p.lines.entries[0].text.data(), c.header);
            // The ordinal is lineCounter with the header itself already counted, so it starts at
            // 1.
            EXPECT_EQ(p.lines.entries[0].lineOrdinal, 1);
        }
    }
}

TEST(SurveyRecord, TextAfterSeventhNumberIsIgnored) {
    const Parsed p = parseOne("500.5 10 20 30 100 37.5 55.25 Line 7\n");
    // With six numbers the same words would make a header, as in the header table; the seventh
    // number settles it as data.
    EXPECT_EQ(p.result, 7);
    EXPECT_TRUE(p.lines.entries.empty());
}

TEST(SurveyRecord, LineTableGrowsPastFiveHundredHeadersAndCountsLines) {
    RunTotals totals;
    LineTable lines;
    SurveySample sample;
    for (int i = 0; i < 600; ++i) {
        const std::string header = "Line " + std::to_string(i) + "\n";
        parseSurveyLine(sample, header.c_str(), totals, lines);
        parseSurveyLine(sample, "1 1 0 0 1 1 1\n", totals, lines);
        // A blank line is neither record nor header but still advances lineCounter, making three
        // lines a round.
        parseSurveyLine(sample, "\n", totals, lines);
    }
    ASSERT_EQ(lines.lineEntryCount(), 600u);
    EXPECT_STREQ(lines.entries[599].text.data(), "Line 599");
    EXPECT_EQ(lines.entries[599].lineOrdinal, 1798);
    // Between headers the count is the difference of their ordinals, 4 - 1 = 3, which takes in one
    // header line; for the last it is 1800 - 1798 = 2.
    EXPECT_EQ(lines.linesUnder(0, totals.lineCounter), 3);
    EXPECT_EQ(lines.linesUnder(599, totals.lineCounter), 2); // the last counts lines after it
}

// Lines that are odd in some way: none may crash or read out of bounds (the sanitize build
// checks the latter), and each is classified as the C library's scanf classifies it.
// clang-format off
const struct AwkwardCase {
    const char* name;
    // A std::string with an explicit length, so that a case can carry a NUL in its middle; the
    // parser gets c_str() and sees the text up to there.
    std::string text;
    int result;
    // The total field left in the sample, even by a refused line: six numbers give result 0 but
    // mag 1, since values are stored as they convert.
    double mag;
} awkwardCases[] = {
    {"empty", "", 0, 0},
    {"lone LF", "\n", 0, 0},
    {"CR LF only", "\r\n", 0, 0},
    {"blanks only", "   \t  \n", 0, 0},
    {"tabs between numbers", "1.5\t2\t3\t4\t5\t6\t7\n", 7, 1.5},
    {"leading blanks and tabs", " \t 1 2 3 4 5 6 7\n", 7, 1},
    {"six numbers", "1 2 3 4 5 6\n", 0, 1},
    {"text before the numbers", "x 1 2 3 4 5 6 7\n", 0, 0},
    {"trailing text glued on", "1 2 3 4 5 6 7abc\n", 7, 1},
    {"leading plus and exponents", "+4.8e4 1E1 -2e-1 3 1e2 +1.0e+1 2.5E-0\n", 7, 48000},
    {"nan and inf convert, but are no reading", "nan 1 2 3 inf -inf NAN\n", 0, NAN},
    {"hexadecimal floats", "0x1p4 1 0 0 0 0 0\n", 7, 16},
    {"star for a missing value", "48000 * 1 2 3 4 5\n", 0, 48000},
    {"NUL ends the text", std::string("1 2 3 4\0 5 6 7\n", 15), 0, 1},
    {"binary bytes", std::string("\x01\xff\xfe\x80 1 2 3\x7f", 11), 0, 0},
    {"last line without LF", "1 2 3 4 5 6 7", 7, 1},
    {"comma decimal", "48000,5 1 2 3 4 5 6\n", 0, 48000},
    {"huge exponent", "1e999 1e999 1 1 1 1 1\n", 0, INFINITY},
};
// clang-format on

TEST(SurveyRecord, AwkwardLinesAreClassifiedSafely) {
    for (const auto& c : awkwardCases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parseOne(c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.totals.lineCounter, 1);
        // NaN compares unequal to itself, so it needs its own check; infinity compares equal and
        // goes the ordinary way.
        if (std::isnan(c.mag)) {
            EXPECT_TRUE(std::isnan(p.sample.mag));
        } else {
            EXPECT_EQ(p.sample.mag, c.mag);
        }
        EXPECT_EQ(p.totals.dataRecordCount, c.result == 7 ? 1 : 0);
    }
}

TEST(SurveyRecord, SinglePrecisionFieldsRoundTheTextDirectly) {
    // Just above the midpoint between the floats 2^24 and 2^24 + 2. Rounded once it goes up;
    // rounded through double it would first land on the midpoint and then tie down to even.
    const Parsed p = parseOne("1 1 1 1 16777217.0000000001 1 1\n");
    ASSERT_EQ(p.result, 7);
    // Doubles near 2^24 are about 3.7e-9 apart, so the final 1e-10 is lost in a double, leaving
    // exactly 16777217. The next line shows that route ending at 16777216 instead.
    EXPECT_EQ(p.sample.altitude, 16777218.0f);
    EXPECT_EQ(static_cast<float>(16777217.0000000001), 16777216.0f);
}

} // namespace
} // namespace ventrix
