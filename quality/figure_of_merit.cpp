/*
 * Turns the movement of the band-passed field during each calibration manoeuvre into a figure of
 * merit, a printed table and a verdict. ManoeuvreJudge takes the lines one by one, finds
 * manoeuvres in the direction cosines, filters the field and stores the peak-to-peaks in its
 * running figures. Weakness is relative to the whole file, so finish() marks it only after the
 * last line and must do so before the cells are filled, because they combine the weak flags. The
 * table and the verdict then read the same cells, sums and lists of missing and weak manoeuvres.
 */
#include "quality/figure_of_merit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ventrix {

namespace {

// Compares the text, not the pointers, so any copy of "N" matches. A line that did not move has
// "-" and gets -1, which keeps it out of the cells.
int headingIndex(const char* heading) {
    for (std::size_t h = 0; h < fomHeadings.size(); ++h) {
        if (std::strcmp(heading, fomHeadings[h]) == 0) {
            return static_cast<int>(h);
        }
    }
    return -1;
}

// The band-passed field of one line, before and after, by the line's record index; NaN
// where the record is in no stretch or inside a trimmed edge.
struct LineSeries {
    std::vector<double> before;
    std::vector<double> after;
};

// Filters each stretch on its own, so a gap between stretches never reaches the filter. The count
// comes from the before values alone and indexes both series, so the two must be equally long.
LineSeries bandPassedLine(const LineRecords& line, const BandPass& filter, std::size_t edge,
                          double altitudeGradient) {
    // A negative record count becomes 0 here; cast directly, it would turn into a huge size.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(line.records, 0));
    LineSeries series{std::vector<double>(n, NAN), std::vector<double>(n, NAN)};
    for (const LineRecords::Stretch& stretch : line.stretches) {
        const std::size_t count = stretch.before.size();
        // Nothing would be left after trimming, and count - edge below must not wrap. With an edge
        // of 50, a stretch of 100 is skipped, while one of 101 keeps its record 50 alone.
        if (count <= 2 * edge) {
            continue;
        }
        const auto first = static_cast<std::size_t>(stretch.firstRecord);
        std::vector<double> before = stretch.before;
        std::vector<double> after = stretch.after;
        // The altitudes must cover the whole stretch or none are used: a correction that stopped
        // halfway would put a step into the field. The altitude's zero point does not matter,
        // since the band-pass removes a constant.
        if (altitudeGradient != 0 && line.altitudes.size() >= first + count) {
            for (std::size_t i = 0; i < count; ++i) {
                const double climb =
                    altitudeGradient * static_cast<double>(line.altitudes[first + i]);
                before[i] -= climb;
                after[i] -= climb;
            }
        }
        filter.filterZeroPhase(before, after);
        // Index i counts within the stretch and first + i within the line, which is how the
        // manoeuvres are numbered.
        for (std::size_t i = edge; i < count - edge && first + i < n; ++i) {
            series.before[first + i] = before[i];
            series.after[first + i] = after[i];
        }
    }
    return series;
}

// Peak-to-peak of the band-passed values of the records [first, last] of the line.
void measure(const LineSeries& series, ManoeuvreFigures& m, std::int64_t first, std::int64_t last) {
    double lowBefore = INFINITY, highBefore = -INFINITY;
    double lowAfter = INFINITY, highAfter = -INFINITY;
    for (auto i = static_cast<std::size_t>(first);
         i <= static_cast<std::size_t>(last) && i < series.before.size(); ++i) {
        // A record counts only if both values are there, so that before and after are compared
        // over the same records.
        if (std::isnan(series.before[i]) || std::isnan(series.after[i])) {
            continue;
        }
        lowBefore = std::min(lowBefore, series.before[i]);
        highBefore = std::max(highBefore, series.before[i]);
        lowAfter = std::min(lowAfter, series.after[i]);
        highAfter = std::max(highAfter, series.after[i]);
    }
    // Without a single value the limits stay crossed at infinity and the figures stay NaN, which
    // later makes the cell missing. Values of -0.2, 0.5 and 0.1 give 0.7.
    if (lowBefore <= highBefore) {
        m.peakToPeakBefore = highBefore - lowBefore;
        m.peakToPeakAfter = highAfter - lowAfter;
    }
}

// Marks the manoeuvres well smaller than the largest of their kind.
void markWeak(std::vector<ManoeuvreFigures>& manoeuvres) {
    // The loop below indexes with every kind, Combined included, hence one slot more than there
    // are single kinds.
    std::array<double, singleManoeuvreKinds + 1> largest{};
    for (const ManoeuvreFigures& m : manoeuvres) {
        double& l = largest[static_cast<std::size_t>(m.kind)];
        l = std::max(l, m.sizeDegrees);
    }
    // Needs the finished maxima, hence the second pass. If the largest pitch on any heading is 10
    // degrees, the limit is 6 and a pitch of 5 is weak.
    for (ManoeuvreFigures& m : manoeuvres) {
        // A combined manoeuvre is no cell of the figure of merit, nor flown again for it.
        m.weak = m.kind != ManoeuvreKind::Combined &&
                 m.sizeDegrees < weakShare * largest[static_cast<std::size_t>(m.kind)];
    }
}

// Merges the manoeuvres into 4 by 3 cells, then sums the cells. It adds to what the cells, sums
// and lists already hold, so it must run once per set of figures.
void fillCells(FigureOfMerit& fom) {
    for (const ManoeuvreFigures& m : fom.manoeuvres) {
        const int h = headingIndex(m.heading);
        if (h < 0 || m.kind == ManoeuvreKind::Combined) {
            continue;
        }
        FomCell& cell = fom.cells[static_cast<std::size_t>(h)][static_cast<std::size_t>(m.kind)];
        // Reads found before it is incremented: the first stretch sets the flag, later ones can
        // only clear it. A weak stretch followed by a full one leaves the cell not weak.
        cell.weak = cell.found == 0 ? m.weak : cell.weak && m.weak;
        ++cell.found;
        cell.sizeDegrees = std::max(cell.sizeDegrees, m.sizeDegrees);
        // A stretch wholly inside a trimmed edge has no figures, yet it has been counted in found
        // and in the size. measure() sets before and after together, so testing one is enough.
        if (std::isfinite(m.peakToPeakBefore)) {
            // std::max with NaN as its first argument returns NaN, so the first figure has to
            // replace it outright. Before and after are maximised separately and may come from
            // different stretches.
            cell.before = std::isnan(cell.before) ? m.peakToPeakBefore
                                                  : std::max(cell.before, m.peakToPeakBefore);
            cell.after = std::isnan(cell.after) ? m.peakToPeakAfter
                                                : std::max(cell.after, m.peakToPeakAfter);
        }
    }
    for (std::size_t h = 0; h < fomHeadings.size(); ++h) {
        for (std::size_t k = 0; k < 3; ++k) {
            const FomCell& cell = fom.cells[h][k];
            const std::string name = manoeuvreName(static_cast<ManoeuvreKind>(k));
            // A manoeuvre that was found but could not be measured is listed as missing too.
            // Leaving it out keeps NaN from spoiling the sums.
            if (cell.found == 0 || std::isnan(cell.after)) {
                fom.missing.push_back("no " + name + " found on heading " + fomHeadings[h]);
                continue;
            }
            // A weak cell is reported but still counts in both sums.
            if (cell.weak) {
                fom.weak.push_back(name + " on heading " + fomHeadings[h]);
            }
            fom.before += cell.before;
            fom.after += cell.after;
        }
    }
}

} // namespace

