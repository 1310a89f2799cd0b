/*
 * Draws quality plots of a made-up report into a temporary folder and checks the resulting files,
 * then checks the heading, label and title helpers on their own. A drawing runs from a
 * QualityReport through ventrix::drawPlotFile into a PlotSink; here that is FileSink, which keeps
 * the pieces in a file and can refuse them past a byte limit. The reason for a failure comes back
 * through the error string. The label and text tests need no file: most run a table of cases whose
 * expected rows and lines can be worked out by hand.
 */
#include "quality/plot_drawing.h"
#include "quality/plot_file.h"
#include "quality/plot_labels.h"
#include "support/temp_file.h"

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using testing::TempFile;

// Takes the plot's bytes into a file, or refuses them past `limit` bytes as a full disk would.
class FileSink : public PlotSink {
public:
    explicit FileSink(const std::string& path, std::size_t limit = SIZE_MAX)
        : m_path(path), m_limit(limit) {}
    bool write(std::string_view bytes, std::string& error) override {
        // The check comes before the count and the open, so a refused piece is dropped whole and
        // leaves no trace but m_refused. With a limit of 100 and 90 bytes taken, a piece of 20 is
        // refused and m_taken stays 90.
        if (m_taken + bytes.size() > m_limit) {
            error = "cannot write 'plot': File too large";
            ++m_refused;
            return false;
        }
        m_taken += bytes.size();
        // Opened at the first accepted piece, not in the constructor: a drawing refused before its
        // first byte leaves no file behind, which the too-tall PNG test relies on.
        if (!m_file.is_open()) {
            m_file.open(m_path, std::ios::binary);
        }
        m_file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushed piece by piece, so the bytes are handed to the file before write returns, not
        // when the sink is destroyed.
        m_file.flush();
        return true;
    }
    std::size_t taken() const { return m_taken; }
    int refused() const { return m_refused; }

private:
    std::string m_path;
    std::ofstream m_file;
    std::size_t m_limit;
    std::size_t m_taken = 0;
    int m_refused = 0;
};

const PlotTitle someTitle{{"survey flight.xyz   drawn 2026-12-18", "nT, band-passed 0.1-0.9 Hz"}};

// Five-argument shorthand for drawings that should meet no write limit. The qualified call reaches
// the six-argument function under test; the sink closes its file on return, so callers can open
// the file at once.
bool drawPlotFile(const QualityReport& report, const FigureOfMerit* fom, const std::string& path,
                  std::string& error) {
    FileSink sink(path);
    return ventrix::drawPlotFile(report, fom, someTitle, path, sink, error);
}

QualityReport twoLines() {
    std::vector<LineRecords> lines(2);
    for (std::size_t l = 0; l < 2; ++l) {
        lines[l].name = "Line " + std::to_string(10 * (l + 1));
        lines[l].records = 400;
        std::vector<double> before(400), after(400);
        for (std::size_t i = 0; i < 400; ++i) {
            before[i] = 52000 + 3 * std::sin(0.15 * static_cast<double>(i));
            after[i] = 52000 + 0.1 * std::sin(0.15 * static_cast<double>(i));
        }
        lines[l].stretches.push_back({0, before, after});
    }
    QualityReport report;
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(judgeCompensation(lines, BandPassBand{}, defaultEdgeSeconds, report));
    return report;
}

TEST(PlotFile, DrawsFilesThatOpen) {
    TempFile folder("", "unused");
    const QualityReport report = twoLines();
    std::string error;

    const std::string png = (folder.dir() / "plot.png").string();
    ASSERT_TRUE(drawPlotFile(report, nullptr, png, error)) << error;
    const QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 600);

    // The capitals are deliberate input: the format must be picked from the extension whatever its
    // case.
    const std::string svg = (folder.dir() / "plot.SVG").string();
    ASSERT_TRUE(drawPlotFile(report, nullptr, svg, error)) << error;
    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    bool root = false;
    // atEnd is also true once the reader meets an error, so the loop ends on broken XML too;
    // hasError below tells a complete document from a cut one.
    while (!xml.atEnd()) {
        xml.readNext();
        root = root || (xml.isStartElement() && xml.name() == QLatin1String("svg"));
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(root);

    const std::string pdf = (folder.dir() / "plot.pdf").string();
    ASSERT_TRUE(drawPlotFile(report, nullptr, pdf, error)) << error;
    QFile pdfFile(QString::fromStdString(pdf));
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdfFile.read(5) == "%PDF-");
}

