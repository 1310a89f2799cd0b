#include "quality/plot_drawing.h"

#include "quality/plot_labels.h"
#include "quality/plot_stream.h"

#include <algorithm>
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

// The page in pixels (PNG) or points (SVG, PDF): its width, the title block (a margin and a
// line for each title line, then the colour key) and the cell of one survey line.
constexpr int pageWidth = 1200;
constexpr int titleMargin = 14;
constexpr int titleLineHeight = 21;
constexpr int keyHeight = 34;
constexpr int maxColumns = 2;
// The cell from its top: the line's title, two rows of manoeuvre names, the panel before
// compensation, a gap, the panel after, then the time axis's numbers and name.
constexpr int cellTitle = 30;
constexpr int labelRowHeight = 15;
constexpr int labelRows = 2;
constexpr int panelHeight = 130;
constexpr int panelGap = 10;
constexpr int cellFoot = 48;
constexpr int cellHeight =
    cellTitle + labelRows * labelRowHeight + 2 * panelHeight + panelGap + cellFoot;
// Pixels left of a panel for its numbers and name, and right of it.
constexpr int leftMargin = 84;
constexpr int rightMargin = 22;
// The tallest picture cairo's image surface makes; a taller PNG comes out empty.
constexpr long maxPngHeight = 32767;
// Character heights in pixels: PLplot's own grows with the page, which grows with the lines.
constexpr double textPixels = 12;
constexpr double namePixels = 10;
constexpr double titlePixels = 15;
// Width of a character as a share of the character height PLplot reports.
constexpr double charWidthShare = 0.7;

// Colour map 0, set up in drawPlotFile.
enum Colour : PLINT {
    Background = 0,
    Ink = 1,
    Before = 2,
    After = 3,
    FirstShade = 4, // pitch, roll, yaw, combined in the order of ManoeuvreKind
};

// The page's pixels, so that every place is given in them, from the top.
struct Page {
    double width = pageWidth;
    double height = 0;
    // Sets the viewport to the box of pixels [left, right] x [top, bottom].
    void viewport(double left, double right, double top, double bottom) const {
        plvpor(left / width, right / width, 1 - bottom / height, 1 - top / height);
    }
};

// Sets the character height to `pixels` of the page.
void textHeight(double pixels) {
    PLFLT left, right, bottom, top;
    plgspa(&left, &right, &bottom, &top);
    plschr(pixels * (right - left) / pageWidth, 1);
}

// Millimetres of the current viewport across, for measuring text against it.
double viewportMillimetres() {
    PLFLT pageLeft, pageRight, pageBottom, pageTop, left, right, bottom, top;
    plgspa(&pageLeft, &pageRight, &pageBottom, &pageTop);
    plgvpd(&left, &right, &bottom, &top);
    return (right - left) * (pageRight - pageLeft);
}

// Millimetres `text` takes at the current character height: PLplot does not tell a string's
// width, so an upper bound from the font's widest common letters is taken.
double textMillimetres(const std::string& text) {
    PLFLT defaultHeight, height;
    plgchr(&defaultHeight, &height);
    return static_cast<double>(text.size()) * charWidthShare * height;
}

// `text` cut with "..." where it is wider than `millimetres` at the current character height.
std::string fitted(const std::string& text, double millimetres) {
    if (textMillimetres(text) <= millimetres) {
        return text;
    }
    std::string cut = text;
    while (!cut.empty() && textMillimetres(cut + "...") > millimetres) {
        cut.pop_back();
    }
    return cut + "...";
}