ManoeuvreJudge::ManoeuvreJudge(const BandPassBand& band, double edgeSeconds,
                               double altitudeGradient) {
    // NaN compares unequal to 0, so without this test it would pass the check in bandPassedLine
    // and turn every value into NaN.
    m_fom.altitudeGradient = std::isfinite(altitudeGradient) ? altitudeGradient : 0;
    m_search.rateHz = band.rateHz;
    // If the band is unusable, addLine does nothing and finish() reports all 12 cells missing.
    m_designed = m_filter.design(band);
    // Seconds become whole records: 5 s at 10 records a second trims 50 at each end. A negative
    // time trims none.
    m_edge = static_cast<std::size_t>(std::max(0L, std::lround(edgeSeconds * band.rateHz)));
}

void ManoeuvreJudge::addLine(const LineRecords& line, std::size_t index, const char* heading) {
    if (!m_designed) {
        return;
    }
    const std::vector<FoundManoeuvre> found = findManoeuvres(line.cosines, m_search);
    if (found.empty()) {
        return; // nothing to measure: the line's band-pass is not needed
    }
    const LineSeries series = bandPassedLine(line, m_filter, m_edge, m_fom.altitudeGradient);
    for (const FoundManoeuvre& f : found) {
        ManoeuvreFigures m;
        m.line = index;
        m.lineName = line.name;
        // Only the pointer is kept, so the caller's heading text must outlive the figures.
        m.heading = heading;
        m.kind = f.kind;
        // The search numbers records from the start of the line. The file position needs the
        // line's offset added, while the seconds and measure() use the line's own numbers: record
        // 120 at 10 a second is 12 s.
        m.firstRecord = line.firstFileRecord + f.firstRecord;
        m.lastRecord = line.firstFileRecord + f.lastRecord;
        m.startSeconds = static_cast<double>(f.firstRecord) / m_search.rateHz;
        m.endSeconds = static_cast<double>(f.lastRecord) / m_search.rateHz;
        m.sizeDegrees = f.sizeDegrees;
        measure(series, m, f.firstRecord, f.lastRecord);
        m_fom.manoeuvres.push_back(std::move(m));
    }
}

