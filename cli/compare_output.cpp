/*
 * Lays out two compared sets as fixed-width text and returns strings, leaving the writing to the
 * caller. The first table takes the normalising field and the sixteen terms through one row
 * formatter, which shows '-' for what cannot be computed. The second shows the figures and
 * verdicts that applying the sets to a survey fills in, so it has meaning only after that step.
 * Headings and rows have separate format strings whose column widths must change together.
 */
#include "cli/compare_output.h"

#include <cmath>
#include <cstdio>

namespace ventrix {

namespace {

// The model's terms by name, in its order.
constexpr const char* termNames[16] = {
    "hard x",       "hard y",       "hard z",       "soft x*y",     "soft y*y",     "soft z*x",
    "soft z*y",     "soft z*z",     "dynamic dx*y", "dynamic dx*z", "dynamic dy*x", "dynamic dy*y",
    "dynamic dy*z", "dynamic dz*x", "dynamic dz*y", "dynamic dz*z"};

// `seA` and `seB` are the terms' standard errors, not-a-number when not known.
void addRow(std::string& table, const char* name, double a, double b, double seA, double seB) {
    // Stays '-' when A is zero or either value is not finite. Dividing by |A| keeps the sign of B
    // - A: from -10 to -8 gives +20.0 %, a rise, although A is negative.
    char change[32] = "-";
    if (a != 0 && std::isfinite(a) && std::isfinite(b)) {
        std::snprintf(change, sizeof change, "%+.1f %%", 100 * (b - a) / std::fabs(a));
    }
    char error[32] = "-";
    const char* significant = "-";
    // One unknown error makes the whole root not-a-number, so both columns stay '-'. With errors 3
    // and 4 the root is 5 and the limit 2 * 5 = 10: a change of exactly 10 is "no", 10.5 is "yes".
    if (const double se = std::sqrt(seA * seA + seB * seB); std::isfinite(se)) {
        std::snprintf(error, sizeof error, "%.6f", se);
        significant = std::fabs(b - a) > significantErrors * se ? "yes" : "no";
    }
    char row[240];
    std::snprintf(row, sizeof row, "%-22s %14.6f %14.6f %14.6f %12s %11s %10s\n", name, a, b, b - a,
                  error, significant, change);
    table += row;
}

} // namespace

std::string termsTable(const ComparedSet& a, const ComparedSet& b) {
    std::string table = "A: " + a.path + "\nB: " + b.path + "\n";
    char row[200];
    std::snprintf(row, sizeof row, "%-22s %14s %14s %14s %12s %11s %10s\n", "term (nT)", "A", "B",
                  "B - A", "se(B - A)", "significant", "change");
    table += row;
    // The standard errors cover the sixteen terms but not the normalising field, so not-a-number
    // is passed and this row claims no significance.
    addRow(table, "normalising field v", a.model.normalisingField, b.model.normalisingField, NAN,
           NAN);
    // One index serves the names, coefficients and standard errors, so termNames must keep the
    // model's order.
    for (std::size_t i = 0; i < 16; ++i) {
        addRow(table, termNames[i], a.model.coefficients[i], b.model.coefficients[i],
               a.standardErrors[i], b.standardErrors[i]);
    }
    table += "soft and dynamic terms at each set's own v\n"
             "se(B - A) = sqrt(seA^2 + seB^2), from each report's standard errors\n"
             "significant: |B - A| > 2 se(B - A), more than two calibrations of one aircraft "
             "differ by (1 in 20)";
    // The third term, hard z, stands for the whole set: if its error is finite, the report counts
    // as giving standard errors.
    const bool known[2] = {std::isfinite(a.standardErrors[2]), std::isfinite(b.standardErrors[2])};
    if (!known[0] || !known[1]) {
        // The pieces join into "A gives", "B gives" or "A and B give", according to which report
        // lacks them.
        table += std::string("\n'-': ") + (known[0] ? "" : "A") +
                 (known[0] || known[1] ? "" : " and ") + (known[1] ? "" : "B") +
                 (known[0] || known[1] ? " gives" : " give") +
                 " no standard errors, so a change cannot be told from noise (the JSON of\n"
                 "'ventrix compute --json' with its held-out check gives them)";
    }
    return table + "\n";
}

std::string appliedTable(const ComparedSet& a, const ComparedSet& b, const std::string& survey,
                         const VerdictInputs& inputs) {
    std::string table = "\napplied to " + survey + " (band-passed, nT):\n";
    char row[240];
    std::snprintf(row, sizeof row, "%-4s %12s %12s %12s %9s %12s %12s\n", "set", "std before",
                  "std after", "p-p after", "IR", "FOM before", "FOM after");
    table += row;
    // Walks over pointers, so the sets are not copied and the address tells which label to print.
    for (const ComparedSet* set : {&a, &b}) {
        std::snprintf(row, sizeof row, "%-4s %12.6g %12.6g %12.6g %9.4g %12.4f %12.4f\n",
                      set == &a ? "A" : "B", set->whole.before.standardDeviation,
                      set->whole.after.standardDeviation, set->whole.after.peakToPeak,
                      set->whole.improvementRatio, set->fom.before, set->fom.after);
        table += row;
    }
    for (const ComparedSet* set : {&a, &b}) {
        // `inputs` holds the limits common to both sets; each verdict was already formed with the
        // pivot and held-out ratio of its own report.
        table += (set == &a ? "A " : "B ") + verdictLine(set->fom, set->verdict, inputs);
    }
    return table;
}

} // namespace ventrix
