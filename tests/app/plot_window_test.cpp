/*
 * Checks the plot window against the figures the command line program gives for the same survey
 * and settings, and then its saving, copying and behaviour under load. All tests share one dialog,
 * built once, and build on each other in order: the first needs it without a report, the second
 * makes the run and opens the window, and the later ones use that run or that window. The last
 * overwrites the dialog's copy of the survey, so a test that needs the sample there has to come
 * before it. Recorded messages carry over from test to test unless one clears them.
 */
#include "app/desk_prompts.h"
#include "app/desk_settings.h"
#include "app/plot_window.h"
#include "app/ventrixdeskdlg.h"
#include "examples/flight_generator.h"
#include "support/desk_support.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

#include <clocale>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace ventrix;

namespace {

// A whole run of the sample survey pauses 100 ms for each percent of the file read.
constexpr int runTimeoutMs = 180'000;

// Keeps only the text of each message and returns at once, so no box waits for a click. Both
// pickers answer with an empty path: these tests set the survey path in the field and give the
// plot window a save picker of their own.
class RecordedPrompts final : public DeskPrompts {
public:
    void message(QWidget*, const QString&, const QString& text, QMessageBox::Icon,
                 const QString&) override {
        messages << text;
    }
    QString openSurveyFile(QWidget*) override { return {}; }
    QString saveReportFile(QWidget*) override { return {}; }
    QStringList messages;
};

} // namespace

// There is no per-test cleanup here, so the order of the slots is part of the tests: running one
// of the later ones alone lacks the run or the window it starts from.
class PlotWindowTest : public QObject {
    Q_OBJECT

private:
    // Declared before the dialog that is given it, so it is destroyed after the dialog.
    RecordedPrompts m_prompts;
    std::unique_ptr<CMainDialog> m_dialog;
    QTemporaryDir m_scratch;

    // Null while no plot window exists. The tests use this both to find the window and to see that
    // closing has deleted it.
    CPlotWindow* plotWindow() { return m_dialog->findChild<CPlotWindow*>(); }
    // The dialog's survey: a copy of the sample, so that a test may put a larger flight in its
    // place after the run.
    QString surveyPath() const { return m_scratch.filePath("survey.xyz"); }

private slots:
    void initTestCase() {
        std::setlocale(LC_NUMERIC, "C");
        qputenv("no_proxy", "127.0.0.1");
        QVERIFY(m_scratch.isValid());
        // QFile::copy does not overwrite, which is no hindrance in a scratch directory that has
        // just been made.
        QVERIFY(QFile::copy(samplePath(), surveyPath()));
        m_dialog = std::make_unique<CMainDialog>(deskSettings(), m_prompts);
    }

    void cleanupTestCase() {
        // A failed test may have left a run going; it has to end before the dialog is destroyed.
        QVERIFY(QTest::qWaitFor([this] { return !m_dialog->runUnderWay(); }, runTimeoutMs));
        m_dialog.reset();
    }

    void saysThereIsNothingToPlotBeforeARun() {
        m_dialog->OnPlot();
        QCOMPARE(m_prompts.messages.size(), 1);
        QVERIFY(m_prompts.messages[0].contains("no report to plot yet"));
        QVERIFY(plotWindow() == nullptr);
        // The next test expects an empty list after its run.
        m_prompts.messages.clear();
    }