// Range of the finite values of `values`, widened a little; [-1, 1] when there are none.
void valueRange(const std::vector<double>& values, double& low, double& high) {
    low = INFINITY;
    high = -INFINITY;
    for (const double v : values) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    if (!(low <= high)) {
        low = -1;
        high = 1;
    }
    const double margin = high > low ? 0.06 * (high - low) : 0.5;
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

// A manoeuvre's stretch inside the panel's time range [start, end]; one of a single record
// still gets a visible tenth of a second. False when it lies outside.
bool stretchInView(const ManoeuvreFigures& m, double start, double end, double& first,
                   double& last) {
    first = std::max(m.startSeconds, start);
    last = std::min(std::max(m.endSeconds, m.startSeconds + 0.1), end);
    return last > first;
}

// Shades the stretches of the line's manoeuvres over the panel's value range.
void shadeManoeuvres(const FigureOfMerit* fom, std::size_t line, double start, double end,
                     double low, double high) {
    if (fom == nullptr) {
        return;
    }
    for (const ManoeuvreFigures& m : fom->manoeuvres) {
        double first, last;
        if (m.line != line || !stretchInView(m, start, end, first, last)) {
            continue;
        }
        plcol0(FirstShade + static_cast<int>(m.kind));
        PLFLT x[4] = {first, last, last, first};
        PLFLT y[4] = {low, low, high, high};
        plfill(4, x, y);
    }
}

// Names the line's manoeuvres in the strip above the panels (the current viewport), placed by
// placeLabels so that no name is cut or lies on another.
void nameManoeuvres(const FigureOfMerit* fom, std::size_t line, double start, double end) {
    if (fom == nullptr) {
        return;
    }
    plwind(start, end, 0, labelRows);
    textHeight(namePixels);
    const double perMillimetre = (end - start) / viewportMillimetres();
    std::vector<const ManoeuvreFigures*> shown;
    std::vector<LabelWish> wishes;
    for (const ManoeuvreFigures& m : fom->manoeuvres) {
        double first, last;
        if (m.line == line && stretchInView(m, start, end, first, last)) {
            const char* name = manoeuvreName(m.kind);
            const char initial[2] = {name[0], '\0'};
            shown.push_back(&m);
            wishes.push_back({first, last, textMillimetres(name) * perMillimetre,
                              textMillimetres(initial) * perMillimetre});
        }
    }
    const std::vector<LabelPlace> places =
        placeLabels(wishes, start, end, labelRows, 1.5 * perMillimetre);
    plcol0(Ink);
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (!places[i].placed) {
            continue;
        }
        const std::string name = manoeuvreName(shown[i]->kind);
        plptex(places[i].left, places[i].row + 0.3, 1, 0, 0,
               places[i].shortForm ? name.substr(0, 1).c_str() : name.c_str());
    }
    textHeight(textPixels);
}

// One panel of a line's cell: the shades, the frame with its numbers, the curve and the name of
// what it shows at its left, in the curve's colour.
void drawPanel(const LineCurves& curves, const std::vector<double>& values,
               const FigureOfMerit* fom, std::size_t line, double start, double end,
               bool timeNumbers, Colour colour, const char* name) {
    double low, high;
    valueRange(values, low, high);
    plwind(start, end, low, high);
    shadeManoeuvres(fom, line, start, end, low, high);
    plcol0(Ink);
    plbox(timeNumbers ? "bcnst" : "bcst", 0, 0, "bcnstv", 0, 0);
    plcol0(colour);
    plmtex("l", 5.6, 0.5, 0.5, name);
    plwidth(colour == After ? 1.4 : 1.1);
    drawCurve(curves, values);
    plwidth(1);
}

// The cell of one survey line, its top left corner at (left, top) pixels.
void drawCell(const Page& page, double left, double width, double top, const LineFigures& figures,
              const LineCurves& curves, const FigureOfMerit* fom, std::size_t line) {
    const double panelLeft = left + leftMargin;
    const double panelRight = left + width - rightMargin;
    double start = curves.time.empty() ? 0 : curves.time.front();
    double end = curves.time.empty() ? 1 : curves.time.back();
    if (!(end > start)) {
        end = start + 1;
    }
    std::string title = figures.name;
    if (const std::string heading = headingText(figures.heading.degrees, figures.heading.nearest);
        !heading.empty()) {
        title += "   heading " + heading;
    }
    char ratio[40];
    std::snprintf(ratio, sizeof ratio, "   IR %.4g", figures.improvementRatio);
    title += ratio;

    double y = top + cellTitle;
    page.viewport(panelLeft, panelRight, y, y + labelRows * labelRowHeight);
    plcol0(Ink);
    plmtex("t", 0.9, 0.5, 0.5, fitted(title, viewportMillimetres()).c_str());
    nameManoeuvres(fom, line, start, end);
    y += labelRows * labelRowHeight;
    page.viewport(panelLeft, panelRight, y, y + panelHeight);
    drawPanel(curves, curves.before, fom, line, start, end, false, Before, "before (nT)");
    y += panelHeight + panelGap;
    page.viewport(panelLeft, panelRight, y, y + panelHeight);
    drawPanel(curves, curves.after, fom, line, start, end, true, After, "after (nT)");
    plcol0(Ink);
    plmtex("b", 3.3, 0.5, 0.5, "time (s)");
}

// The colour key at the foot of the title block: the two curves and the four shades.
void drawKey(const Page& page, double top) {
    page.viewport(leftMargin, pageWidth - rightMargin, top + keyHeight / 3, top + keyHeight);
    plwind(0, 1, 0, 1);
    const double perMillimetre = 1 / viewportMillimetres();
    double x = 0;
    const auto entry = [&](PLINT colour, bool line, const char* name) {
        const double mark = 6 * perMillimetre;
        plcol0(colour);
        if (line) {
            plwidth(2);
            const PLFLT xs[2] = {x, x + mark};
            const PLFLT ys[2] = {0.5, 0.5};
            plline(2, xs, ys);
            plwidth(1);
        } else {
            PLFLT xs[4] = {x, x + mark, x + mark, x};
            PLFLT ys[4] = {0.2, 0.2, 0.8, 0.8};
            plfill(4, xs, ys);
        }
        plcol0(Ink);
        plptex(x + mark + perMillimetre, 0.5, 1, 0, 0, name);
        x += mark + (textMillimetres(name) + 6) * perMillimetre;
    };
    textHeight(namePixels);
    entry(Before, true, "before compensation");
    entry(After, true, "after compensation (own scale)");
    for (const ManoeuvreKind kind :
         {ManoeuvreKind::Pitch, ManoeuvreKind::Roll, ManoeuvreKind::Yaw, ManoeuvreKind::Combined}) {
        entry(FirstShade + static_cast<int>(kind), false, manoeuvreName(kind));
    }
    textHeight(textPixels);
}

