/*
 * Measures how much a fit raised the variance of a part's curve and sets that rise against its own
 * scatter. partWorsening averages the change over the whole part and per block; worseBeyondNoise
 * then compares the rise with the error drawn from the blocks.
 */
#include "quality/part_worsening.h"

#include <algorithm>
#include <cmath>

namespace ventrix {

PartWorsening partWorsening(const LineCurves& curves, double lowHz, double rateHz) {
    PartWorsening w;
    const std::size_t n = std::min(curves.before.size(), curves.after.size());
    // The negated comparisons also turn away not-a-number; the result then has zero blocks, which
    // worseBeyondNoise answers with true.
    if (n == 0 || !(lowHz > 0) || !(rateHz > 0)) {
        return w;
    }
    double before = 0, after = 0;
    for (std::size_t i = 0; i < n; ++i) {
        before += curves.before[i];
        after += curves.after[i];
    }
    before /= static_cast<double>(n);
    after /= static_cast<double>(n);
    const auto blockLength =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rateHz / lowHz)));
    // A remnant shorter than a block joins the block before it.
    const std::size_t blocks = std::max<std::size_t>(1, n / blockLength);
    double total = 0, blockSum = 0, blockSquares = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * blockLength;
        // The last block runs to n: 250 values in blocks of 100 give two blocks, of 100 and 150
        // values.
        const std::size_t end = b + 1 == blocks ? n : first + blockLength;
        double sum = 0;
        for (std::size_t i = first; i < end; ++i) {
            const double a = curves.after[i] - after;
            const double c = curves.before[i] - before;
            sum += a * a - c * c;
        }
        total += sum;
        const double mean = sum / static_cast<double>(end - first);
        blockSum += mean;
        blockSquares += mean * mean;
    }
    w.increase = total / static_cast<double>(n);
    w.blocks = static_cast<int>(blocks);
    if (blocks >= 2) {
        const double k = static_cast<double>(blocks);
        const double mean = blockSum / k;
        // Rounding can take the difference just below zero, which would make the square root
        // not-a-number.
        const double spread = std::max(blockSquares - k * mean * mean, 0.0) / (k - 1);
        w.error = std::sqrt(spread / k);
    }
    return w;
}

bool worseBeyondNoise(const PartWorsening& w) {
    if (!(w.blocks >= 2) || !std::isfinite(w.error)) {
        return true;
    }
    return w.increase > worseningErrors * w.error;
}

} // namespace ventrix