FigureOfMerit ManoeuvreJudge::finish() {
    FigureOfMerit fom = std::move(m_fom);
    // Starts afresh after the move, keeping the gradient, so the judge can take the lines of
    // another file with the same filter and edges.
    m_fom = FigureOfMerit{};
    m_fom.altitudeGradient = fom.altitudeGradient;
    if (m_designed) {
        markWeak(fom.manoeuvres);
    }
    fillCells(fom);
    return fom;
}

FigureOfMerit measureFigureOfMerit(const std::vector<LineRecords>& lines,
                                   const QualityReport& report, double altitudeGradient) {
    ManoeuvreJudge judge(report.band, report.edgeSeconds, altitudeGradient);
    // Lines and report entries are paired by index, so both must be in the same order; the shorter
    // list ends the loop.
    for (std::size_t l = 0; l < lines.size() && l < report.lines.size(); ++l) {
        judge.addLine(lines[l], l, report.lines[l].heading.nearest);
    }
    return judge.finish();
}

// A flight with only combined manoeuvres, or only unknown headings, counts as found although every
// cell is empty, so it is judged and gets 12 missing entries.
bool manoeuvresFound(const FigureOfMerit& fom) {
    bool found = !fom.manoeuvres.empty();
    for (const auto& heading : fom.cells) {
        for (const FomCell& cell : heading) {
            found = found || cell.found > 0;
        }
    }
    return found;
}

std::string figureOfMeritTable(const FigureOfMerit& fom) {
    if (!manoeuvresFound(fom)) {
        return std::string(noManoeuvresFound) + "\n";
    }
    std::string table = "figure of merit: peak-to-peak of the band-passed field in each manoeuvre "
                        "(largest of its stretches)\n";
    char row[256];
    std::snprintf(row, sizeof row, "%-8s %-10s %6s %10s %12s %12s\n", "heading", "manoeuvre",
                  "found", "size (deg)", "p-p before", "p-p after");
    table += row;
    for (std::size_t h = 0; h < fomHeadings.size(); ++h) {
        for (std::size_t k = 0; k < 3; ++k) {
            const FomCell& cell = fom.cells[h][k];
            const char* name = manoeuvreName(static_cast<ManoeuvreKind>(k));
            // The same test as in fillCells, so the rows marked missing agree with the list below
            // the table and with the sums.
            if (cell.found == 0 || std::isnan(cell.after)) {
                std::snprintf(row, sizeof row, "%-8s %-10s %6d %10s %12s %12s\n", fomHeadings[h],
                              name, cell.found, "-", "missing", "missing");
            } else {
                std::snprintf(row, sizeof row, "%-8s %-10s %6d %10.1f %12.4f %12.4f%s\n",
                              fomHeadings[h], name, cell.found, cell.sizeDegrees, cell.before,
                              cell.after, cell.weak ? "  weak" : "");
            }
            table += row;
        }
    }
    // fillCells adds one missing entry for each cell it leaves out of the sums, so two entries
    // give "sum of 10". Other entries in that list would make this count wrong.
    const std::size_t counted = 12 - fom.missing.size();
    std::snprintf(row, sizeof row, "%-8s %-10s %6s %10s %12.4f %12.4f\n", "FOM",
                  counted == 12 ? "sum of 12" : ("sum of " + std::to_string(counted)).c_str(), "",
                  "", fom.before, fom.after);
    table += row;
    for (const std::string& m : fom.missing) {
        table += "missing: " + m + "\n";
    }
    if (fom.altitudeGradient != 0) {
        std::snprintf(row, sizeof row,
                      "; the report's altitude gradient %.5f nT per altitude unit taken out",
                      fom.altitudeGradient);
    } else {
        // The buffer still holds the sum row, which would otherwise be printed again at the end of
        // the units line.
        row[0] = '\0';
    }
    table += std::string("nT; size = peak-to-peak rotation angle seen in the fluxgate directions") +
             row + "\n";
    return table;
}