// A sink that refuses a piece (a full disk) fails the drawing with its reason, in every format,
// and is offered nothing after its refusal; a name that is no plot format reaches no sink.
TEST(PlotFile, FailsWithTheReasonOfARefusedWrite) {
    const QualityReport report = twoLines();
    TempFile folder("", "unused");
    for (const char* name : {"plot.png", "plot.svg", "plot.pdf"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder.dir() / name).string();
        std::string error;
        // A first drawing without a limit measures the plot in bytes. The limits below then stop
        // the same drawing at its first piece, midway, and one byte short of the end, where the
        // last piece is the one refused.
        FileSink whole(path);
        ASSERT_TRUE(ventrix::drawPlotFile(report, nullptr, someTitle, path, whole, error)) << error;
        for (const std::size_t limit : {std::size_t{0}, whole.taken() / 2, whole.taken() - 1}) {
            SCOPED_TRACE(limit);
            // The sink writes to a name of its own, while the drawing still gets the real path and
            // so picks the same format as the measured one.
            FileSink full(path + ".part", limit);
            EXPECT_FALSE(ventrix::drawPlotFile(report, nullptr, someTitle, path, full, error));
            EXPECT_EQ(error, "cannot write 'plot': File too large");
            EXPECT_EQ(full.refused(), 1);
        }
    }
    std::string error;
    FileSink none((folder.dir() / "plot.gif").string(), 0);
    EXPECT_FALSE(ventrix::drawPlotFile(report, nullptr, someTitle, "plot.gif", none, error));
    EXPECT_NE(error.find(".png, .svg or .pdf"), std::string::npos) << error;
    // With a limit of 0 a non-empty piece would raise the refused count, so a sum of 0 shows that
    // no bytes were offered at all.
    EXPECT_EQ(none.taken() + static_cast<std::size_t>(none.refused()), 0u);
}

TEST(PlotFile, RefusesAPngTallerThanCairoDraws) {
    // 200 lines at two panels a row need 100 rows of 330 pixels: past cairo's 32767, where the
    // picture would come out empty. The vector formats have no such bound.
    QualityReport report = twoLines();
    // Lines and curves grow together so that each line keeps the curves at its own index.
    while (report.lines.size() < 200) {
        report.lines.push_back(report.lines[0]);
        report.curves.push_back(report.curves[0]);
    }
    TempFile folder("", "unused");
    const std::string png = (folder.dir() / "plot.png").string();
    std::string error;
    EXPECT_FALSE(drawPlotFile(report, nullptr, png, error));
    EXPECT_NE(error.find("200 survey lines"), std::string::npos) << error;
    EXPECT_NE(error.find(".svg or .pdf"), std::string::npos) << error;
    // FileSink creates its file at the first accepted piece, so a missing file shows the refusal
    // came before any output.
    EXPECT_FALSE(std::filesystem::exists(png));
}

// Pixels of exactly `colour` in the image.
int countColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so an opaque pixel matches whatever alpha the wanted
            // colour carries.
            count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
        }
    }
    return count;
}

