/*
 * Judges a finished run by applying its coefficients to the survey again, and shows the result as
 * one chart per line above a table of figures. plotRefusal decides whether the run may be plotted,
 * judgeFinishedRun does the work and fills a JudgedRun, and CPlotWindow turns that into widgets
 * and a report text. The charts are built completely in the constructor; afterwards, saving and
 * copying work from the stored text.
 */
#include "app/plot_window.h"

#include "frontend/messages.h"
#include "quality/apply_survey.h"
#include "quality/plot_labels.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace ventrix {

namespace {

// Pixels of one chart before the user resizes the window.
constexpr int chartWidth = 520;
constexpr int chartHeight = 300;

// "Line 1010   heading 000 N   IR 38.66", the heading left out when unknown.
QString chartTitle(const LineFigures& figures) {
    const std::string heading = headingText(figures.heading.degrees, figures.heading.nearest);
    return QString("%1%2   IR %3")
        .arg(QString::fromLocal8Bit(figures.name),
             heading.empty() ? QString() : "   heading " + QString::fromStdString(heading))
        .arg(figures.improvementRatio, 0, 'g', 4);
}

// Ticks of `axis` over [low, high] at the multiples of 1, 2 or 5 times a power of ten that give
// at most `most` intervals, its numbers with the decimals that step needs.
void niceTicks(QValueAxis* axis, double low, double high, int most) {
    // Set before the early return, so an empty span still gets its range and keeps the axis's
    // default ticks.
    axis->setRange(low, high);
    const double span = high - low;
    if (!(span > 0) || !std::isfinite(span)) {
        return;
    }
    // With a span of 4.4 and at most 5 intervals, 0.88 per interval gives a power of 0.1. Factors
    // 1, 2 and 5 cover only 0.5, 1 and 2.5, so the step stays at 10 times the power, which is 1.
    const double power = std::pow(10.0, std::floor(std::log10(span / most)));
    double step = 10 * power;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power * most >= span) {
            step = factor * power;
            break;
        }
    }
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setMinorTickCount(0);
    // A step of 0.02 has a logarithm near -1.7, rounded down to -2, so 2 decimals; a step of 5
    // needs none. The small addition keeps a logarithm a hair below a whole number, as can happen
    // for 0.1, from costing an extra decimal.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    axis->setLabelFormat(QString("%.%1f").arg(decimals));
}

// Shades the stretch of each of the line's manoeuvres over the value range, see-through so
// that the curves show beneath.
void shadeManoeuvres(QChart* chart, QValueAxis* time, QValueAxis* field, const FigureOfMerit& fom,
                     std::size_t line) {
    // Pitch, roll, yaw and combined, in the order of ManoeuvreKind.
    static const QColor colours[] = {QColor(240, 190, 40, 70), QColor(60, 170, 60, 60),
                                     QColor(70, 120, 220, 60), QColor(190, 90, 190, 60)};
    bool named[std::size(colours)] = {};
    for (const ManoeuvreFigures& m : fom.manoeuvres) {
        if (m.line != line) {
            continue;
        }
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        // The shade spans the axis's range as it stands now, so the field axis must have its final
        // range before this is called.
        upper->append({QPointF(m.startSeconds, field->max()), QPointF(m.endSeconds, field->max())});
        lower->append({QPointF(m.startSeconds, field->min()), QPointF(m.endSeconds, field->min())});
        auto* area = new QAreaSeries(upper, lower);
        // The area does not own its bounds; the chart deletes the area, and the area them.
        upper->setParent(area);
        lower->setParent(area);
        area->setName(manoeuvreName(m.kind));
        area->setPen(Qt::NoPen);
        area->setBrush(colours[static_cast<int>(m.kind)]);
        chart->addSeries(area);
        area->attachAxis(time);
        area->attachAxis(field);
        // The legend names each kind's shade once.
        const int kind = static_cast<int>(m.kind);
        chart->legend()->markers(area).value(0)->setVisible(!named[kind]);
        named[kind] = true;
    }
}

// The finite values of `values` between [first, last) as points against `time`, widening
// [low, high] to take them in.
QList<QPointF> curvePoints(const LineCurves& curves, const std::vector<double>& values,
                           std::size_t first, std::size_t last, double& low, double& high) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(last - first));
    // Non-finite samples are left out, so the curve runs straight from the sample before to the
    // one after. The range is widened and not reset, because the caller gathers it over several
    // stretches.
    for (std::size_t i = first; i < last; ++i) {
        if (std::isfinite(values[i])) {
            points.append(QPointF(curves.time[i], values[i]));
            low = std::min(low, values[i]);
            high = std::max(high, values[i]);
        }
    }
    return points;
}