Verdict judgeCalibration(const FigureOfMerit& fom, const VerdictInputs& inputs) {
    Verdict verdict;
    if (!manoeuvresFound(fom)) {
        verdict.figuresOnly = true;
        return verdict;
    }
    auto& reasons = verdict.reasons;
    for (const std::string& m : fom.missing) {
        reasons.push_back(m + ": fly it");
    }
    for (const std::string& w : fom.weak) {
        reasons.push_back(w + " is weak: fly it again, as large as the others");
    }
    char text[320];
    // Written as a negated comparison so that a NaN sum fails as well.
    if (!(fom.after <= inputs.fomLimit)) {
        // Name the cells that take the largest share, so that the crew knows what to fly again.
        std::vector<std::pair<double, std::string>> worst;
        for (std::size_t h = 0; h < fomHeadings.size(); ++h) {
            for (std::size_t k = 0; k < 3; ++k) {
                const FomCell& cell = fom.cells[h][k];
                // A twelfth of the limit is a cell's even share, 0.125 nT for 1.5 nT. Twelve
                // finite cells that together exceed the limit must include at least one above it.
                if (std::isfinite(cell.after) && cell.after > inputs.fomLimit / 12) {
                    worst.emplace_back(cell.after,
                                       std::string(manoeuvreName(static_cast<ManoeuvreKind>(k))) +
                                           " on heading " + fomHeadings[h]);
                }
            }
        }
        std::sort(worst.begin(), worst.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        std::string names;
        // The list is sorted largest first, so of 0.4, 0.3, 0.2 and 0.15 nT the last goes unnamed.
        for (std::size_t i = 0; i < worst.size() && i < 3; ++i) {
            std::snprintf(text, sizeof text, "%s%s (%.3g nT)", i == 0 ? "" : ", ",
                          worst[i].second.c_str(), worst[i].first);
            names += text;
        }
        std::snprintf(text, sizeof text, "FOM %.3g nT above the limit of %g nT", fom.after,
                      inputs.fomLimit);
        reasons.push_back(std::string(text) + (names.empty() ? "" : ": largest " + names));
    }
    // An unknown pivot is NaN and gives no reason; one exactly at the limit passes.
    if (std::isfinite(inputs.smallestPivot) && inputs.smallestPivot < inputs.pivotLimit) {
        std::snprintf(text, sizeof text,
                      "smallest pivot %.3g below %g: the manoeuvres are too small, fly them "
                      "again larger",
                      inputs.smallestPivot, inputs.pivotLimit);
        reasons.push_back(text);
    }
    // Here the limit itself fails: a ratio of exactly 1 means no improvement. Unknown ratios are
    // skipped.
    if (std::isfinite(inputs.heldOutRatio) && !(inputs.heldOutRatio > inputs.heldOutLimit)) {
        std::snprintf(text, sizeof text,
                      "held-out improvement ratio %.3g: the fit does not hold on records it was "
                      "not fitted on",
                      inputs.heldOutRatio);
        reasons.push_back(text);
    }
    // Each failed test above adds a reason, so an empty list means that all passed. A new test
    // must add one too.
    verdict.acceptable = reasons.empty();
    return verdict;
}

// Pass the same inputs as to judgeCalibration: the limit printed here is read from them, not from
// the verdict.
std::string verdictLine(const FigureOfMerit& fom, const Verdict& verdict,
                        const VerdictInputs& inputs) {
    if (verdict.figuresOnly) {
        return {};
    }
    if (verdict.acceptable) {
        char text[160];
        std::snprintf(text, sizeof text, "verdict: acceptable (FOM %.3g nT, limit %g nT)\n",
                      fom.after, inputs.fomLimit);
        return text;
    }
    std::string line = "verdict: not acceptable: ";
    for (std::size_t i = 0; i < verdict.reasons.size(); ++i) {
        line += (i == 0 ? "" : "; ") + verdict.reasons[i];
    }
    return line + "\n";
}

} // namespace ventrix