TEST(PlotFile, ShadesTheManoeuvresStretches) {
    TempFile folder("", "unused");
    const QualityReport report = twoLines();
    FigureOfMerit fom;
    // The two manoeuvres lie on different lines, so their shades fall in different panels and
    // neither can cover the other.
    ManoeuvreFigures roll;
    roll.line = 1;
    roll.kind = ManoeuvreKind::Roll;
    roll.startSeconds = 10;
    roll.endSeconds = 20;
    fom.manoeuvres.push_back(roll);
    ManoeuvreFigures combined = roll;
    combined.line = 0;
    combined.kind = ManoeuvreKind::Combined;
    fom.manoeuvres.push_back(combined);
    std::string error;
    const std::string plain = (folder.dir() / "plain.png").string();
    const std::string shaded = (folder.dir() / "shaded.png").string();
    ASSERT_TRUE(drawPlotFile(report, nullptr, plain, error)) << error;
    ASSERT_TRUE(drawPlotFile(report, &fom, shaded, error)) << error;
    // Ten of the line's 36 s in view, over the panels' height: thousands of pixels beside the
    // few of the colour key, which both pictures have.
    for (const QRgb shade : {qRgb(200, 235, 200), qRgb(235, 210, 235)}) {
        SCOPED_TRACE(shade);
        // The plain picture gives the colour key's own share of the shade. The shaded one must
        // beat it by 5000 pixels, so a key alone cannot pass for a shaded stretch.
        const int key = countColour(QImage(QString::fromStdString(plain)), shade);
        EXPECT_LT(key, 500);
        EXPECT_GT(countColour(QImage(QString::fromStdString(shaded)), shade), key + 5000);
    }
}

} // namespace
} // namespace ventrix

