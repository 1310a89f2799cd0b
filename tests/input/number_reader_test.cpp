/*
 * Holds two hand-written number readers to the exact behaviour of the C library on survey lines.
 * The comparisons run through readsLikeSscanf, which reads a line with the library version and
 * with both fast entries, then compares the returned counts and the bits of the seven fields. It
 * is fed fixed awkward lines, lines glued together from random pieces, and ordinary records in
 * several number formats. One further test checks single precision rounding against a known value,
 * without the library.
 */
#include "input/number_reader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace ventrix {
namespace {

// Every field starts from a pattern no conversion gives, so an untouched field shows.
SurveySample marked() {
    SurveySample s;
    // The cast to void* marks the raw write as deliberate; GCC may otherwise warn about memset on
    // a class type.
    std::memset(static_cast<void*>(&s), 0xa5, sizeof s);
    return s;
}

template <typename T> bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Goes field by field, since a memcmp of whole samples would also compare padding between the
// float and double members.
bool sameSample(const SurveySample& a, const SurveySample& b) {
    return sameBits(a.mag, b.mag) && sameBits(a.fluxX, b.fluxX) && sameBits(a.fluxY, b.fluxY) &&
           sameBits(a.fluxZ, b.fluxZ) && sameBits(a.altitude, b.altitude) &&
           sameBits(a.longitude, b.longitude) && sameBits(a.latitude, b.latitude);
}

// The reader against the C library on one line: count and the bits of all seven fields. The
// padded entry gets the line followed by bytes that would change a field if it read them as
// text.
::testing::AssertionResult readsLikeSscanf(const std::string& line) {
    // Both sides start from the same pattern. sscanf stops at the first field it cannot convert
    // and leaves the rest alone, so on "1 2 3" the last four fields must still hold the pattern
    // after the fast readers too.
    SurveySample library = marked();
    const int libraryCount = readSurveyNumbersLibrary(line.c_str(), library);
    std::string garbage = "9.5 -7 123456789.0123456789 8 6.";
    // The text is 32 characters long and doubles until it covers numberReadPadding, so the padded
    // entry has at least that many readable bytes after the terminator.
    while (garbage.size() < numberReadPadding) {
        garbage += garbage;
    }
    // The NUL is added as a char, which puts it into the string; a "\0" literal would append
    // nothing. The bytes behind it look like numbers, so reading over the terminator shows up as a
    // changed field or count.
    const std::string padded = line + '\0' + garbage;
    // The plain entry gets the bare line and its terminator, without promised bytes after it. Both
    // pointers refer to strings that live until the function returns.
    const struct {
        const char* entry;
        int (*read)(const char*, SurveySample&);
        const char* text;
    } entries[] = {{"readSurveyNumbers", readSurveyNumbers, line.c_str()},
                   {"readSurveyNumbersPadded", readSurveyNumbersPadded, padded.c_str()}};
    for (const auto& e : entries) {
        SurveySample fast = marked();
        const int fastCount = e.read(e.text, fast);
        // Counts come first, because a differing count explains differing fields and makes the
        // clearer message.
        if (fastCount != libraryCount) {
            return ::testing::AssertionFailure()
                   << e.entry << ": count " << fastCount << " vs " << libraryCount;
        }
        if (!sameSample(fast, library)) {
            return ::testing::AssertionFailure() << e.entry << ": fields differ";
        }
    }
    return ::testing::AssertionSuccess();
}

// Must stay above differingCases, whose initialisers use it: globals in one file are constructed
// in order of definition. It has no line end, so cases can append a letter or more columns.
// Cutting its last three characters turns 60.2 into 6, which still leaves seven values.
const std::string rec = "52034.222359529602 15912.502 2236.35645 49454.9375 3000 24.5 60.2";

// Lines on which a reader built on the obvious shortcuts gives another answer than sscanf, and
// lines at the edges of the fast path: its eight-byte words and its 19-digit significands.
// clang-format off
const struct { const char* name; std::string line; } differingCases[] = {
    {"single precision rounded from the text, not through double",
     "52034 1.0000000596046448 2236 49454 3000 24.5 60.2\n"},
    {"same, just below the halfway point", "52034 1.0000000596046446 2 3 4 5 6\n"},
    {"double half-way point beyond 2^53", "9007199254740993 1 2 3 4 5 6\n"},
    {"nineteen digits, just above a double half-way point", "9007199254740993.001 1 2 3 4 5 6\n"},
    {"twenty digits", "9007199254740993.0001 1 2 3 4 5 6\n"},
    {"single half-way point with seventeen digits", "1 1.0000000596046448000 2 3 4 5 6\n"},
    {"hex float", "0x1.96p15 0x1.f1p13 2236.3 49454.9 3000 24.5 60.2\n"},
    {"hex prefix without digits", "52034.2 0x 2236.3 49454.9 3000 24.5 60.2\n"},
    {"nan", "52034.2 nan 2236.3 49454.9 3000 24.5 60.2\n"},
    {"nan with a payload", "52034.2 1 2 3 NAN(12ab) 24.5 60.2\n"},
    {"infinity", "-infinity 15912.5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"inf", "52034.2 15912.5 inf 49454.9 3000 24.5 60.2\n"},
    {"leading plus", "+52034.2 +15912.5 +2236.3 +49454.9 +3000 +24.5 +60.2\n"},
    {"plus and minus", "52034.2 15912.5 2236.3 49454.9 3000 24.5 +-60.2\n"},
    {"exponent without digits", "52034.2 1e 2236.3 49454.9 3000 24.5 60.2\n"},
    {"exponent sign without digits", "52034.2 15912.5 1.5e+ 49454.9 3000 24.5 60.2\n"},
    {"last exponent without digits", "52034.2 15912.5 2236.3 49454.9 3000 24.5 60.2e-\n"},
    {"double overflow", "1e999 15912.5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"single overflow", "52034.2 1e39 2236.3 49454.9 3000 24.5 60.2\n"},
    {"single rounding up to overflow", "52034.2 3.4028236e38 2236.3 49454.9 3000 24.5 60.2\n"},
    {"largest single", "52034.2 3.4028235e38 2236.3 49454.9 3000 24.5 60.2\n"},
    {"double underflow", "52034.2 15912.5 2236.3 49454.9 3000 1e-400 60.2\n"},
    {"single subnormals", "52034.2 1e-45 1e-40 49454.9 3000 24.5 60.2\n"},
    {"double subnormal", "52034.2 1 2 3 4 5 4.9e-324\n"},
    {"overlong digits", "52034.222359529602123456789012345678901234567890 15912.50000000000000000000000000000000000001 2 3 4 5 6\n"},
    {"leading zeros", "00052034.2 00 -0 0.000 0e0 24.5 60.2\n"},
    {"point without fraction", "52034. 15912. 2236.3 49454.9 3000 24.5 60.2\n"},
    {"point without integer part", ".5e4 .5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"a lone sign", "52034.2 - 2236.3 49454.9 3000 24.5 60.2\n"},
    {"a lone point", "52034.2 . 2236.3 49454.9 3000 24.5 60.2\n"},
    {"fields not separated by blanks", "52034.2-15912.5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"comma", "52034.2,15912.5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"letter after a number", "52034.2 15912.5f 2236.3 49454.9 3000 24.5 60.2\n"},
    {"letter after the last number", rec + "x\n"},
    {"all kinds of blanks", "52034.2\t15912.5\v2236.3\f49454.9\r3000 24.5 60.2\n"},
    {"no-break space (UTF-8)", "52034.2 \xc2\xa0" "15912.5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"no-break space (Latin-1)", "52034.2 \xa0" "15912.5 2236.3 49454.9 3000 24.5 60.2\n"},
    {"NUL inside the record", std::string("52034.2 15912.5 2236.3\0 49454.9 3000 24.5 60.2\n", 47)},
    {"six values", "52034.2 15912.5 2236.3 49454.9 3000 24.5\n"},
    {"empty line", ""},
    {"blank line", " \t\n"},
    {"header", "Line 1010\n"},
    {"record cut inside a number", rec.substr(0, rec.size() - 3)},
    {"plain record", rec + "\n"},
    {"eight, sixteen and nineteen digits", "12345678 1234567890123456 1234567890123456789 0.1234567890123456789 99999999.99999999 9.99999999999999999 -0000000000000000001\n"},
    {"float fields with seventeen to nineteen digits", "1 16777217.000000001 0.30000001192092896 3.4028234663852886e38 1.00000005960464477 5 6\n"},
    {"negative values and zeros", "-0 -0.0 -15912.502 -2236 -0.5 -24.5 -60.2\n"},
    {"record without a line end", "1 2 3 4 5 6 7"},
    {"digits up to the end of the text", "52034.222359529602 1 2 3 4 5 60.200062667258848"},
    {"text shorter than eight characters", "1 2 3"},
    {"record and extra columns", rec + " 7 8 9 text\n"},
};
// clang-format on

TEST(NumberReader, GivesWhatSscanfGivesOnLinesThatOnceDiffered) {
    // An example from the table: 9007199254740993 is 2^53 + 1, half-way between the doubles ending
    // in 992 and 994, and goes to the even 992. With .001 added it lies above the middle and must
    // go to 994, so digits beyond the double's precision cannot simply be dropped.
    for (const auto& c : differingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(readsLikeSscanf(c.line));
    }
}

TEST(NumberReader, RoundsSinglePrecisionFieldsOnceFromTheText) {
    SurveySample s = marked();
    // Floats next to 1 are 2^-23 apart, so the middle of the first step is 1 + 2^-24 =
    // 1.000000059604644775... The text is slightly larger and must round up to 1 + 2^-23. The
    // nearest double is the middle itself, which loses that excess.
    ASSERT_EQ(readSurveyNumbers("1 1.0000000596046448 2 3 4 5 6", s), 7);
    // Through double the value would land exactly half-way and round to 1.
    EXPECT_EQ(s.fluxX, 1.00000012f);
}

// Lines assembled from pieces that sit near every rule of the conversion.
std::string randomLine(std::mt19937_64& random) {
    // Pieces are joined without separators, so neighbours form new tokens: "inf" and "inity" make
    // infinity, "0x", "1", "p" and "5" a hex float, "1" and "e+" an exponent without digits. The
    // blank is listed three times, giving it 3 chances in 44, so that lines split into several
    // fields more often.
    static const char* const pieces[] = {"0",
                                         "1",
                                         "7",
                                         "9",
                                         "00",
                                         "52034",
                                         "15912.502",
                                         "0.1",
                                         "3.4028235e38",
                                         "1e-38",
                                         "1e-45",
                                         ".",
                                         "-",
                                         "+",
                                         "e",
                                         "E",
                                         "e+",
                                         "e-",
                                         "5",
                                         "38",
                                         "308",
                                         "324",
                                         "400",
                                         "0x",
                                         "p",
                                         "nan",
                                         "inf",
                                         "inity",
                                         "(",
                                         ")",
                                         " ",
                                         " ",
                                         " ",
                                         "\t",
                                         "\n",
                                         "\r",
                                         "\v",
                                         ",",
                                         "\xa0",
                                         "x",
                                         "1.0000000596046448",
                                         "99999999999999999999",
                                         "4.9e-324",
                                         "1.7976931348623157e308"};
    // The bounds of uniform_int_distribution are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    // Zero pieces are allowed, so the empty line is among the inputs.
    std::uniform_int_distribution<int> length(0, 30);
    std::string line;
    for (int n = length(random); n > 0; --n) {
        line += pieces[pick(random)];
    }
    return line;
}

TEST(NumberReader, GivesWhatSscanfGivesOnAssembledLines) {
    // A fixed seed repeats the same lines on each run with the same standard library, so a failure
    // can be reproduced.
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        const std::string line = randomLine(random);
        // Ends the test at the first mismatch and prints the line, which can then be added to
        // differingCases; one faulty rule could otherwise report thousands of lines.
        ASSERT_TRUE(readsLikeSscanf(line)) << "line: \"" << line << "\"";
    }
}

TEST(NumberReader, GivesWhatSscanfGivesOnPlainRecords) {
    // Shapes the generated and real survey files have: every digit count and exponent.
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> value(-1e5, 1e5);
    // For %g this is the number of significant digits, for %f and %e the digits after the point.
    // So %.19e writes 20 significant digits, and %f of a five-digit value up to 24, past the
    // 19-digit significands of the fast path.
    std::uniform_int_distribution<int> digits(1, 19);
    // The longest field has a sign, five digits, a point, 19 decimals and a blank: 27 characters
    // and the terminator, well inside 64.
    char field[64];
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        for (int f = 0; f < 7; ++f) {
            // Using i + f shifts the formats by one from line to line, so over three lines each
            // field meets all three. %g also changes shape by itself: 52034.2 with two digits
            // becomes 5.2e+04.
            const char* format = (i + f) % 3 == 0 ? "%.*g " : (i + f) % 3 == 1 ? "%.*f " : "%.*e ";
            std::snprintf(field, sizeof field, format, digits(random), value(random));
            // The blank at the end of the format separates the fields, and the finished line ends
            // in a blank with no line feed.
            line += field;
        }
        ASSERT_TRUE(readsLikeSscanf(line)) << "line: \"" << line << "\"";
    }
}

} // namespace
} // namespace ventrix
