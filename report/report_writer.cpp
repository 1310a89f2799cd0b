/*
 * Formats a finalised run as plain text in run.report, replacing whatever was there. Values go
 * through appendf, which measures a piece before writing it, so no line has a fixed maximum
 * length. The coefficients appear twice: first as a bare numeric block, then as factors inside a
 * correction formula with named channels. The order of c[0] to c[15] must therefore stay the same
 * in both places.
 */
#include "report/report_writer.h"

#include <cstdarg>
#include <cstdio>

namespace ventrix {

namespace {

// Appends printf-formatted text at the end of `out`.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up `args`, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative length means a formatting error; like empty text, it leaves `out` unchanged.
    if (length > 0) {
        const std::size_t end = out.size();
        // vsnprintf also writes a terminating zero, so one extra byte is made and then cut. With
        // 10 characters present and 5 to add, the size goes to 16, then 15.
        out.resize(end + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + end, static_cast<std::size_t>(length) + 1, format, again);
        out.resize(end + static_cast<std::size_t>(length));
    }
    va_end(again);
}

} // namespace

void writeReport(RunState& run) {
    std::string& out = run.report;
    out.clear();
    const Coefficients& c = run.reportCoefficients;
    const double v = run.normalisingField;
    const RunTotals& means = run.totals; // the sums are means once the run is finalised
    const RunSettings& s = run.settings;

    appendf(out, "  %.4f \r\n", v);
    // The space flag keeps a blank where a minus would stand, so columns align across signs.
    appendf(out, "% .4f % .4f % .5f\r\n\r\n", c[0], c[1], c[2]);
    // The model has no x*x and no dx*x term; their places print as zeros.
    appendf(out, " 0\r\n");
    appendf(out, "% .6f  % .6f  \r\n", c[3], c[4]);
    appendf(out, "% .6f  % .6f  % .6f  \r\n\r\n", c[5], c[6], c[7]);
    // Rows are dx, dy, dz and columns x, y, z, so c[12] belongs to dy*z.
    appendf(out, " % 12.7f   % 12.7f  % 12.7f  \r\n", 0.0, c[8], c[9]);
    appendf(out, " % 12.7f   % 12.7f  % 12.7f  \r\n", c[10], c[11], c[12]);
    appendf(out, " % 12.7f   % 12.7f  % 12.7f  \r\n", c[13], c[14], c[15]);

    // dataRange prints one above the stored level: 0 shows as 1.
    appendf(out, "\r\nInput:    %s\r\n      coordinatRange %d (%s)  dataRange %d\r\n",
            s.surveyName().c_str(), static_cast<int>(s.coordinateMode), run.values.modeName,
            static_cast<int>(s.outputLevel) + 1);
    for (std::size_t i = 0; i < run.lines.lineEntryCount(); ++i) {
        appendf(out, "   %s  (%lld)\r\n", run.lines.entries[i].text.data(),
                static_cast<long long>(run.lines.linesUnder(i, run.totals.lineCounter)));
    }
    appendf(out, "Width of coordinates and data filters:   %d %d\r\n", s.coordinateWidth,
            s.dataWidth);
    // %.4g keeps tiny pivots visible: 0.000001234 prints as 1.234e-06, not 0.0000.
    appendf(out, "Gaus:   %d %.4g %.4g\r\n", run.diagnostics.remaining,
            run.diagnostics.pivotProduct, run.diagnostics.smallestPivot);
    appendf(out, "Average:    altitude %.1f   longitude %.5f  latitude %.5f\r\n", means.sumAltitude,
            means.sumLongitude, means.sumLatitude);
    if (hasAltitudeColumn(s.coordinateMode)) {
        // Shares its line with the field averages that follow.
        appendf(out, "          dMAG/dALT %.5f ", run.altitudeGradient);
    }
    appendf(out, "  Mag %.4f   ferozond %.4f\r\n", means.sumMag, means.sumFluxMagnitude);

    appendf(out, "  @x=NormfX;  @y=NormfY; @z=NormfZ;\r\n");
    appendf(out, "  @dx=difNormfX; @dy=difNormfY; @dz=difNormfZ;\r\n");
    appendf(out, "  @hard=@x*% .4f + @y*% .4f + @z*% .4f;\r\n", c[0], c[1], c[2]);
    appendf(out, "  @soft=@x*@x*0\r\n");
    // The plus signs are fixed text, so a negative factor reads "+@x*@y*-0.00120".
    appendf(out, "       +@x*@y*%.5f+@y*@y*%.5f\r\n", c[3], c[4]);
    appendf(out, "       +@z*@x*%.5f+@z*@y*%.5f+@z*@z*%.5f;\r\n", c[5], c[6], c[7]);
    appendf(out, "  @dinamic=     @dx*@y*%.4f + @dx*@z*%.4f\r\n", c[8], c[9]);
    appendf(out, "       +@dy*@x*%.4f + @dy*@y*%.4f + @dy*@z*%.4f\r\n", c[10], c[11], c[12]);
    appendf(out, "       +@dz*@x*%.4f + @dz*@y*%.4f + @dz*@z*%.4f;\r\n", c[13], c[14], c[15]);
    appendf(out, "  magCr= mag-@hard-(@soft+@dinamic)*mag/%.3f;\r\n", v);
}

} // namespace ventrix