// The chart of one line: the field before compensation against the left axis and after it
// against the right one, each on its own scale, so that a residual of hundredths of a nT shows
// its shape beside a field of several nT.
QChartView* lineChart(const LineFigures& figures, const LineCurves& curves,
                      const FigureOfMerit& fom, std::size_t line) {
    auto* chart = new QChart;
    chart->setTitle(chartTitle(figures));
    auto* time = new QValueAxis;
    time->setTitleText("time (s)");
    chart->addAxis(time, Qt::AlignBottom);

    const struct {
        const std::vector<double>& values;
        const char* name;
        const char* axisName;
        QColor colour;
        Qt::Alignment side;
    } curvesToDraw[] = {
        {curves.before, "before", "before (nT)", QColor(200, 60, 40), Qt::AlignLeft},
        {curves.after, "after", "after (nT)", QColor(20, 70, 200), Qt::AlignRight}};
    QValueAxis* before = nullptr;
    for (const auto& c : curvesToDraw) {
        auto* field = new QValueAxis;
        field->setTitleText(c.axisName);
        field->setTitleBrush(c.colour);
        field->setLabelsColor(c.colour);
        chart->addAxis(field, c.side);
        before = before != nullptr ? before : field;
        // An inverted range, so that the first finite value sets both ends; if none comes it stays
        // inverted and is caught after the loop.
        double low = INFINITY, high = -INFINITY;
        // One series per stretch, so that no line is drawn across a break of the survey.
        for (std::size_t s = 0; s < curves.stretchStarts.size(); ++s) {
            // Starts of 0 and 400 in 1000 samples give the stretches [0, 400) and [400, 1000).
            const std::size_t first = curves.stretchStarts[s];
            const std::size_t last =
                s + 1 < curves.stretchStarts.size() ? curves.stretchStarts[s + 1] : c.values.size();
            auto* series = new QLineSeries;
            series->setName(c.name);
            series->setPen(QPen(c.colour, 1.5));
            series->replace(curvePoints(curves, c.values, first, last, low, high));
            chart->addSeries(series);
            series->attachAxis(time);
            series->attachAxis(field);
            if (s > 0) {
                chart->legend()->markers(series).value(0)->setVisible(false);
            }
        }
        if (!(low <= high)) {
            low = -1;
            high = 1;
        }
        // Five per cent is added at either end: -2 to 2 becomes -2.2 to 2.2. A curve with the
        // constant value 3 has no span to take a share of, so it gets 2.5 to 3.5.
        const double margin = high > low ? 0.05 * (high - low) : 0.5;
        niceTicks(field, low - margin, high + margin, 5);
    }
    // At least one second wide, so a line of a single sample still gets a usable axis.
    if (!curves.time.empty()) {
        niceTicks(time, curves.time.front(), std::max(curves.time.back(), curves.time.front() + 1),
                  8);
    }
    shadeManoeuvres(chart, time, before, fom, line);
    chart->legend()->setAlignment(Qt::AlignTop);
    // The view takes over the chart, and the chart its axes and series; the view itself has no
    // parent until the caller puts it into a layout.
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    // A chart has no keys of its own; holding the focus it would swallow the window's.
    view->setFocusPolicy(Qt::NoFocus);
    view->setMinimumSize(chartWidth / 2, chartHeight / 2);
    view->resize(chartWidth, chartHeight);
    return view;
}

} // namespace

// Returns an empty text when the run may be plotted. A single warning is enough to refuse, and the
// first one is quoted.
QString plotRefusal(const RunState& run, double taperExponent) {
    if (run.report.empty()) {
        return "There is no report to plot yet: choose a survey file and press Go.";
    }
    const std::vector<std::string> warnings = reportWarnings(run, std::string(), taperExponent);
    if (!warnings.empty()) {
        return "The report is not valid, so its coefficients are not applied: " +
               QString::fromLocal8Bit(warnings.front()) + ".";
    }
    return {};
}

// Works in order: refusal check, second reading of the survey with the coefficients applied,
// judgement of the lines, figure of merit, verdict. The survey is read from disk again under the
// run's own column and record settings, so the file must still be there. On false, why holds the
// reason, judged may be incomplete and progress has stopped short of 100. judged.validation is
// left as the caller passed it.
bool judgeFinishedRun(const RunState& run, double taperExponent, JudgedRun& judged, QString& why,
                      const std::function<void(int)>& progress) {
    // Calling an empty std::function throws, so this check lets callers pass none.
    const auto reach = [&progress](int percent) {
        if (progress) {
            progress(percent);
        }
    };
    why = plotRefusal(run, taperExponent);
    if (!why.isEmpty()) {
        return false;
    }
    reach(10);
    CorrectionModel model;
    model.normalisingField = run.normalisingField;
    model.coefficients = run.reportCoefficients;
    ApplyResult applied;
    if (!applyCorrection(run.settings.inputPath, model, false, applied, run.settings.columns,
                         run.settings.recordChecks)) {
        why = QString("The survey file cannot be read again: %1.")
                  .arg(QString::fromLocal8Bit(std::strerror(applied.openError)));
        return false;
    }
    reach(60);
    if (!judgeCompensation(applied.lines, BandPassBand{}, defaultEdgeSeconds, judged.report)) {
        why = "The band-pass cannot be designed.";
        return false;
    }
    reach(85);
    // Needs the report filled just above. A gradient the run did not solve for counts as 0.
    judged.fom = measureFigureOfMerit(applied.lines, judged.report,
                                      altitudeGradientSolved(run) ? run.altitudeGradient : 0);
    VerdictInputs inputs;
    inputs.smallestPivot = run.diagnostics.smallestPivot;
    judged.verdictLine = verdictLine(judged.fom, judgeCalibration(judged.fom, inputs), inputs);
    reach(100);
    return true;
}

