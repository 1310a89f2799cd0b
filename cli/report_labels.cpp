/*
 * Renders a run's numbers as a table of text lines. labelledReport walks the run in the report's
 * order and hands each number with its format to Labels::add, which appends one finished line to a
 * single string, so the order of the calls is the order of the output. Unlike the JSON document,
 * it prints the coefficients whether or not they were solved.
 */
#include "cli/report_labels.h"

#include "quality/verdict.h"

#include <cstdarg>
#include <cstdio>

namespace ventrix {

namespace {

class Labels {
public:
    // One line: `name`, then the value printed with the report's own `format`, then `unit`.
    [[gnu::format(printf, 4, 5)]] void add(const char* name, const char* unit, const char* format,
                                           ...) {
        char value[128];
        va_list args;
        va_start(args, format);
        std::vsnprintf(value, sizeof value, format, args);
        va_end(args);
        const char* trimmed = value;
        // Formats such as '% 12.7f' pad with blanks, which are dropped before %16s aligns the
        // value again: 0.0 arrives as '   0.0000000' and goes on as '0.0000000'.
        while (*trimmed == ' ') {
            ++trimmed;
        }
        // A name longer than 38 characters pushes the value to the right and is not cut, but the
        // whole line is cut at 319 characters, CR LF included, so name, value and unit together
        // must stay below that.
        char line[320];
        std::snprintf(line, sizeof line, "%-38s %16s%s%s\r\n", name, trimmed, *unit ? "  " : "",
                      unit);
        m_text += line;
    }
    std::string& text() { return m_text; }

private:
    std::string m_text;
};

} // namespace

std::string labelledReport(const RunState& run) {
    const Coefficients& c = run.reportCoefficients;
    const RunTotals& means = run.totals;
    const RunSettings& s = run.settings;
    Labels l;
    // An assignment, which would wipe lines added earlier, so it has to come before the first add.
    l.text() = "The report's numbers, in order, with their terms and units:\r\n";
    l.add("normalising field v", "nT", "%.4f", run.normalisingField);
    static const char* const hard[] = {"hard x", "hard y", "hard z"};
    for (std::size_t i = 0; i < 3; ++i) {
        l.add(hard[i], "nT", i < 2 ? "% .4f" : "% .5f", c[i]);
    }
    l.add("soft x*x (not in the model)", "nT", "0");
    static const char* const soft[] = {"soft x*y", "soft y*y", "soft z*x", "soft z*y", "soft z*z"};
    // The x*x term has no place in c, so the five soft terms are c[3] to c[7]; the eight dynamic
    // ones further down are c[8] to c[15].
    for (std::size_t i = 0; i < 5; ++i) {
        l.add(soft[i], "nT at v", "% .6f", c[3 + i]);
    }
    l.add("dynamic dx*x (not in the model)", "nT", "% 12.7f", 0.0);
    static const char* const dynamic[] = {"dynamic dx*y", "dynamic dx*z", "dynamic dy*x",
                                          "dynamic dy*y", "dynamic dy*z", "dynamic dz*x",
                                          "dynamic dz*y", "dynamic dz*z"};
    for (std::size_t i = 0; i < 8; ++i) {
        l.add(dynamic[i], "nT at v", "% 12.7f", c[8 + i]);
    }
    // The unit column also carries words that are no unit: here the mode's name, further down a
    // hint on what the value should be.
    l.add("input mode (coordinatRange)", run.values.modeName, "%d",
          static_cast<int>(s.coordinateMode));
    l.add("output level + 1 (dataRange)", "", "%d", static_cast<int>(s.outputLevel) + 1);
    for (std::size_t i = 0; i < run.lines.lineEntryCount(); ++i) {
        const std::string name = std::string(run.lines.entries[i].text.data()) + ": text lines";
        l.add(name.c_str(), "lines", "%lld",
              static_cast<long long>(run.lines.linesUnder(i, run.totals.lineCounter)));
    }
    l.add("width of the coordinate filter", "records", "%d", s.coordinateWidth);
    l.add("width of the data filter", "taps", "%d", s.dataWidth);
    l.add("Gaus: unknowns left unsolved", "(must be 0)", "%d", run.diagnostics.remaining);
    l.add("Gaus: product of the pivots", "", "%.4g", run.diagnostics.pivotProduct);
    // Built from pivotThreshold, so that the printed limits follow the constant when it changes.
    char pivotUnit[64];
    std::snprintf(pivotUnit, sizeof pivotUnit, "(%.0e at least, well above %.0e the aim)",
                  pivotThreshold, pivotThreshold * 10);
    l.add("Gaus: smallest pivot", pivotUnit, "%.4g", run.diagnostics.smallestPivot);
    l.add("average altitude", "altitude units (m)", "%.1f", means.sumAltitude);
    l.add("average longitude", "degrees", "%.5f", means.sumLongitude);
    l.add("average latitude", "degrees", "%.5f", means.sumLatitude);
    if (hasAltitudeColumn(s.coordinateMode)) {
        l.add("altitude gradient dMAG/dALT", "nT per altitude unit", "%.5f", run.altitudeGradient);
    }
    l.add("average total field (Mag)", "nT", "%.4f", means.sumMag);
    l.add("average fluxgate magnitude (ferozond)", "nT", "%.4f", means.sumFluxMagnitude);
    return l.text();
}

} // namespace ventrix
