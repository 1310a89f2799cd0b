/*
 * Splits the windows of a run into parts that can each be left out of the fit, by survey line, by
 * heading or by block of records. As windows arrive, their 16-term normal equations are added to a
 * sum for their line and to a bin for the position of their first row, so no window is stored by
 * itself. Once the run is summed, those lines and bins are grouped into parts, each with the
 * records to score it on. Because normal equations add up, subtracting a part from the run's
 * totals gives the system of a fit that never saw its windows.
 */
#include "solver/validation.h"

#include "solver/segment_accumulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ventrix {

WindowDirection windowDirection(const SegmentRows& rows, int rowsAvailable, int windowStart,
                                int windowLength) {
    // The rows lie in two runs, `first` and then `second`, so an index past `firstCount` is
    // counted from the start of `second`. Clipping the window to the rows that exist keeps both
    // lookups in range, and the mean is taken over the clipped count.
    WindowDirection direction;
    const int begin = std::max(0, windowStart);
    const int end = std::min(rowsAvailable, windowStart + windowLength);
    for (int r = begin; r < end; ++r) {
        const DesignRow& row =
            r < rows.firstCount ? rows.first[r] : rows.second[r - rows.firstCount];
        direction.x += row[1];
        direction.y += row[2];
    }
    if (end > begin) {
        direction.x /= end - begin;
        direction.y /= end - begin;
    }
    return direction;
}

// The stretches are half-open, so a record on the edge between two parts belongs to the later one
// only. A survey line's part has no stretches and gives false for every record.
bool HeldOutPart::holds(std::int64_t record) const {
    for (const auto& [first, end] : stretches) {
        if (record >= first && record < end) {
            return true;
        }
    }
    return false;
}

std::string compassPoint(double degrees) {
    static const char* const points[8] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    // The inner fmod and the added 360 make negative headings positive, and the 22.5 centres each
    // point on its 45-degree sector: 350 becomes 12.5 after wrapping, index 0, N; 100 becomes
    // 122.5, index 2, E.
    const double turned = std::fmod(std::fmod(degrees, 360.0) + 360.0 + 22.5, 360.0);
    return points[std::clamp(static_cast<int>(turned / 45.0), 0, 7)];
}

void PartSums::add(const PartSums& other) {
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t j = 0; j < solvedTerms; ++j) {
            matrix16[i][j] += other.matrix16[i][j];
        }
        rhs16[i] += other.rhs16[i];
    }
    windows += other.windows;
    directionX += other.directionX;
    directionY += other.directionY;
}

namespace {

void addTerms(PartSums& sums, const WindowTerms& terms, const WindowDirection& direction) {
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t j = 0; j < solvedTerms; ++j) {
            sums.matrix16[i][j] += terms.matrix16[i][j];
        }
        sums.rhs16[i] += terms.rhs16[i];
    }
    ++sums.windows;
    sums.directionX += direction.x;
    sums.directionY += direction.y;
}

// Degrees from heading a to heading b, 0 to 180.
double headingApart(double a, double b) {
    // Takes the short way round the circle: 350 and 10 differ by 340, which gives 20.
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

} // namespace

