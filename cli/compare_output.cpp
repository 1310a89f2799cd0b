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

void addRow(std::string& table, const char* name, double a, double b) {
    char change[32] = "-";
    if (a != 0 && std::isfinite(a) && std::isfinite(b)) {
        std::snprintf(change, sizeof change, "%+.1f %%", 100 * (b - a) / std::fabs(a));
    }
    char row[200];
    std::snprintf(row, sizeof row, "%-22s %14.6f %14.6f %14.6f %10s\n", name, a, b, b - a, change);
    table += row;
}

} // namespace

std::string termsTable(const ComparedSet& a, const ComparedSet& b) {
    std::string table = "A: " + a.path + "\nB: " + b.path + "\n";
    char row[200];
    std::snprintf(row, sizeof row, "%-22s %14s %14s %14s %10s\n", "term (nT)", "A", "B", "B - A",
                  "change");
    table += row;
    addRow(table, "normalising field v", a.model.normalisingField, b.model.normalisingField);
    for (std::size_t i = 0; i < 16; ++i) {
        addRow(table, termNames[i], a.model.coefficients[i], b.model.coefficients[i]);
    }
    table += "soft and dynamic terms at each set's own v\n";
    return table;
}

std::string appliedTable(const ComparedSet& a, const ComparedSet& b, const std::string& survey,
                         const VerdictInputs& inputs) {
    std::string table = "\napplied to " + survey + " (band-passed, nT):\n";
    char row[240];
    std::snprintf(row, sizeof row, "%-4s %12s %12s %12s %9s %12s %12s\n", "set", "std before",
                  "std after", "p-p after", "IR", "FOM before", "FOM after");
    table += row;
    for (const ComparedSet* set : {&a, &b}) {
        std::snprintf(row, sizeof row, "%-4s %12.6g %12.6g %12.6g %9.4g %12.4f %12.4f\n",
                      set == &a ? "A" : "B", set->whole.before.standardDeviation,
                      set->whole.after.standardDeviation, set->whole.after.peakToPeak,
                      set->whole.improvementRatio, set->fom.before, set->fom.after);
        table += row;
    }
    for (const ComparedSet* set : {&a, &b}) {
        table += (set == &a ? "A " : "B ") + verdictLine(set->fom, set->verdict, inputs);
    }
    return table;
}

} // namespace ventrix
