// The data filter: the taps, the ring of rows and the smoothing kernels on each vector width.
#include "input/record_reader.h"

#include <algorithm>
#include <cstring>

namespace ventrix {

namespace {

template <std::size_t Lanes> struct BlockOf;
template <> struct BlockOf<2> { using type = double __attribute__((vector_size(16))); };
template <> struct BlockOf<4> { using type = double __attribute__((vector_size(32))); };
template <> struct BlockOf<8> { using type = double __attribute__((vector_size(64))); };

// Oldest row first, with the first tap: the order of the additions is part of the result, and
// each element's sum is the same whatever the width of the blocks it is held in. The sums are
// held in blocks of `Wide`, blocks of four for what is left, and one single: named locals the
// compiler keeps in registers across the taps.
template <std::size_t Wide>
[[gnu::always_inline]] inline void smoothBlocks(DesignRow& out, const DesignRow* ring,
                                                std::size_t head, std::size_t taps,
                                                const double* kernel, const DesignRow& newest) {
    using WideBlock = typename BlockOf<Wide>::type;
    using Quad = typename BlockOf<4>::type;
    constexpr std::size_t wideBlocks = (designRowSize - 1) / Wide;
    constexpr std::size_t quadStart = wideBlocks * Wide;
    constexpr std::size_t quads = (designRowSize - 1 - quadStart) / 4;
    constexpr std::size_t lastColumn = quadStart + 4 * quads;
    static_assert(lastColumn + 1 == designRowSize);
    WideBlock wide[wideBlocks] = {};
    Quad quad[quads + 1] = {}; // one spare, as an array cannot be empty
    double last = 0.0;
    std::size_t slot = head;
    for (std::size_t i = 0; i < taps; ++i) {
        const DesignRow& row = i + 1 < taps ? ring[slot] : newest;
        const double tap = kernel[i];
        for (std::size_t b = 0; b < wideBlocks; ++b) {
            WideBlock x;
            std::memcpy(&x, &row[Wide * b], sizeof x);
            wide[b] = wide[b] + x * tap;
        }
        for (std::size_t b = 0; b < quads; ++b) {
            Quad x;
            std::memcpy(&x, &row[quadStart + 4 * b], sizeof x);
            quad[b] = quad[b] + x * tap;
        }
        last = last + row[lastColumn] * tap;
        if (++slot == taps) {
            slot = 0;
        }
    }
    // Block by block: stored as one piece, the blocks would be read back across the store
    // boundaries, which stalls the load until the stores are done.
    for (std::size_t b = 0; b < wideBlocks; ++b) {
        std::memcpy(&out[Wide * b], &wide[b], sizeof wide[b]);
    }
    for (std::size_t b = 0; b < quads; ++b) {
        std::memcpy(&out[quadStart + 4 * b], &quad[b], sizeof quad[b]);
    }
    out[lastColumn] = last;
}

// Blocks of two: SSE2 on any x86-64. A block of four on a processor without AVX would be
// taken apart into halves, which costs about twice the time.
void smoothRingBaseline(DesignRow& out, const DesignRow* ring, std::size_t head, std::size_t taps,
                        const double* kernel, const DesignRow& newest) {
    smoothBlocks<2>(out, ring, head, taps, kernel, newest);
}

#ifdef VENTRIX_WIDE_PATHS
[[gnu::target("arch=x86-64-v3")]] void smoothRingAvx2(DesignRow& out, const DesignRow* ring,
                                                      std::size_t head, std::size_t taps,
                                                      const double* kernel,
                                                      const DesignRow& newest) {
    smoothBlocks<4>(out, ring, head, taps, kernel, newest);
}

// Blocks of eight on AVX-512: half the multiplies and adds of blocks of four.
[[gnu::target("arch=x86-64-v4")]] void smoothRingAvx512(DesignRow& out, const DesignRow* ring,
                                                        std::size_t head, std::size_t taps,
                                                        const double* kernel,
                                                        const DesignRow& newest) {
    smoothBlocks<8>(out, ring, head, taps, kernel, newest);
}
#endif

using SmoothFunction = void (*)(DesignRow&, const DesignRow*, std::size_t, std::size_t,
                                const double*, const DesignRow&);

SmoothFunction smoothFunction(VectorPath path) {
#ifdef VENTRIX_WIDE_PATHS
    switch (path) {
    case VectorPath::Avx512:
        return smoothRingAvx512;
    case VectorPath::Avx2:
        return smoothRingAvx2;
    case VectorPath::Baseline:
        break;
    }
#else
    (void)path;
#endif
    return smoothRingBaseline;
}

} // namespace

void smoothRing(DesignRow& out, const DesignRow* ring, std::size_t head, std::size_t taps,
                const double* kernel, const DesignRow& newest) {
    static const SmoothFunction widest = smoothFunction(widestVectorPath());
    widest(out, ring, head, taps, kernel, newest);
}

void smoothRingOn(VectorPath path, DesignRow& out, const DesignRow* ring, std::size_t head,
                  std::size_t taps, const double* kernel) {
    smoothFunction(vectorPathAvailable(path) ? path : VectorPath::Baseline)(
        out, ring, head, taps, kernel, ring[(head + taps - 1) % taps]);
}

bool DataFilter::allocate(int width) {
    dataWidth = width;
    ringIndex = 0;
    ringHead = 0;
    const auto count = static_cast<std::size_t>(std::max(width, 0));
    return filterKernel.allocate(count) && filterRing.allocate(count);
}

void buildFilterKernel(DataFilter& filter, const TaperWindow& window) {
    const int n = filter.dataWidth;
    if (n <= 0) {
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        // Evaluated as written, left to right: the simplified (2i - n + 1)/(n + 1) differs in
        // the last bits, and those bits reach the coefficients.
        const double u = 2 * (i / (n + 1.0) - (n - 1) * 0.5 / (n + 1.0));
        const double w = window(u);
        filter.filterKernel[static_cast<std::size_t>(i)] = w;
        sum += w;
    }
    for (int i = 0; i < n; ++i) {
        filter.filterKernel[static_cast<std::size_t>(i)] /= sum;
    }
}

DesignRow& DataFilter::nextSlot() {
    int slot = ringHead + ringIndex;
    if (slot >= dataWidth) {
        slot -= dataWidth;
    }
    return filterRing[static_cast<std::size_t>(slot)];
}

ReadStatus DataFilter::take(ReadStatus readStatus, DesignRow& out, const DesignRow* newest) {
    if (readStatus != ReadStatus::RowReady) {
        ringIndex = 0;
        return readStatus;
    }
    const int n = dataWidth;
    if (ringIndex != n - 1) {
        ++ringIndex;
        return ReadStatus::FilterPriming;
    }

    smoothRing(out, filterRing.data(), static_cast<std::size_t>(ringHead),
               static_cast<std::size_t>(n), filterKernel.data(),
               newest != nullptr ? *newest : nextSlot());
    // Drop the oldest row; the next one takes its slot.
    if (++ringHead == n) {
        ringHead = 0;
    }
    return ReadStatus::RowReady;
}

ReadStatus filterRecord(RecordSource& source, DataFilter& filter, DesignRow& out) {
    if (filter.dataWidth <= 1) {
        return readRecord(source, out);
    }
    return filter.take(readRecord(source, filter.nextSlot()), out);
}

ReadStatus filterRow(DataFilter& filter, ReadStatus status, const DesignRow& row, DesignRow& out) {
    const bool delivered = status == ReadStatus::RowReady;
    if (filter.dataWidth <= 1) {
        if (delivered) {
            out = row;
        }
        return status;
    }
    if (delivered) {
        filter.nextSlot() = row;
    }
    // The row is summed from where it came: read back from the ring straight after the copy,
    // its vector loads would wait for the copy's smaller stores to complete.
    return filter.take(status, out, &row);
}

} // namespace ventrix
