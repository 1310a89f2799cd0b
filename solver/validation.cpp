#include "solver/validation.h"

#include "solver/segment_accumulator.h"

#include <algorithm>

namespace ventrix {

void PartSums::add(const PartSums& other) {
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t j = 0; j < solvedTerms; ++j) {
            matrix16[i][j] += other.matrix16[i][j];
        }
        rhs16[i] += other.rhs16[i];
    }
    windows += other.windows;
}

namespace {

void addTerms(PartSums& sums, const WindowTerms& terms) {
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t j = 0; j < solvedTerms; ++j) {
            sums.matrix16[i][j] += terms.matrix16[i][j];
        }
        sums.rhs16[i] += terms.rhs16[i];
    }
    ++sums.windows;
}

} // namespace

void HeldOutSums::addWindow(const WindowTerms& terms, std::int64_t firstRecord,
                            std::size_t headerGroup) {
    m_residuals.squares += terms.squares16;
    m_residuals.weight += terms.weight;
    m_residuals.weightSquares += terms.weightSquares;
    if (terms.weight > 0) {
        m_residuals.projectedWeight += terms.projected * terms.weightSquares / terms.weight;
    }
    ++m_residuals.windows;
    if (!m_tooManyLines) {
        if (headerGroup >= maxLines) {
            m_tooManyLines = true;
            m_lines.clear();
            m_lines.shrink_to_fit();
        } else {
            if (headerGroup >= m_lines.size()) {
                m_lines.resize(headerGroup + 1);
            }
            addTerms(m_lines[headerGroup], terms);
        }
    }
    if (m_bins.empty()) {
        m_bins.reserve(maxBins);
    }
    firstRecord = std::max<std::int64_t>(firstRecord, 0);
    // Past the last bin: halve the resolution, merging neighbours in order, until it fits.
    while (firstRecord / m_binWidth >= static_cast<std::int64_t>(maxBins)) {
        const std::size_t half = (m_bins.size() + 1) / 2;
        for (std::size_t i = 0; i < half; ++i) {
            PartSums merged = m_bins[2 * i];
            if (2 * i + 1 < m_bins.size()) {
                merged.add(m_bins[2 * i + 1]);
            }
            m_bins[i] = merged;
        }
        m_bins.resize(half);
        m_binWidth *= 2;
    }
    const auto bin = static_cast<std::size_t>(firstRecord / m_binWidth);
    if (bin >= m_bins.size()) {
        m_bins.resize(bin + 1);
    }
    addTerms(m_bins[bin], terms);
}

std::vector<HeldOutPart> HeldOutSums::parts(std::int64_t dataRecords) const {
    std::vector<HeldOutPart> result;
    if (!m_tooManyLines) {
        for (std::size_t g = 0; g < m_lines.size(); ++g) {
            if (m_lines[g].windows > 0) {
                HeldOutPart part;
                part.sums = m_lines[g];
                part.byLine = true;
                part.headerGroup = g;
                result.push_back(part);
            }
        }
        if (result.size() >= minLines) {
            return result;
        }
        result.clear();
    }
    // Block edges at the bin edge nearest each quarter of the records.
    std::int64_t edges[blocks + 1];
    for (int b = 0; b <= blocks; ++b) {
        const std::int64_t quarter = dataRecords * b / blocks;
        edges[b] = std::min((quarter + m_binWidth / 2) / m_binWidth * m_binWidth, dataRecords);
    }
    edges[blocks] = dataRecords;
    for (int b = 0; b < blocks; ++b) {
        HeldOutPart part;
        part.firstRecord = edges[b];
        part.endRecord = edges[b + 1];
        for (std::size_t i = 0; i < m_bins.size(); ++i) {
            const auto start = static_cast<std::int64_t>(i) * m_binWidth;
            if (start >= part.firstRecord && start < part.endRecord) {
                part.sums.add(m_bins[i]);
            }
        }
        result.push_back(part);
    }
    return result;
}

NormalTotals totalsWithout(const NormalTotals& totals, const PartSums& part) {
    NormalTotals out = totals;
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t j = 0; j < solvedTerms; ++j) {
            out.matrix16[i][j] -= part.matrix16[i][j];
        }
        out.rhs16[i] -= part.rhs16[i];
    }
    return out;
}

} // namespace ventrix