    // After a run of the sample, "Plot..." beside About opens the charts of the four lines,
    // with the figures that `ventrix compute --apply` gives for the same settings.
    void plotFromTheContextMenuShowsEveryLineWithTheCommandLinesFigures() {
        m_dialog->findChild<QLineEdit*>("inputPath")->setText(surveyPath());
        m_dialog->findChild<QLineEdit*>("lowPass")->setText("360");
        m_dialog->findChild<QLineEdit*>("highPass")->setText("9");
        QTest::mouseClick(m_dialog->findChild<QPushButton*>("goButton"), Qt::LeftButton);
        // The event loop has to turn here for the run to go on and finish; the empty message list
        // below then shows that the report came without a warning.
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->runUnderWay(), runTimeoutMs);
        QVERIFY(m_prompts.messages.isEmpty());

        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
        QTest::mouseClick(m_dialog->windowHandle(), Qt::RightButton, {},
                          QPoint(m_dialog->width() - 4, 4));
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QWidget* menu = QApplication::activePopupWidget();
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions()[0]->text(), QString("&About VentrixDesk..."));
        QCOMPARE(menu->actions()[1]->text(), QString("&Plot..."));
        QTest::keyClick(menu, Qt::Key_P);

        CPlotWindow* window = nullptr;
        QTRY_VERIFY((window = plotWindow()) != nullptr && window->isVisible());
        // Different minimum and maximum sizes mean that this window can be resized, unlike the
        // main dialog.
        QVERIFY(window->minimumSize() != window->maximumSize());
        QVERIFY(!window->isModal());
        const QList<QChartView*> views = window->findChildren<QChartView*>();
        QCOMPARE(views.size(), 4);

        QProcess cli;
        const QString json = m_scratch.filePath("figures.json");
        // The command line reads the original sample, and the dialog ran on an unchanged copy of
        // it, so the two sets of figures must agree. The JSON file is the source of the expected
        // values below.
        cli.start(VENTRIX_CLI, {"compute", samplePath(), "--low-pass", "360", "--high-pass", "9",
                                "-o", m_scratch.filePath("r.txt"), "--apply",
                                m_scratch.filePath("applied.xyz"), "--quality-json", json});
        QVERIFY(cli.waitForFinished(runTimeoutMs));
        QCOMPARE(cli.exitCode(), 0);
        QFile file(json);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonDocument figuresJson = QJsonDocument::fromJson(file.readAll());
        const QJsonArray lines = figuresJson["lines"].toArray();
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QJsonObject line = lines[i].toObject();
            // Charts are named "chart0" to "chart3" in the order in which the JSON lists the
            // lines.
            auto* view = window->findChild<QChartView*>(QString("chart%1").arg(i));
            QVERIFY(view != nullptr);
            // Rounding can give 360 degrees, which the remainder turns into 0: 359.7 is shown as
            // "000" and 45.2 as "045". The improvement ratio is given to four significant digits.
            QCOMPARE(view->chart()->title(),
                     QString("%1   heading %2 %3   IR %4")
                         .arg(line["name"].toString())
                         .arg(qRound(line["headingDegrees"].toDouble()) % 360, 3, 10, QChar('0'))
                         .arg(line["heading"].toString())
                         .arg(line["improvementRatio"].toDouble(), 0, 'g', 4));
            // Before and after, each over the line's band-passed values, then a shaded area
            // for each manoeuvre the JSON lists on the line: four rounds of pitch, roll and
            // yaw, and three bursts of all three at once.
            int manoeuvres = 0, combined = 0;
            for (const QJsonValue m : figuresJson["manoeuvres"].toArray()) {
                const bool here = m.toObject()["line"] == line["name"];
                manoeuvres += here ? 1 : 0;
                combined += here && m.toObject()["kind"] == "combined" ? 1 : 0;
            }
            // Four rounds of three manoeuvres make 12, and the three combined bursts bring the
            // count to 15.
            QCOMPARE(manoeuvres, 15);
            QCOMPARE(combined, 3);
            const QList<QAbstractSeries*> series = view->chart()->series();
            // Two curves and 15 shaded areas make 17 series. The checks below rely on the order,
            // with the curves at 0 and 1 and the areas from 2 on.
            QCOMPARE(series.size(), 2 + manoeuvres);
            QCOMPARE(static_cast<QLineSeries*>(series[0])->count(), line["used"].toInt());
            QCOMPARE(series[2]->type(), QAbstractSeries::SeriesTypeArea);
            // Time below, before on the left and after on the right, each on its own scale
            // (after within a tenth of before's), with ticks at round numbers.
            const QList<QAbstractAxis*> axes = view->chart()->axes();
            // The order is relied on below: time at 0, before at 1, after at 2.
            QCOMPARE(axes.size(), 3);
            const auto* after = static_cast<QValueAxis*>(axes[2]);
            const auto* before = static_cast<QValueAxis*>(axes[1]);
            QCOMPARE(after->alignment(), Qt::AlignRight);
            QVERIFY(after->max() - after->min() < 0.1 * (before->max() - before->min()));
            for (const QAbstractAxis* a : axes) {
                const auto* axis = static_cast<const QValueAxis*>(a);
                QCOMPARE(axis->tickType(), QValueAxis::TicksDynamic);
                // Counting from 0 puts the ticks at whole multiples of the interval, whatever the
                // ends of the axis are.
                QCOMPARE(axis->tickAnchor(), 0.0);
                // Splits the interval into a power of ten and a leading factor, which has to be 1,
                // 2 or 5. For 20 the power is 10 and the factor 2; for 0.5 the floor of the
                // logarithm is -1, the power 0.1 and the factor 5.
                const double power = std::pow(10.0, std::floor(std::log10(axis->tickInterval())));
                const double mantissa = axis->tickInterval() / power;
                QVERIFY2(qFuzzyCompare(mantissa, 1.0) || qFuzzyCompare(mantissa, 2.0) ||
                             qFuzzyCompare(mantissa, 5.0),
                         qPrintable(QString::number(axis->tickInterval())));
                // The cast drops the fraction, so this counts whole intervals: a range of 130 at
                // an interval of 20 gives 6.
                const int ticks =
                    static_cast<int>((axis->max() - axis->min()) / axis->tickInterval());
                QVERIFY2(ticks >= 2 && ticks <= 8, qPrintable(QString::number(ticks)));
            }
        }
        const QString figures = window->findChild<QPlainTextEdit*>("figures")->toPlainText();
        QVERIFY(figures.contains("whole file"));
        QVERIFY(figures.contains("0.1-0.9 Hz, 4-pole Butterworth"));
        QVERIFY(figures.contains("FOM      sum of 12"));
        QVERIFY(figures.contains("\nverdict: acceptable"));
        // The run had the held-out check: its table, per line and pooled, as compute prints it.
        const QString errors = QString::fromLocal8Bit(cli.readAllStandardError());
        const qsizetype start = errors.indexOf("held-out check:");
        QVERIFY(start >= 0);
        // The search begins at the table's start, so the phrase is not picked up from earlier
        // output.
        const qsizetype end = errors.indexOf("in-sample IR from the run's own fit", start);
        QVERIFY(end > start);
        // Cuts from the table's heading through the line break that ends the in-sample line, so
        // that line is part of the comparison.
        const QString heldOut = errors.mid(start, errors.indexOf('\n', end) + 1 - start);
        QVERIFY(heldOut.contains("\npooled "));
        // One line for each of the four survey lines and four others, among them the pooled one.
        QCOMPARE(heldOut.count('\n'), 4 + 4);
        QVERIFY2(figures.contains(heldOut), qPrintable(figures));
    }

    // The dialog takes the record rules from its settings under the command line's keys, and
    // the plot window reads the survey by the run's rules: a spike they set aside is in no
    // figure, while with the rule turned off it spoils them.
    void readsTheSurveyByTheRecordRulesOfItsSettings() {
        const std::string config = m_scratch.filePath("rules.conf").toStdString();
        // The temporary stream is destroyed at the end of this statement, which writes and closes
        // the file before it is read on the lines below.
        std::ofstream(config) << "spike = 0\ndummy = 1e31,-9999\n";
        FrontEndSettings settings;
        std::string error;
        QVERIFY2(readDeskSettings(settings, error, config), error.c_str());
        QCOMPARE(settings.recordChecks.spike, 0.0);
        QCOMPARE(settings.recordChecks.dummies, (std::vector<double>{1e31, -9999}));
        // Opening the file again empties it first, so the negative spike is its only entry. The
        // refusal has to name the key and the value.
        std::ofstream(config) << "spike = -2\n";
        QVERIFY(!readDeskSettings(settings, error, config));
        QVERIFY2(error.find("spike '-2'") != std::string::npos, error.c_str());

        // The dialog's finished run of the sample, on a copy with one record 100 nT off.
        const RunState& finished = m_dialog->runState();
        // The run comes from an earlier test; without its report there is nothing to judge here.
        QVERIFY(!finished.report.empty());
        std::ifstream in(finished.settings.inputPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        for (int line = 0; line < 2500; ++line) {
            at = text.find('\n', at) + 1;
        }
        // The total field is the first column, which ends at the first blank.
        const std::size_t end = text.find(' ', at);
        const double field = std::stod(text.substr(at, end - at)) + 100;
        // Seventeen significant digits are enough to give a double back exactly, so the added 100
        // nT is the only change of any size to the record.
        text.replace(at, end - at, QString::number(field, 'g', 17).toStdString());
        const std::string spiked = m_scratch.filePath("spiked.xyz").toStdString();
        std::ofstream(spiked, std::ios::binary) << text;

        const double taper = deskSettings().run.taperExponent;
        // A copy, so that the new path and spike rule do not touch the run the dialog holds.
        RunState run = finished;
        run.settings.inputPath = spiked;
        // Judges the same run on the spiked file with only the spike rule changed, so a difference
        // between two results comes from that rule alone.
        const auto ratio = [&](double spike) {
            run.settings.recordChecks.spike = spike;
            JudgedRun judged;
            QString why;
            return judgeFinishedRun(run, taper, judged, why) ? judged.report.whole.improvementRatio
                                                             : -1.0;
        };
        JudgedRun clean;
        QString why;
        QVERIFY2(judgeFinishedRun(finished, taper, clean, why), qPrintable(why));
        const double cleanRatio = clean.report.whole.improvementRatio;
        // With a clean ratio of 10, the rule at 20 has to keep more than 9, and with the rule off
        // the ratio has to fall below 5.
        QVERIFY2(ratio(20) > 0.9 * cleanRatio, qPrintable(QString::number(ratio(20))));
        QVERIFY2(ratio(0) < 0.5 * cleanRatio, qPrintable(QString::number(ratio(0))));
    }

    void savesAndCopiesTheReportWithItsFigures() {
        CPlotWindow* window = plotWindow();
        QVERIFY(window != nullptr);
        const QString path = m_scratch.filePath("saved.txt");
        // Takes the place of a file dialog, which would wait for a user.
        window->setSavePicker([&path](QWidget*) { return path; });
        QTest::mouseClick(window->findChild<QPushButton*>("saveReport"), Qt::LeftButton);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        // The saved file has to open with the run's report byte for byte; the figures follow it.
        QVERIFY(bytes.startsWith(QByteArray::fromStdString(m_dialog->runState().report)));
        QVERIFY(bytes.contains("\r\nwhole file"));
        // Equal counts mean that each line feed has a carriage return before it, in the report as
        // well as in the figures added to it.
        QCOMPARE(bytes.count('\n'), bytes.count("\r\n")); // CR LF ends throughout

        // The directory "none" does not exist, so the file cannot be created. The single message
        // expected below also shows that the successful save before it gave none.
        window->setSavePicker([this](QWidget*) { return m_scratch.filePath("none/x.txt"); });
        QTest::mouseClick(window->findChild<QPushButton*>("saveReport"), Qt::LeftButton);
        QCOMPARE(m_prompts.messages.size(), 1);
        QVERIFY(m_prompts.messages[0].contains("cannot be written"));

        QTest::mouseClick(window->findChild<QPushButton*>("copyReport"), Qt::LeftButton);
        const QString copied = QApplication::clipboard()->text();
        QVERIFY(copied.contains("\nwhole file"));
        // The clipboard gets plain line feeds, unlike the saved file.
        QVERIFY(!copied.contains('\r'));

        QTest::mouseClick(window->findChild<QPushButton*>("close"), Qt::LeftButton);
        QTRY_VERIFY(plotWindow() == nullptr);
    }

    // "Plot..." of a large survey applies and judges it on a worker thread: meanwhile the
    // dialog's own timers fire and its progress bar moves, and "Go" waits for the plot.
    void theDialogAnswersWhileALargeSurveyIsPlotted() {
        m_prompts.messages.clear();
        FlightPlan plan = sampleFlightPlan();
        // Makes the survey large enough for the work to last over many timer ticks.
        plan.recordsPerLine = 60'000;
        {
            // The inner block closes the stream, so the file is complete on disk before the plot
            // reads it. The dialog still holds the report of the earlier run, whose input path now
            // leads to this larger flight.
            std::ofstream out(surveyPath().toStdString(), std::ios::binary | std::ios::trunc);
            writeCalibrationFlight(out, plan);
            QVERIFY(out.good());
        }
        auto* bar = m_dialog->findChild<QProgressBar*>("progressBar");
        auto* go = m_dialog->findChild<QPushButton*>("goButton");
        int ticks = 0;
        // Stays at -1 until plotEnded is signalled, and from then on holds the number of ticks
        // seen by that time.
        int ticksAtEnd = -1;
        bool barMoved = false;
        bool goWaited = true;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, [&] {
            // Counting stops when the plot ends, since "Go" is enabled again after that and a late
            // tick would turn goWaited false.
            if (ticksAtEnd < 0) {
                ++ticks;
                barMoved = barMoved || bar->value() > 0;
                goWaited = goWaited && !go->isEnabled();
            }
        });
        connect(m_dialog.get(), &CMainDialog::plotEnded, [&] { ticksAtEnd = ticks; });
        timer.start();
        m_dialog->OnPlot();
        QCOMPARE(ticksAtEnd, -1); // the plot is not done when "Plot..." returns
        QTRY_VERIFY_WITH_TIMEOUT(ticksAtEnd >= 0, runTimeoutMs);
        timer.stop();
        // If the work were done on the dialog's own thread, the 5 ms timer could not fire while it
        // lasted and the count would stay near zero.
        QVERIFY2(ticksAtEnd >= 3, qPrintable(QString("the timer fired %1 times").arg(ticksAtEnd)));
        QVERIFY(barMoved);
        QVERIFY(goWaited);
        QVERIFY(go->isEnabled());
        QCOMPARE(bar->value(), 0);
        QVERIFY(m_prompts.messages.isEmpty());
        CPlotWindow* window = plotWindow();
        QVERIFY(window != nullptr);
        QCOMPARE(window->findChildren<QChartView*>().size(), plan.lines);
        // Each line has 60,000 records, and more than 50,000 of them have to be in the curve, so a
        // large survey is not thinned out for drawing.
        QCOMPARE(static_cast<QLineSeries*>(
                     window->findChild<QChartView*>("chart0")->chart()->series()[0])
                         ->count() > 50'000,
                 true);
        window->close();
        QTRY_VERIFY(plotWindow() == nullptr);
    }
};

// As the test class is defined in this source file, its generated meta-object code is included
// after it.
QTEST_MAIN(PlotWindowTest)
#include "plot_window_test.moc"
