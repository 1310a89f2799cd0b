#include "input/number_reader.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fast_float/fast_float.h>
#include <langinfo.h>
#include <limits>
#include <system_error>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ventrix {

namespace {

// Longest field the fast path takes; longer digit strings go to the C library.
constexpr int maxFastFieldLength = 40;
// Significand digits (leading zeros included) that a 64-bit integer holds without wrapping.
constexpr int maxSignificandDigits = 19;
// Integers up to 2^53 and powers of ten up to 1e22 are exact doubles, so one division of the
// two is the correctly rounded value of the text.
constexpr std::uint64_t maxExactInteger = std::uint64_t{1} << 53;
constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t integerPowersOfTen[] = {1,
                                                10,
                                                100,
                                                1000,
                                                10000,
                                                100000,
                                                1000000,
                                                10000000,
                                                100000000,
                                                1000000000,
                                                10000000000,
                                                100000000000,
                                                1000000000000,
                                                10000000000000,
                                                100000000000000,
                                                1000000000000000,
                                                10000000000000000,
                                                100000000000000000,
                                                1000000000000000000,
                                                10000000000000000000u};
static_assert(maxSignificandDigits < static_cast<int>(std::size(powersOfTen)));
static_assert(maxSignificandDigits < static_cast<int>(std::size(integerPowersOfTen)));

bool isBlank(char c) {
    // The characters isspace() accepts in every locale; a byte it might accept only in some
    // locale is not taken here and sends the line to the C library.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The eight bytes at `p` as one word, the first byte lowest.
std::uint64_t loadEight(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Bit i set when byte i of the 32 at `p` is an ASCII digit.
std::uint32_t digitBits(const char* p) {
#if defined(__SSE2__)
    const auto digits = [](const char* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Bytes from 0x80 up compare as negative, so they are not digits.
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)))));
    };
    return digits(p) | (digits(p + 16) << 16);
#else
    std::uint32_t bits = 0;
    for (int i = 0; i < 32; ++i) {
        bits |= std::uint32_t{isDigit(p[i])} << i;
    }
    return bits;
#endif
}

// The number the first `count` bytes of the word spell, all of them digits.
std::uint64_t digitsValue(std::uint64_t word, int count) {
    // The digits go to the top of the word, zeros below them, so the eight-digit sum below
    // reads them as a number with leading zeros; two shifts allow a count of 0.
    const auto drop = static_cast<unsigned>(4 * (8 - count));
    std::uint64_t v = ((word - 0x3030303030303030) << drop) << drop;
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FF) * (100 + (std::uint64_t{1000000} << 32))) +
         (((v >> 16) & 0x000000FF000000FF) * (1 + (std::uint64_t{10000} << 32)))) >>
        32;
    return v;
}

// The number the `count` digits at `p` spell (0 to maxSignificandDigits of them), read in
// words of eight, which may reach eight bytes past the digits.
[[gnu::always_inline]] inline std::uint64_t digitsAt(const char* p, int count) {
    if (count <= 8) {
        return digitsValue(loadEight(p), count);
    }
    std::uint64_t m = digitsValue(loadEight(p), 8);
    if (count <= 16) {
        return m * integerPowersOfTen[count - 8] + digitsValue(loadEight(p + 8), count - 8);
    }
    m = m * integerPowersOfTen[8] + digitsValue(loadEight(p + 8), 8);
    return m * integerPowersOfTen[count - 16] + digitsValue(loadEight(p + 16), count - 16);
}

// A double lies exactly half-way between two neighbouring normal floats when the 29 bits below
// a float's precision are a one and 28 zeros. Only then can rounding the correctly rounded
// double to float differ from rounding the text to float directly: the half-way points are
// doubles themselves, so the double never crosses one.
bool halfWayBetweenFloats(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    constexpr std::uint64_t lowBits = (std::uint64_t{1} << 29) - 1;
    return (bits & lowBits) == (std::uint64_t{1} << 28);
}