// One line of the title block as drawn, and its character height in pixels.
struct TitleRow {
    std::string text;
    double pixels = textPixels;
};

// The title's lines wrapped to the page's width, each in at most three rows; the first, the
// survey's, larger.
std::vector<TitleRow> titleRows(const PlotTitle& title) {
    constexpr std::size_t mostRows = 3;
    std::vector<TitleRow> rows;
    for (std::size_t i = 0; i < title.lines.size(); ++i) {
        const double pixels = i == 0 ? titlePixels : textPixels;
        const auto width = static_cast<std::size_t>((pageWidth - leftMargin - rightMargin) /
                                                    (charWidthShare * pixels));
        for (std::string& row : wrapText(title.lines[i], width, mostRows)) {
            rows.push_back({std::move(row), pixels});
        }
    }
    return rows;
}

void drawTitle(const Page& page, const std::vector<TitleRow>& rows) {
    const double height = titleLineHeight * static_cast<double>(rows.size());
    page.viewport(leftMargin, pageWidth - rightMargin, titleMargin, titleMargin + height);
    plwind(0, 1, 0, 1);
    plcol0(Ink);
    const double millimetres = viewportMillimetres();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        textHeight(rows[i].pixels);
        const double y = 1 - (static_cast<double>(i) + 0.7) / static_cast<double>(rows.size());
        plptex(0, y, 1, 0, 0, fitted(rows[i].text, millimetres).c_str());
    }
    textHeight(textPixels);
    drawKey(page, titleMargin + height);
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

bool drawPlotFile(const QualityReport& report, const FigureOfMerit* fom, const PlotTitle& title,
                  const std::string& path, PlotSink& sink, std::string& error) {
    const char* device = plotDevice(path);
    if (device == nullptr) {
        error = "cannot draw '" + path + "': the name must end in .png, .svg or .pdf";
        return false;
    }
    const std::size_t cells = std::max<std::size_t>(report.lines.size(), 1);
    const std::size_t columns = cells > 3 ? maxColumns : 1;
    const std::size_t cellRows = (cells + columns - 1) / columns;
    const std::vector<TitleRow> titleLines = titleRows(title);
    const long head =
        titleMargin + titleLineHeight * static_cast<long>(titleLines.size()) + keyHeight;
    Page page;
    page.height = static_cast<double>(head + static_cast<long>(cellRows) * cellHeight);
    if (std::strcmp(device, "pngcairo") == 0 && page.height > maxPngHeight) {
        error = "cannot draw '" + path + "': its " + std::to_string(cells) +
                " survey lines need a picture taller than a PNG can be (at most " +
                std::to_string((maxPngHeight - head) / cellHeight * maxColumns) +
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
    plspage(0, 0, pageWidth, static_cast<PLINT>(page.height), 0, 0);
    plscol0(Background, 255, 255, 255);
    plscol0(Ink, 0, 0, 0);
    plscol0(Before, 200, 60, 40);
    plscol0(After, 20, 70, 200);
    plscol0(FirstShade + 0, 255, 236, 179); // pitch
    plscol0(FirstShade + 1, 200, 235, 200); // roll
    plscol0(FirstShade + 2, 210, 225, 250); // yaw
    plscol0(FirstShade + 3, 235, 210, 235); // combined
    plinit();
    pladv(0);
    textHeight(textPixels);
    drawTitle(page, titleLines);
    const double cellWidth = static_cast<double>(pageWidth) / static_cast<double>(columns);
    const auto cellAt = [&](std::size_t i, double& left, double& top) {
        left = static_cast<double>(i % columns) * cellWidth;
        top = static_cast<double>(head) + static_cast<double>(i / columns) * cellHeight;
    };
    double left, top;
    if (report.lines.empty()) {
        cellAt(0, left, top);
        drawCell(page, left, cellWidth, top, LineFigures{"no survey line", 0, 0, {}, {}, NAN, {}},
                 LineCurves{}, nullptr, 0);
    }
    for (std::size_t i = 0; i < report.lines.size(); ++i) {
        cellAt(i, left, top);
        drawCell(page, left, cellWidth, top, report.lines[i], report.curves[i], fom, i);
    }
    plend1();
    return stream.finish(path, error);
}

} // namespace ventrix
