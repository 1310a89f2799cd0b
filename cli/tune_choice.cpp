/*
 * Picks the row to recommend from rows ranked best first. chooseTuneRow walks down the ranking,
 * using tuneMargin to ask whether the best row's lead is real and tuneComplexity to prefer simpler
 * settings; its margins all measure row 0 against another.
 */
#include "cli/tune_choice.h"

#include <cmath>

namespace ventrix {

int tuneComplexity(const TuneRow& row) {
    if (row.readme && row.ridge == 0 && !row.fieldScaled) {
        return 0;
    }
    return 1 + (row.ridge > 0 ? 1 : 0) + (row.fieldScaled ? 1 : 0);
}

TuneMargin tuneMargin(const std::vector<TuneRow>& rows, std::size_t row, std::size_t other) {
    TuneMargin m;
    if (other >= rows.size() || row >= rows.size()) {
        return m;
    }
    m.other = other;
    const double mine = tuneScore(rows[row]);
    const double theirs = tuneScore(rows[other]);
    m.difference = theirs - mine;
    // Scores of 0.10 against 0.125 give a difference of 0.025, which is 20 percent.
    m.percent = 100 * m.difference / theirs;
    m.gain = partGain(rows[other].partScores, rows[row].partScores);
    m.real = gainIsReal(m.gain);
    return m;
}

TuneChoice chooseTuneRow(const std::vector<TuneRow>& rows) {
    TuneChoice choice;
    if (rows.empty() || !std::isfinite(tuneScore(rows.front()))) {
        return choice;
    }
    choice.found = true;
    const TuneRow& best = rows.front();
    int leastComplex = tuneComplexity(best);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const TuneRow& r = rows[i];
        // Rows that differ from the best in takesGradient are not comparable candidates.
        if (!std::isfinite(tuneScore(r)) || r.takesGradient != best.takesGradient) {
            continue;
        }
        if (choice.bestOverNext.other == TuneMargin::none) {
            choice.bestOverNext = tuneMargin(rows, 0, i);
        }
        const int complexity = tuneComplexity(r);
        // Strictly less, so the better ranked of equals stays: complexities 3, 2, 2 without real
        // gains recommend the second row.
        if (complexity < leastComplex && !tuneMargin(rows, 0, i).real) {
            leastComplex = complexity;
            choice.recommended = i;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].readme && rows[i].ridge == 0 && std::isfinite(tuneScore(rows[i]))) {
            choice.bestOverReadme = tuneMargin(rows, 0, i);
        }
    }
    if (choice.recommended != 0) {
        choice.bestOverChosen = tuneMargin(rows, 0, choice.recommended);
    }
    return choice;
}

} // namespace ventrix