void HeldOutSums::addWindow(const WindowTerms& terms, std::int64_t firstRecord,
                            std::size_t headerGroup, const WindowDirection& direction) {
    m_residuals.squares += terms.squares16;
    m_residuals.weight += terms.weight;
    m_residuals.weightSquares += terms.weightSquares;
    // A window without weight would divide by zero here; it adds nothing to the projected share.
    if (terms.weight > 0) {
        m_residuals.projectedWeight += terms.projected * terms.weightSquares / terms.weight;
    }
    ++m_residuals.windows;
    if (!m_tooManyLines) {
        // One group past the limit drops the line sums for good, since a check by line needs every
        // line. The bins go on being filled and serve the other two ways of splitting.
        if (headerGroup >= maxLines) {
            m_tooManyLines = true;
            m_lines.clear();
            m_lines.shrink_to_fit();
        } else {
            if (headerGroup >= m_lines.size()) {
                m_lines.resize(headerGroup + 1);
            }
            addTerms(m_lines[headerGroup], terms, direction);
        }
    }
    if (m_bins.empty()) {
        m_bins.reserve(maxBins);
    }
    // A negative record would turn into a huge index in the cast to size_t below.
    firstRecord = std::max<std::int64_t>(firstRecord, 0);
    // Past the last bin: halve the resolution, merging neighbours in order, until it fits.
    while (firstRecord / m_binWidth >= static_cast<std::int64_t>(maxBins)) {
        // Merging in place works because slot i is written only after slots 2i and 2i + 1 are
        // read. With 1024 bins of width 1, record 1024 leaves 512 bins of width 2 and goes into
        // bin 512. An odd last bin moves down alone.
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
    addTerms(m_bins[bin], terms, direction);
}

std::vector<HeldOutPart> HeldOutSums::parts(std::int64_t dataRecords, int leadRecords) const {
    std::vector<HeldOutPart> result;
    if (!m_tooManyLines) {
        for (std::size_t g = 0; g < m_lines.size(); ++g) {
            // Header groups in which no window started leave empty entries in the vector; they are
            // not parts.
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
    result = headingParts(dataRecords, leadRecords);
    if (!result.empty()) {
        return result;
    }
    // Block edges at the bin edge nearest each quarter of the records.
    std::int64_t edges[blocks + 1];
    for (int b = 0; b <= blocks; ++b) {
        const std::int64_t quarter = dataRecords * b / blocks;
        // Rounding to a multiple of the bin width keeps each bin whole within one block. With bins
        // 4 wide and 2050 records, the quarters 512, 1025 and 1537 become 512, 1024 and 1536.
        edges[b] = std::min((quarter + m_binWidth / 2) / m_binWidth * m_binWidth, dataRecords);
    }
    // The last edge may have been rounded down, which would leave the final records in no block:
    // 2049 records with bins 4 wide would end at 2048.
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
        part.stretches.emplace_back(part.firstRecord, part.endRecord);
        result.push_back(part);
    }
    return result;
}

std::vector<HeldOutPart> HeldOutSums::headingParts(std::int64_t dataRecords,
                                                   int leadRecords) const {
    // Each bin's heading, from the mean of its windows' directions: the field's horizontal
    // part points fore at magnetic north and turns against the aircraft.
    const std::size_t n = m_bins.size();
    std::vector<double> angle(n, 0);
    std::vector<bool> directed(n, false);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const PartSums& bin = m_bins[i];
        total += bin.windows;
        // Directions that sum to zero have no angle. Such a bin joins no heading, but its windows
        // still count in the total that the minimum share is taken of.
        if (bin.windows > 0 && std::hypot(bin.directionX, bin.directionY) > 0) {
            directed[i] = true;
            const double degrees =
                std::atan2(-bin.directionY, bin.directionX) * 180 / std::numbers::pi;
            angle[i] = degrees < 0 ? degrees + 360 : degrees;
        }
    }
    // Headings one by one: the direction with the most unassigned windows within the
    // tolerance, centred on their mean, until what is left is too small to be a heading.
    constexpr int none = -1;
    std::vector<int> label(n, none);
    std::vector<double> centres;
    for (int found = 0; found < 8; ++found) {
        std::int64_t bestWindows = 0;
        std::size_t seed = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!directed[i] || label[i] != none) {
                continue;
            }
            std::int64_t near = 0;
            for (std::size_t j = 0; j < n; ++j) {
                if (directed[j] && label[j] == none &&
                    headingApart(angle[i], angle[j]) <= headingTolerance) {
                    near += m_bins[j].windows;
                }
            }
            // The strict comparison lets the earliest bin win a tie.
            if (near > bestWindows) {
                bestWindows = near;
                seed = i;
            }
        }
        if (bestWindows == 0 ||
            static_cast<double>(bestWindows) < minHeadingShare * static_cast<double>(total)) {
            break;
        }
        // Summing vectors instead of averaging angles keeps a heading near north intact: 350 and
        // 10 give 0, not 180. Bins are then labelled by their distance from this centre, so the
        // set can differ a little from the seed's neighbours.
        double sx = 0, sy = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (directed[j] && label[j] == none &&
                headingApart(angle[seed], angle[j]) <= headingTolerance) {
                sx += m_bins[j].directionX;
                sy += m_bins[j].directionY;
            }
        }
        double centre = std::atan2(-sy, sx) * 180 / std::numbers::pi;
        centre = centre < 0 ? centre + 360 : centre;
        for (std::size_t j = 0; j < n; ++j) {
            if (directed[j] && label[j] == none &&
                headingApart(centre, angle[j]) <= headingTolerance) {
                label[j] = found;
            }
        }
        centres.push_back(centre);
    }
    // An empty result makes parts() fall back on blocks.
    if (centres.size() < 2) {
        return {};
    }
    // The parts in the order their headings were first flown; each stretch runs from the first
    // window of a heading to the next window of another heading or of a turn.
    std::vector<int> order;
    for (std::size_t i = 0; i < n; ++i) {
        if (label[i] != none && std::find(order.begin(), order.end(), label[i]) == order.end()) {
            order.push_back(label[i]);
        }
    }
    std::vector<HeldOutPart> result(order.size());
    for (std::size_t p = 0; p < order.size(); ++p) {
        HeldOutPart& part = result[p];
        part.byHeading = true;
        part.headingDegrees = centres[static_cast<std::size_t>(order[p])];
        bool open = false;
        for (std::size_t i = 0; i < n; ++i) {
            // A bin without windows tells nothing of the heading, so it neither opens nor closes a
            // stretch.
            if (m_bins[i].windows == 0) {
                continue;
            }
            // Starts and ends are moved back by the same lead, so neighbouring stretches meet
            // without overlapping. Bin 10 of width 4 with a lead of 9 starts at record 31.
            const std::int64_t start = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(i) * m_binWidth - std::max(leadRecords, 0), 0,
                dataRecords);
            if (label[i] == order[p]) {
                part.sums.add(m_bins[i]);
                if (!open) {
                    // Open to the end of the data until a later window of another heading or a
                    // turn closes it.
                    part.stretches.emplace_back(start, dataRecords);
                    open = true;
                }
            } else if (open) {
                part.stretches.back().second = start;
                open = false;
            }
        }
        // There is at least one stretch: `order` holds only labels carried by a bin, and only bins
        // with windows are labelled.
        part.firstRecord = part.stretches.front().first;
        part.endRecord = part.stretches.back().second;
    }
    return result;
}

// Only the 16-term matrix and right-hand side are reduced; whatever else the totals hold stays as
// for the whole run. The part must come from windows that are in `totals`.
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
