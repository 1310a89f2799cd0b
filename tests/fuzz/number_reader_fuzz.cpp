// Differential fuzz target: the survey number reader against the C library's sscanf on
// arbitrary lines. Any difference in the count or in the bits of any field, converted or left
// as it was, aborts.
#include "input/number_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fields start from a pattern that no conversion produces, so an untouched field shows.
ventrix::SurveySample marked() {
    ventrix::SurveySample s;
    const unsigned char pattern = 0xa5;
    std::memset(&s.mag, pattern, sizeof s.mag);
    std::memset(&s.fluxX, pattern, sizeof s.fluxX);
    std::memset(&s.fluxY, pattern, sizeof s.fluxY);
    std::memset(&s.fluxZ, pattern, sizeof s.fluxZ);
    std::memset(&s.altitude, pattern, sizeof s.altitude);
    std::memset(&s.longitude, pattern, sizeof s.longitude);
    std::memset(&s.latitude, pattern, sizeof s.latitude);
    return s;
}

template <typename T> bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader hands lines of at most 511 characters; longer text is still a fair test.
    const std::string line(reinterpret_cast<const char*>(data), size);
    ventrix::SurveySample fast = marked();
    ventrix::SurveySample library = marked();
    const int fastCount = ventrix::readSurveyNumbers(line.c_str(), fast);
    const int libraryCount = ventrix::readSurveyNumbersLibrary(line.c_str(), library);
    // The padded entry, with digits, points and blanks after the text's end that must not
    // count: the reader's buffer holds the rest of earlier lines there.
    const std::string padded = line + '\0' + std::string(ventrix::numberReadPadding, '7');
    ventrix::SurveySample fromPadded = marked();
    const int paddedCount = ventrix::readSurveyNumbersPadded(padded.c_str(), fromPadded);
    if (paddedCount != fastCount || std::memcmp(&fromPadded, &fast, sizeof fast) != 0) {
        std::fprintf(stderr, "padded number reader differs on \"%s\"\n", line.c_str());
        std::abort();
    }
    if (fastCount != libraryCount || !sameBits(fast.mag, library.mag) ||
        !sameBits(fast.fluxX, library.fluxX) || !sameBits(fast.fluxY, library.fluxY) ||
        !sameBits(fast.fluxZ, library.fluxZ) || !sameBits(fast.altitude, library.altitude) ||
        !sameBits(fast.longitude, library.longitude) ||
        !sameBits(fast.latitude, library.latitude)) {
        std::fprintf(stderr, "number reader differs from sscanf on \"%s\": %d vs %d\n",
                     line.c_str(), fastCount, libraryCount);
        std::abort();
    }
    return 0;
}
