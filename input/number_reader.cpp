#include "input/number_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <langinfo.h>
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

// Finds the plain decimal field at `p` (after blanks): -?digits(.digits)?([eE][+-]?digits)?,
// followed by a blank or the end of the text. Returns its end, or nullptr when the field is
// anything else. `nonZero` tells whether a significand digit is not 0.
const char* plainField(const char*& p, bool& nonZero) {
    while (isBlank(*p)) {
        ++p;
    }
    const char* q = p;
    if (*q == '-') {
        ++q;
    }
    if (!isDigit(*q)) {
        return nullptr;
    }
    nonZero = false;
    while (isDigit(*q)) {
        nonZero = nonZero || *q != '0';
        ++q;
    }
    if (*q == '.') {
        ++q;
        if (!isDigit(*q)) {
            return nullptr;
        }
        while (isDigit(*q)) {
            nonZero = nonZero || *q != '0';
            ++q;
        }
    }
    if (*q == 'e' || *q == 'E') {
        ++q;
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (!isDigit(*q)) {
            return nullptr;
        }
        while (isDigit(*q)) {
            ++q;
        }
    }
    if (q - p > maxFastFieldLength || !(*q == '\0' || isBlank(*q))) {
        return nullptr;
    }
    return q;
}

// Converts one plain field to T, rounded once from the text. False when the value is not a
// normal number or an exact zero (overflow, underflow and subnormals are left to the library).
template <typename T> bool fastField(const char*& p, T& value) {
    bool nonZero = false;
    const char* end = plainField(p, nonZero);
    if (end == nullptr) {
        return false;
    }
    T v{};
    const auto [stop, error] = std::from_chars(p, end, v, std::chars_format::general);
    if (error != std::errc{} || stop != end) {
        return false;
    }
    const int kind = std::fpclassify(v);
    if (!(kind == FP_NORMAL || (kind == FP_ZERO && !nonZero))) {
        return false;
    }
    value = v;
    p = end;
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