// Copies what it needs out of judged and runReport, so neither has to outlive the call; prompts is
// kept by reference and must outlive the window.
CPlotWindow::CPlotWindow(const JudgedRun& judged, const std::string& runReport,
                         DeskPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
    const QualityReport& report = judged.report;
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Ventrix - compensation before and after");
    // Closing deletes the window, so it must be created with new, and pointers to it are dead
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);

    std::string table =
        qualityTable(report) + "\n" + figureOfMeritTable(judged.fom) + judged.verdictLine;
    if (!judged.validation.parts.empty()) {
        table += '\n';
        table += validationTable(judged.validation);
    }
    // runReport goes in with its line ends unchanged and only the table's are converted, which
    // relies on the table holding bare line feeds: a CR LF in it would become CR CR LF.
    m_reportText = QString::fromLocal8Bit(runReport) + "\r\n" +
                   QString::fromLocal8Bit(table).replace("\n", "\r\n");

    auto* layout = new QVBoxLayout(this);
    auto* charts = new QGridLayout;
    // Four lines or more go in two columns: chart 3 then lands in row 1, column 1.
    const int columns = report.lines.size() > 3 ? 2 : 1;
    for (std::size_t i = 0; i < report.lines.size(); ++i) {
        // lines and curves are parallel, and the same index is compared with each manoeuvre's line
        // number.
        QChartView* view = lineChart(report.lines[i], report.curves[i], judged.fom, i);
        view->setObjectName(QString("chart%1").arg(i));
        charts->addWidget(view, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    layout->addLayout(charts, 1);

    auto* figures = new QPlainTextEdit(this);
    figures->setObjectName("figures");
    figures->setReadOnly(true);
    figures->setLineWrapMode(QPlainTextEdit::NoWrap);
    figures->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    figures->setPlainText(QString::fromLocal8Bit(table));
    // The line figures in view; the rest of the table scrolls.
    const int lines =
        static_cast<int>(report.lines.size()) + 8 +
        (judged.validation.parts.empty() ? 0
                                         : static_cast<int>(judged.validation.parts.size()) + 4);
    // The font must be set by now, as the height is counted in its lines: 4 survey lines without
    // validation give 12 of them, plus 12 pixels.
    figures->setFixedHeight(figures->fontMetrics().lineSpacing() * lines + 12);
    layout->addWidget(figures);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const struct {
        const char* text;
        const char* name;
        QKeySequence keys;
        void (CPlotWindow::*handler)();
    } actions[] = {{"Save report...", "saveReport", QKeySequence::Save, &CPlotWindow::OnSaveReport},
                   {"Copy report", "copyReport", QKeySequence(), &CPlotWindow::OnCopyReport}};
    for (const auto& a : actions) {
        auto* button = new QPushButton(a.text, this);
        button->setObjectName(a.name);
        if (a.keys != QKeySequence()) {
            button->setShortcut(a.keys);
            button->setToolTip(a.keys.toString(QKeySequence::NativeText));
        }
        // Push buttons in a dialog react to Enter by default; these two opt out, which leaves
        // Enter to Close.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, a.handler);
        buttons->addWidget(button);
    }
    auto* close = new QPushButton("Close", this);
    close->setObjectName("close");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    m_savePicker = [this](QWidget* owner) { return m_prompts.saveReportFile(owner); };
    // The row count is rounded up: 5 charts in 2 columns make (5 + 2 - 1) / 2 = 3 rows, so 1080
    // pixels across and 900 down for the charts, plus the figures and 80 for the rest.
    resize(columns * chartWidth + 40,
           static_cast<int>((report.lines.size() + static_cast<std::size_t>(columns) - 1) /
                            static_cast<std::size_t>(columns)) *
                   chartHeight +
               figures->height() + 80);
}

void CPlotWindow::OnSaveReport() {
    const QString path = m_savePicker(this);
    if (path.isEmpty()) {
        return;
    }
    // With the report's own CR LF line ends.
    QString why;
    if (!writeReportFile(path, m_reportText.toLocal8Bit(), why)) {
        m_prompts.message(this, productCaption, why, QMessageBox::Warning, {});
    }
}

void CPlotWindow::OnCopyReport() {
    // Works on a copy, because replace changes the text in place and a later save still needs the
    // CR LF ends.
    QApplication::clipboard()->setText(QString(m_reportText).replace("\r\n", "\n"));
}

} // namespace ventrix
