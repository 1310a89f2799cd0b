#include "quality/plot_drawing.h"

#include "quality/plot_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <plplot/plplot.h>
#include <plplot/plplotP.h>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

namespace {

// Pixels (PNG) or points (SVG, PDF) of one panel.
constexpr int pageWidth = 1200;
constexpr int panelHeight = 330;
constexpr int maxColumns = 2;
// The tallest picture cairo's image surface makes; a taller PNG comes out empty.
constexpr long maxPngHeight = 32767;

// The stdio stream PLplot's cairo drivers write to, passing each piece to the sink. A refused
// piece makes the stream fail, which cairo sees and stops at; the first refusal is kept.
// PLplot closes the stream itself at the end of the drawing (the cookie notes it). Should PLplot
// end the process on an internal error, nothing is in place: the sink is a staged file.
class PlotStream {
public:
    explicit PlotStream(PlotSink& sink) : m_sink(sink) {}
    ~PlotStream() {
        if (m_file != nullptr && !m_closed) {
            std::fclose(m_file);
        }
    }
    PlotStream(const PlotStream&) = delete;
    PlotStream& operator=(const PlotStream&) = delete;

    bool open(std::string& error) {
        cookie_io_functions_t io{};
        io.write = &PlotStream::writePiece;
        io.close = &PlotStream::closed;
        m_file = ::fopencookie(this, "w", io);
        if (m_file == nullptr) {
            error = std::string("cannot draw the plot: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::FILE* file() const { return m_file; }

    // After the drawing: flushes and closes the stream if PLplot did not; false with the first
    // refusal, or with an empty drawing.
    bool finish(const std::string& path, std::string& error) {
        if (!m_closed && std::fclose(m_file) != 0 && m_failure.empty()) {
            m_failure = "cannot write '" + path + "': " + std::strerror(errno);
        }
        m_closed = true;
        if (m_failure.empty() && m_bytes == 0) {
            m_failure = "cannot write '" + path + "': the plot came out empty";
        }
        error = m_failure;
        return m_failure.empty();
    }

private:
    static ssize_t writePiece(void* cookie, const char* bytes, std::size_t size) {
        auto* self = static_cast<PlotStream*>(cookie);
        if (!self->m_failure.empty()) {
            errno = EIO;
            return -1;
        }
        if (!self->m_sink.write(std::string_view(bytes, size), self->m_failure)) {
            if (self->m_failure.empty()) {
                self->m_failure = "cannot write the plot";
            }
            errno = EIO;
            return -1;
        }
        self->m_bytes += size;
        return static_cast<ssize_t>(size);
    }
    static int closed(void* cookie) {
        static_cast<PlotStream*>(cookie)->m_closed = true;
        return 0;
    }

    PlotSink& m_sink;
    std::FILE* m_file = nullptr;
    bool m_closed = false;
    std::size_t m_bytes = 0;
    std::string m_failure;
};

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

// The Debian package that holds PLplot's cairo drivers; libplplot17 only suggests it.
constexpr const char* cairoDriverPackage = "plplot-driver-cairo";

// Whether PLplot has the driver `device` in its driver folder. PLplot asks on the terminal for
// another device when the one named is missing, and ends the process when the folder holds no
// driver at all, so both are refused here, before PLplot is started, with `error` saying what to
// install.
bool deviceInstalled(const char* device, const std::string& path, std::string& error) {
    const char* folder = plGetDrvDir();
    bool anyDriver = false;
    if (DIR* dir = ::opendir(folder); dir != nullptr) {
        constexpr std::string_view described = ".driver_info";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            anyDriver = anyDriver || (name.size() > described.size() && name.ends_with(described));
        }
        ::closedir(dir);
    }
    if (anyDriver) {
        // Far more than PLplot's drivers offer; PLplot fills at most this many.
        std::vector<const char*> menu(256), names(256);
        const char** menuAt = menu.data();
        const char** namesAt = names.data();
        int count = static_cast<int>(names.size());
        plgDevs(&menuAt, &namesAt, &count);
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(namesAt[i], device) == 0) {
                return true;
            }
        }
    }
    error = "cannot draw '" + path + "': PLplot has no " + device + " driver (looked in " + folder +
            "); install the Debian package " + cairoDriverPackage;
    return false;
}

} // namespace

bool drawPlotFile(const QualityReport& report, const FigureOfMerit* fom, const std::string& path,
                  PlotSink& sink, std::string& error) {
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
    if (!deviceInstalled(device, path, error)) {
        return false;
    }
    PlotStream stream{sink};
    if (!stream.open(error)) {
        return false;
    }
    PLINT plStream = 0;
    plmkstrm(&plStream);
    plsdev(device);
    plsfile(stream.file());
    plspage(0, 0, pageWidth, static_cast<PLINT>(panelHeight * rows), 0, 0);
    plscol0(0, 255, 255, 255); // background
    plscol0(1, 0, 0, 0);       // frames and words
    plscol0(2, 200, 60, 40);   // before compensation
    plscol0(3, 20, 70, 200);   // after compensation
    plscol0(4, 255, 236, 179); // pitch stretches
    plscol0(5, 200, 235, 200); // roll stretches
    plscol0(6, 210, 225, 250); // yaw stretches
    plscol0(7, 235, 210, 235); // combined stretches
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
    return stream.finish(path, error);
}

} // namespace ventrix
