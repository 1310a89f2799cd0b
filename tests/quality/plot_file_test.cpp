#include "quality/plot_drawing.h"
#include "quality/plot_file.h"
#include "support/temp_file.h"

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using testing::TempFile;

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

    const std::string svg = (folder.dir() / "plot.SVG").string();
    ASSERT_TRUE(drawPlotFile(report, nullptr, svg, error)) << error;
    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    bool root = false;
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

    // Only the three plots: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.dir()),
                            std::filesystem::directory_iterator()),
              4);
}

TEST(PlotFile, RefusesUnknownFormatsAndUnwritableFolders) {
    const QualityReport report = twoLines();
    std::string error;
    TempFile folder("", "unused");
    EXPECT_FALSE(drawPlotFile(report, nullptr, (folder.dir() / "plot.gif").string(), error));
    EXPECT_NE(error.find(".png, .svg or .pdf"), std::string::npos) << error;
    EXPECT_FALSE(drawPlotFile(report, nullptr, "/nonexistent/folder/plot.png", error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(PlotFile, RefusesAPngTallerThanCairoDraws) {
    // 200 lines at two panels a row need 100 rows of 330 pixels: past cairo's 32767, where the
    // picture would come out empty. The vector formats have no such bound.
    QualityReport report = twoLines();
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
    EXPECT_FALSE(std::filesystem::exists(png));
}

// Pixels of exactly `colour` in the image.
int countColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
        }
    }
    return count;
}

TEST(PlotFile, ShadesTheManoeuvresStretches) {
    TempFile folder("", "unused");
    const QualityReport report = twoLines();
    FigureOfMerit fom;
    ManoeuvreFigures roll;
    roll.line = 1;
    roll.kind = ManoeuvreKind::Roll;
    roll.startSeconds = 10;
    roll.endSeconds = 20;
    fom.manoeuvres.push_back(roll);
    std::string error;
    const std::string plain = (folder.dir() / "plain.png").string();
    const std::string shaded = (folder.dir() / "shaded.png").string();
    ASSERT_TRUE(drawPlotFile(report, nullptr, plain, error)) << error;
    ASSERT_TRUE(drawPlotFile(report, &fom, shaded, error)) << error;
    const QRgb rollShade = qRgb(200, 235, 200);
    EXPECT_EQ(countColour(QImage(QString::fromStdString(plain)), rollShade), 0);
    // Ten of the line's 36 s in view, over the panel's height: thousands of pixels.
    EXPECT_GT(countColour(QImage(QString::fromStdString(shaded)), rollShade), 5000);
}

} // namespace
} // namespace ventrix
