#include "solver/segment_accumulator.h"

#include <algorithm>

namespace ventrix {

namespace {
// Rows within this much of the window's ends still count; beyond it the scan stops or skips.
constexpr double windowEdgeSlack = 1.0000000001;
// A nuisance or altitude diagonal must exceed this to be projected out.
constexpr double eliminationFloor = 1e-4;
// Start of the single-precision running maximum of the nuisance search.
constexpr float nuisanceSearchStart = -100000.0f;
constexpr std::size_t altitudeIndex = 16;
} // namespace

void EliminateVariable(SegmentSystem& system, std::size_t k) {
    auto& a = system.normal;
    const double p = a[k][k];
    const double r = 1 / p;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        if (i == k) {
            continue;
        }
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            if (j != k) {
                a[i][j] = a[i][j] - (a[k][j] * a[k][i]) * r;
            }
        }
    }
    const double q = system.rhs[k] / p;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        if (i != k) {
            system.rhs[i] = system.rhs[i] - q * a[k][i];
        }
    }
    system.rhs[k] = 0;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        a[k][i] = 0;
        a[i][k] = 0;
    }
}

void ProgressMeter::update(std::int64_t position) {
    if (m_fileLength <= 0) {
        return; // no length to measure against (not a regular file)
    }
    // 64-bit and clamped: a file that grows while it is read never shows more than 100.
    const auto percent = static_cast<int>(
        std::min<std::int64_t>(100, std::max<std::int64_t>(0, position) * 100 / m_fileLength));
    if (percent != m_lastProgress) {
        m_lastProgress = percent;
        if (m_observer != nullptr) {
            m_observer->setProgress(percent);
        }
    }
}

void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const TaperWindow& window, const DesignRow* rows, int rowsAvailable,
                        int windowStart, int windowLength, ProgressMeter* progress,
                        std::int64_t position) {
    SegmentSystem system;
    auto& a = system.normal;
    const int last = std::min(rowsAvailable, windowStart + windowLength);
    for (int i = 0; i < last; ++i) {
        const double u = 2.0 * (i - windowStart) / windowLength - 1;
        if (u > windowEdgeSlack) {
            break;
        }
        if (u < -windowEdgeSlack) {
            continue;
        }
        const double w = window(u);
        const DesignRow& row = rows[i];
        const double y = row[0];
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            const double t = w * row[j + 1];
            system.rhs[j] += t * y;
            for (std::size_t k = 0; k <= j; ++k) {
                a[j][k] += t * row[k + 1];
            }
        }
    }
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            a[k][i] = a[i][k];
        }
    }

    // The altitude column (index 16 when present) is kept for the 17-term sums and projected
    // out only afterwards.
    const bool altitude = hasAltitudeColumn(layout.coordinateMode);
    const std::size_t first = altitude ? 17 : 16;
    const auto count = static_cast<std::size_t>(layout.nuisanceCount);
    const std::size_t end = 16 + count;
    const std::size_t passes = altitude ? count - 1 : count;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        // The maximum is single precision: a later diagonal replaces the current choice as soon
        // as it exceeds the rounded value, and exact ties keep the lower index.
        float best = nuisanceSearchStart;
        std::size_t chosen = first;
        for (std::size_t k = first; k < end; ++k) {
            if (!(static_cast<double>(best) >= a[k][k])) {
                best = static_cast<float>(a[k][k]);
                chosen = k;
            }
        }
        if (!(static_cast<double>(best) > eliminationFloor)) {
            break;
        }
        EliminateVariable(system, chosen);
    }

    if (altitude) {
        for (std::size_t i = 0; i < solvedTermsWithAltitude; ++i) {
            for (std::size_t k = 0; k < solvedTermsWithAltitude; ++k) {
                totals.matrix17[i][k] += a[i][k];
            }
            totals.rhs17[i] += system.rhs[i];
        }
        if (a[altitudeIndex][altitudeIndex] > eliminationFloor) {
            EliminateVariable(system, altitudeIndex);
        }
    }

    if (progress != nullptr) {
        progress->update(position);
    }

    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t k = 0; k < solvedTerms; ++k) {
            totals.matrix16[i][k] += a[i][k];
        }
        totals.rhs16[i] += system.rhs[i];
    }
}

} // namespace ventrix
