#include "input/number_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <system_error>

namespace ventrix {

namespace {

// Longest field the fast path takes; longer digit strings go to the C library.
constexpr int maxFastFieldLength = 40;

bool isBlank(char c) {
    // The characters isspace() accepts in every locale; a byte it might accept only in some
    // locale is not taken here and sends the line to the C library.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Significand digits a 64-bit integer holds exactly, and exponent digits worth reading: a
// longer exponent goes to the C library.
constexpr int maxSignificandDigits = 19;
constexpr int maxExponentDigits = 4;
// Integers up to 2^53 and powers of ten up to 1e22 are exact doubles, so one multiplication or
// division of the two is the correctly rounded value of the text.
constexpr std::uint64_t maxExactInteger = std::uint64_t{1} << 53;
constexpr int maxExactPowerOfTen = 22;
constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One plain decimal field: -?digits(.digits)?([eE][+-]?digits)?, followed by a blank or the end
// of the text.
struct PlainField {
    const char* begin = nullptr; // the sign or first digit
    const char* end = nullptr;
    std::uint64_t significand = 0; // the digits without the point or leading zeros
    int significandDigits = 0;
    int exponent = 0; // of ten, applied to the significand
    bool negative = false;
};

// Scans the field at `p` (after blanks). False when it is anything but a plain field of at most
// maxFastFieldLength characters.
bool scanPlainField(const char* p, PlainField& f) {
    while (isBlank(*p)) {
        ++p;
    }
    f.begin = p;
    f.negative = *p == '-';
    if (f.negative) {
        ++p;
    }
    if (!isDigit(*p)) {
        return false;
    }
    // Leading zeros carry no significant digit; past 19 digits the significand wraps round,
    // and the digit count sends the field to the library.
    while (*p == '0') {
        ++p;
    }
    std::uint64_t m = 0;
    const char* digits = p;
    while (isDigit(*p)) {
        m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    int significandDigits = static_cast<int>(p - digits);
    int fractionDigits = 0;
    if (*p == '.') {
        ++p;
        if (!isDigit(*p)) {
            return false;
        }
        const char* fraction = p;
        if (significandDigits == 0) {
            while (*p == '0') {
                ++p;
            }
        }
        digits = p;
        while (isDigit(*p)) {
            m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
        }
        significandDigits += static_cast<int>(p - digits);
        fractionDigits = static_cast<int>(p - fraction);
    }
    f.significand = m;
    f.significandDigits = significandDigits;
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '+' || *p == '-') {
            ++p;
        }
        if (!isDigit(*p)) {
            return false;
        }
        int exponentDigits = 0;
        while (isDigit(*p)) {
            if (++exponentDigits > maxExponentDigits) {
                return false;
            }
            exponent = exponent * 10 + (*p++ - '0');
        }
        exponent = negativeExponent ? -exponent : exponent;
    }
    f.end = p;
    f.exponent = exponent - fractionDigits;
    return p - f.begin <= maxFastFieldLength && (*p == '\0' || isBlank(*p));
}

// The double nearest the field's value when one correctly rounded operation gives it.
bool exactDouble(const PlainField& f, double& value) {
    if (f.significandDigits > maxSignificandDigits || f.significand > maxExactInteger ||
        f.exponent < -maxExactPowerOfTen || f.exponent > maxExactPowerOfTen) {
        return false;
    }
    const auto m = static_cast<double>(f.significand);
    const double v = f.exponent < 0 ? m / powersOfTen[-f.exponent] : m * powersOfTen[f.exponent];
    value = f.negative ? -v : v;
    return true;
}

// A double lies exactly half-way between two neighbouring normal floats when the 29 bits below
// a float's precision are a one and 28 zeros. Only then can rounding the correctly rounded
// double to float differ from rounding the text to float directly: the half-way points are
// doubles themselves, so the double never crosses one.
bool halfWayBetweenFloats(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    constexpr std::uint64_t lowBits = (std::uint64_t{1} << 29) - 1;
    return (bits & lowBits) == (std::uint64_t{1} << 28);
}

#if defined(__x86_64__)
static_assert(std::numeric_limits<long double>::digits == 64);
constexpr long double extendedPowersOfTen[] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L,
    1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L};

// The field's value rounded once to the 64-bit significand of x87 extended precision, which
// holds every 19-digit significand and every power of ten up to 1e22 exactly.
bool extendedValue(const PlainField& f, long double& value) {
    if (f.significandDigits > maxSignificandDigits || f.exponent < -maxExactPowerOfTen ||
        f.exponent > maxExactPowerOfTen) {
        return false;
    }
    const auto m = static_cast<long double>(f.significand);
    value =
        f.exponent < 0 ? m / extendedPowersOfTen[-f.exponent] : m * extendedPowersOfTen[f.exponent];
    return true;
}

// Whether an extended value lies exactly half-way between two neighbouring values of T: the
// bits of its significand below T's precision are a one and zeros. The half-way points of T
// are extended values themselves, so rounding the extended value to T gives what rounding the
// text to T gives unless it is one of them.
template <typename T> bool halfWayInExtended(long double value) {
    std::uint64_t significand = 0;
    std::memcpy(&significand, &value, sizeof significand);
    constexpr int below = 64 - std::numeric_limits<T>::digits;
    constexpr std::uint64_t mask = (std::uint64_t{1} << below) - 1;
    return (significand & mask) == (std::uint64_t{1} << (below - 1));
}
#endif

// Converts one plain field to T, rounded once from the text. False when the field is not plain
// or the value is not a normal number or an exact zero (overflow, underflow and subnormals are
// left to the library).
template <typename T> bool fastField(const char*& p, T& value) {
    PlainField f;
    if (!scanPlainField(p, f)) {
        return false;
    }
    T v{};
    double d = 0;
#if defined(__x86_64__)
    long double e = 0;
#endif
    if (exactDouble(f, d) && (sizeof(T) == sizeof(double) || !halfWayBetweenFloats(d))) {
        v = static_cast<T>(d);
#if defined(__x86_64__)
    } else if (extendedValue(f, e) && !halfWayInExtended<T>(e)) {
        v = static_cast<T>(f.negative ? -e : e);
#endif
    } else {
        const auto [stop, error] = std::from_chars(f.begin, f.end, v, std::chars_format::general);
        if (error != std::errc{} || stop != f.end) {
            return false;
        }
    }
    const int kind = std::fpclassify(v);
    if (!(kind == FP_NORMAL || (kind == FP_ZERO && f.significandDigits == 0))) {
        return false;
    }
    value = v;
    p = f.end;
    return true;
}

bool decimalPointIsDot() {
    const char* radix = ::nl_langinfo(RADIXCHAR);
    return radix != nullptr && radix[0] == '.' && radix[1] == '\0';
}

} // namespace

int readSurveyNumbersLibrary(const char* line, SurveySample& s) {
    return std::sscanf(line, "%lf %f %f %f %f %lf %lf", &s.mag, &s.fluxX, &s.fluxY, &s.fluxZ,
                       &s.altitude, &s.longitude, &s.latitude);
}

int readSurveyNumbers(const char* line, SurveySample& sample) {
    SurveySample v;
    const char* p = line;
    if (fastField(p, v.mag) && fastField(p, v.fluxX) && fastField(p, v.fluxY) &&
        fastField(p, v.fluxZ) && fastField(p, v.altitude) && fastField(p, v.longitude) &&
        fastField(p, v.latitude) && decimalPointIsDot()) {
        sample.mag = v.mag;
        sample.fluxX = v.fluxX;
        sample.fluxY = v.fluxY;
        sample.fluxZ = v.fluxZ;
        sample.altitude = v.altitude;
        sample.longitude = v.longitude;
        sample.latitude = v.latitude;
        return 7;
    }
    return readSurveyNumbersLibrary(line, sample);
}

} // namespace ventrix