// m / 10^fraction rounded once to T. Significands up to 2^53 take one correctly rounded
// division in double precision (for float fields only when the double is not half-way
// between two floats); the others fast_float's own rounding of a significand and a power of
// ten. False in the rare cases that this cannot settle.
template <typename T>
[[gnu::always_inline]] inline bool roundDecimal(std::uint64_t m, int fraction, T& value) {
    if (m <= maxExactInteger) {
        const double d = static_cast<double>(m) / powersOfTen[fraction];
        if (sizeof(T) == sizeof(double) || !halfWayBetweenFloats(d)) {
            value = static_cast<T>(d);
            return true;
        }
    }
    const fast_float::adjusted_mantissa rounded =
        fast_float::compute_float<fast_float::binary_format<T>>(-fraction, m);
    if (rounded.power2 < 0) {
        return false;
    }
    fast_float::to_float(false, rounded, value);
    return true;
}

// Whether the digits of a field, up to its exponent, are all zeros.
bool zeroDigits(const char* begin, const char* end) {
    for (const char* p = begin; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '1' && *p <= '9') {
            return false;
        }
    }
    return true;
}

// Any plain decimal field, exponents and long digit strings included, rounded once from the
// text by fast_float. False unless the value is a normal number or an exact zero (overflow,
// underflow and subnormals are left to the library).
template <typename T>
bool decimalField(const char* begin, const char* last, const char*& end, T& value) {
    const char first = begin[*begin == '-' ? 1 : 0];
    if (!isDigit(first) && first != '.') {
        return false; // inf, nan, a '+', or no number at all
    }
    T v{};
    const auto [stop, error] = fast_float::from_chars(begin, last, v);
    if (error != std::errc{} || stop - begin > maxFastFieldLength) {
        return false;
    }
    if (!std::isnormal(v) && !(v == 0 && zeroDigits(begin, stop))) {
        return false;
    }
    value = v;
    end = stop;
    return true;
}

// Converts one field at `p` (after blanks) to T, rounded once from the text, and moves `p` past
// it. False when the field is not a plain decimal followed by a blank or the end of the text,
// or its value is not a normal number or an exact zero. Reads less than numberReadPadding
// bytes past the text's terminating NUL.
template <typename T> [[gnu::always_inline]] inline bool fastField(const char*& p, T& value) {
    while (isBlank(*p)) {
        ++p;
    }
    const char* begin = p;
    const bool negative = *p == '-';
    const char* digits = p + (negative ? 1 : 0);
    // The common shape first: -?digits(.digits)? with at most 19 digits in all, found on one
    // bitmap of the next 32 bytes (the text ends at a NUL, which is no digit, so nothing after
    // it counts). A 33rd bit, never a digit, bounds the counts.
    const std::uint64_t notDigit = ~std::uint64_t{digitBits(digits)};
    const int whole = std::countr_zero(notDigit);
    int fraction = 0;
    int end = whole;
    if (digits[whole] == '.') {
        fraction = std::countr_zero(notDigit >> (whole + 1));
        end = whole + 1 + fraction;
    }
    const int count = whole + fraction;
    T v{};
    if (count > 0 && count <= maxSignificandDigits && end < 32 &&
        (digits[end] == '\0' || isBlank(digits[end]))) {
        const std::uint64_t m = digitsAt(digits, whole) * integerPowersOfTen[fraction] +
                                digitsAt(digits + whole + 1, fraction);
        if (roundDecimal(m, fraction, v)) {
            value = negative ? -v : v;
            p = digits + end;
            return true;
        }
    }
    // Exponents, long digit strings and the rare half-way values.
    const char* stop = nullptr;
    if (!decimalField(begin, begin + std::strlen(begin), stop, v) ||
        !(*stop == '\0' || isBlank(*stop))) {
        return false;
    }
    value = v;
    p = stop;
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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// BMI's bit counts and shifts shorten the field scans; every clone gives the same bits.
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
int readSurveyNumbersPadded(const char* line, SurveySample& sample) {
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

int readSurveyNumbers(const char* line, SurveySample& sample) {
    // The reader's pieces fit; longer text comes only from other callers.
    constexpr std::size_t capacity = 512;
    const std::size_t length = std::strlen(line);
    if (length >= capacity) {
        return readSurveyNumbersLibrary(line, sample);
    }
    // A copy with the padding the fast path reads, zeros so that no byte read is undefined.
    char padded[capacity + numberReadPadding];
    std::memcpy(padded, line, length);
    std::memset(padded + length, 0, numberReadPadding + 1);
    return readSurveyNumbersPadded(padded, sample);
}

} // namespace ventrix