namespace ventrix {
namespace {

// Rounding comes before the wrap: 359.9997 rounds to 360 and must read 000, while 359.4 stays 359.
// A heading that is not a number gives an empty text, whatever the nearest direction says.
TEST(PlotLabels, HeadingsReadFrom000To359) {
    const struct {
        double degrees;
        const char* nearest;
        const char* text;
    } cases[] = {{359.9997, "N", "000 N"}, {359.4, "N", "359 N"}, {0, "N", "000 N"},
                 {89.5, "E", "090 E"},     {180.2, "S", "180 S"}, {NAN, "-", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(headingText(c.degrees, c.nearest), c.text);
    }
}

// Every label placed lies inside the panel and clear of the others of its row; a name that
// fits nowhere whole takes its short form, and one that fits in neither form is left out.
TEST(PlotLabels, NeverCutAtTheSidesNorLaidOnEachOther) {
    // A wish holds the two ends of its stretch, the full width and the short width. The expected
    // rows fit labels centred on their stretches: in "side by side" the first covers 7 to 15 and
    // the second 9 to 17, so they take rows 0 and 1. The third, even 1 wide at 14.5 to 15.5, hits
    // both and is left out. At the sides a label must move inward: 8 wide around 0.5 would start
    // at -3.5.
    const struct {
        const char* name;
        std::vector<LabelWish> wishes;
        std::vector<int> rows; // -1: not placed
        std::vector<bool> shortForms;
    } cases[] = {
        {"apart", {{10, 20, 5, 1}, {40, 50, 5, 1}}, {0, 0}, {false, false}},
        {"at both sides", {{0, 1, 8, 1}, {99, 100, 8, 1}}, {0, 0}, {false, false}},
        {"side by side",
         {{10, 12, 8, 1}, {12, 14, 8, 1}, {14, 16, 8, 1}},
         {0, 1, -1},
         {false, false, false}},
        {"crowded: short forms",
         {{10, 11, 8, 1}, {11, 12, 8, 1}, {16, 17, 8, 1}, {17, 18, 8, 1}},
         {0, 1, 0, 1},
         {false, false, true, true}},
        {"wider than the panel", {{0, 100, 120, 1}}, {0}, {true}},
        {"out of order", {{40, 50, 5, 1}, {10, 20, 5, 1}}, {0, 0}, {false, false}},
    };
    const double start = 0, end = 100, gap = 0.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LabelPlace> places = placeLabels(c.wishes, start, end, 2, gap);
        ASSERT_EQ(places.size(), c.wishes.size());
        for (std::size_t i = 0; i < places.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(places[i].placed ? places[i].row : -1, c.rows[i]);
            if (!places[i].placed) {
                continue;
            }
            EXPECT_EQ(places[i].shortForm, c.shortForms[i]);
            // Width of the form that was placed; the checks below would be too strict for a short
            // label if they used the full width.
            const auto wide = [&](std::size_t k) {
                return places[k].shortForm ? c.wishes[k].wideShort : c.wishes[k].wide;
            };
            EXPECT_GE(places[i].left, start);
            EXPECT_LE(places[i].left + wide(i), end);
            for (std::size_t j = 0; j < i; ++j) {
                if (places[j].placed && places[j].row == places[i].row) {
                    // Either label may be the left one, since the wishes need not come in order
                    // along the panel.
                    EXPECT_TRUE(places[i].left >= places[j].left + wide(j) + gap ||
                                places[j].left >= places[i].left + wide(i) + gap);
                }
            }
        }
    }
}

// Lines hold 10 characters, and each continuation spends 4 of them on its indent, leaving 6. So
// "cccc dddd", 9 long, needs two continuations, while "dd ee", 5 long, fits in one. When the lines
// run out, room for the dots comes first: "    dd ee..." would be 12 long, so "ee" goes.
TEST(PlotTitle, LongLinesWrapAtBlanks) {
    const struct {
        const char* name;
        const char* text;
        std::size_t most;
        std::vector<std::string> lines;
    } cases[] = {
        {"fits", "verdict ok", 3, {"verdict ok"}},
        {"at blanks, indented", "aaaa bbbb cccc dddd", 3, {"aaaa bbbb", "    cccc", "    dddd"}},
        {"several words a line", "aa bb cc dd ee", 3, {"aa bb cc", "    dd ee"}},
        {"a long word cut", "abcdefghijkl", 3, {"abcdefghij", "    kl"}},
        {"cut at the last line", "aa bb cc dd ee ff", 2, {"aa bb cc", "    dd..."}},
        {"empty", "", 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = wrapText(c.text, 10, c.most);
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 10u) << line;
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(PlotTitle, NamesFileDateBandFomAndVerdict) {
    const QualityReport report = twoLines();
    FigureOfMerit fom;
    fom.before = 53.2151;
    fom.after = 0.0954;
    fom.manoeuvres.resize(1);
    // The figures come out at three significant digits, 53.2151 as 53.2, and the verdict loses its
    // line end. Without a figure of merit and with an empty verdict, those two lines vanish
    // instead of staying blank.
    const PlotTitle title = plotTitle(report, &fom, "flights/cal 7.xyz", "2026-12-18",
                                      "verdict: acceptable (FOM 0.0954 nT, limit 1.5 nT)\n");
    const std::vector<std::string> want = {
        "survey flights/cal 7.xyz   drawn 2026-12-18",
        "nT, band-passed 0.1-0.9 Hz, 4-pole Butterworth forward and backward at 10 Hz, 2 s edges "
        "trimmed",
        "FOM (peak-to-peaks of pitch, roll and yaw on N, E, S, W) 53.2 nT before, 0.0954 nT after "
        "compensation",
        "verdict: acceptable (FOM 0.0954 nT, limit 1.5 nT)"};
    EXPECT_EQ(title.lines, want);
    // Without manoeuvres there is no figure of merit to give.
    EXPECT_EQ(plotTitle(report, nullptr, "a.xyz", "2026-12-18", "").lines.size(), 2u);
}

TEST(PlotTitle, DateFollowsSourceDateEpoch) {
    ::setenv("SOURCE_DATE_EPOCH", "1766016000", 1);
    // The value set is midnight UTC at the start of that day, so a date taken in local time west
    // of Greenwich would read 2025-12-17.
    EXPECT_EQ(plotDate(), "2025-12-18");
    ::unsetenv("SOURCE_DATE_EPOCH");
    // Without the variable the date is not fixed, so just the length of a year-month-day text is
    // checked.
    EXPECT_EQ(plotDate().size(), 10u);
}

} // namespace
} // namespace ventrix
