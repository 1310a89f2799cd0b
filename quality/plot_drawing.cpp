#include "quality/plot_drawing.h"

#include "quality/plot_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <plplot/plplot.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ventrix {

namespace {

// Pixels (PNG) or points (SVG, PDF) of one panel.
constexpr int pageWidth = 1200;
constexpr int panelHeight = 330;
constexpr int maxColumns = 2;
// The tallest picture cairo's image surface makes; a taller PNG comes out empty.
constexpr long maxPngHeight = 32767;

// PLplot ends the process on an internal error; the handler removes the unfinished file first.
// One drawing at a time, as PLplot itself requires.
std::string unfinishedPlot;
int removeUnfinishedPlot(PLCHAR_VECTOR) {
    if (!unfinishedPlot.empty()) {
        ::unlink(unfinishedPlot.c_str());
    }
    return 1;
}

// Range of the finite values of both curves, widened a little; [0, 1] when there are none.
void valueRange(const LineCurves& curves, double& low, double& high) {
    low = INFINITY;
    high = -INFINITY;
    for (const auto* values : {&curves.before, &curves.after}) {
        for (const double v : *values) {
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    }
    if (!(low <= high)) {
        low = 0;
        high = 1;
    }
    const double margin = high > low ? 0.05 * (high - low) : 0.5;
    low -= margin;
    high += margin;
}

void drawCurve(const LineCurves& curves, const std::vector<double>& values) {
    for (std::size_t s = 0; s < curves.stretchStarts.size(); ++s) {
        const std::size_t first = curves.stretchStarts[s];
        const std::size_t last =
            s + 1 < curves.stretchStarts.size() ? curves.stretchStarts[s + 1] : values.size();
        if (last > first + 1) {
            plline(static_cast<PLINT>(last - first), curves.time.data() + first,
                   values.data() + first);
        }
    }
}

// Shades the stretches of the line's manoeuvres behind the curves, each named at its top.
void shadeManoeuvres(const FigureOfMerit* fom, std::size_t line, double start, double end,
                     double low, double high) {
    if (fom == nullptr) {
        return;
    }
    for (const ManoeuvreFigures& m : fom->manoeuvres) {
        if (m.line != line) {
            continue;
        }
        const int colour = 4 + static_cast<int>(m.kind);
        plcol0(colour);
        // Inside the panel's time range; a manoeuvre of one record still gets a visible band
        // of a tenth of a second.
        const double first = std::max(m.startSeconds, start);
        const double last = std::min(std::max(m.endSeconds, m.startSeconds + 0.1), end);
        if (!(last > first)) {
            continue;
        }
        PLFLT x[4] = {first, last, last, first};
        PLFLT y[4] = {low, low, high, high};
        plfill(4, x, y);
        plcol0(1);
        plschr(0, 0.6);
        plptex((first + last) / 2, high - 0.04 * (high - low), 1, 0, 0.5, manoeuvreName(m.kind));
        plschr(0, 0.9);
    }
}

void drawPanel(const LineFigures& figures, const LineCurves& curves, const FigureOfMerit* fom,
               std::size_t line) {
    pladv(0);
    plvpor(0.12, 0.97, 0.17, 0.8);
    double low, high;
    valueRange(curves, low, high);
    double start = curves.time.empty() ? 0 : curves.time.front();
    double end = curves.time.empty() ? 1 : curves.time.back();
    if (!(end > start)) {
        end = start + 1;
    }
    plwind(start, end, low, high);
    shadeManoeuvres(fom, line, start, end, low, high);
    plcol0(1);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    char title[160];
    if (std::isfinite(figures.heading.degrees)) {
        std::snprintf(title, sizeof title, "%s   heading %03.0f %s   IR %.4g", figures.name.c_str(),
                      figures.heading.degrees, figures.heading.nearest, figures.improvementRatio);
    } else {
        std::snprintf(title, sizeof title, "%s   IR %.4g", figures.name.c_str(),
                      figures.improvementRatio);
    }
    pllab("time (s)", "nT", title);
    plcol0(2);
    drawCurve(curves, curves.before);
    plmtex("t", 0.6, 0.0, 0.0, "before compensation");
    plcol0(3);
    plwidth(1.5);
    drawCurve(curves, curves.after);
    plmtex("t", 0.6, 1.0, 1.0, "after compensation");
    plwidth(1);
}

} // namespace

bool drawPlotFile(const QualityReport& report, const FigureOfMerit* fom, const std::string& path,
                  std::string& error) {
    const char* device = plotDevice(path);
    if (device == nullptr) {
        error = "cannot draw '" + path + "': the name must end in .png, .svg or .pdf";
        return false;
    }
    const std::size_t panels = std::max<std::size_t>(report.lines.size(), 1);
    const std::size_t columns = panels > 3 ? maxColumns : 1;
    const std::size_t rows = (panels + columns - 1) / columns;
    if (std::strcmp(device, "pngcairo") == 0 &&
        static_cast<long>(rows) * panelHeight > maxPngHeight) {
        error = "cannot draw '" + path + "': its " + std::to_string(panels) +
                " survey lines need a picture taller than a PNG can be (at most " +
                std::to_string(maxPngHeight / panelHeight * maxColumns) +
                " lines); name a .svg or .pdf file instead";
        return false;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the permissions any new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);

    unfinishedPlot = temporary;
    plsexit(removeUnfinishedPlot);
    PLINT stream = 0;
    plmkstrm(&stream);
    plsdev(device);
    plsfnam(temporary.c_str());
    plspage(0, 0, pageWidth, static_cast<PLINT>(panelHeight * rows), 0, 0);
    plscol0(0, 255, 255, 255); // background
    plscol0(1, 0, 0, 0);       // frames and words
    plscol0(2, 200, 60, 40);   // before compensation
    plscol0(3, 20, 70, 200);   // after compensation
    plscol0(4, 255, 236, 179); // pitch stretches
    plscol0(5, 200, 235, 200); // roll stretches
    plscol0(6, 210, 225, 250); // yaw stretches
    plinit();
    plssub(static_cast<PLINT>(columns), static_cast<PLINT>(rows));
    plschr(0, 0.9);
    if (report.lines.empty()) {
        drawPanel(LineFigures{"no survey line", 0, 0, {}, {}, NAN, {}}, LineCurves{}, nullptr, 0);
    }
    for (std::size_t i = 0; i < report.lines.size(); ++i) {
        drawPanel(report.lines[i], report.curves[i], fom, i);
    }
    plend1();
    unfinishedPlot.clear();

    struct stat info {};
    if (::stat(temporary.c_str(), &info) != 0 || info.st_size == 0) {
        ::unlink(temporary.c_str());
        error = "cannot write '" + path + "': the plot came out empty";
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        error = "cannot write '" + path + "': " + std::strerror(code);
        return false;
    }
    return true;
}

} // namespace ventrix
