#include "app/desk_settings.h"
#include "app/plot_window.h"
#include "app/ventrixdeskdlg.h"
#include "support/desk_support.h"
#include "support/recorded_prompts.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <memory>

using namespace ventrix;

namespace {

// A whole run of the sample survey pauses 100 ms for each percent of the file read.
constexpr int runTimeoutMs = 180'000;

} // namespace

// What the dialog tells of its own ways: the command-line names of its modes, the units of its
// fields, the keys of the plot and the save, and the column settings a CSV file needs.
class DeskHintsTest : public QObject {
    Q_OBJECT

private:
    RecordedPrompts m_prompts;
    std::unique_ptr<CMainDialog> m_dialog;
    QTemporaryDir m_scratch;

    template <typename T> T* child(const char* name) {
        T* widget = m_dialog->findChild<T*>(name);
        if (widget == nullptr) {
            qFatal("the dialog has no %s", name);
        }
        return widget;
    }
    void run(const QString& survey, const char* lowPass, const char* highPass) {
        child<QLineEdit>("inputPath")->setText(survey);
        child<QLineEdit>("lowPass")->setText(lowPass);
        child<QLineEdit>("highPass")->setText(highPass);
        QTest::mouseClick(child<QPushButton>("goButton"), Qt::LeftButton);
    }
    bool runEnded() {
        return QTest::qWaitFor([this] { return !m_dialog->runUnderWay(); }, runTimeoutMs);
    }
    void press(QWidget* window, int key) {
        QTest::keyClick(window, static_cast<Qt::Key>(key), Qt::ControlModifier);
    }

private slots:
    void initTestCase() {
        std::setlocale(LC_NUMERIC, "C");
        qputenv("no_proxy", "127.0.0.1");
        QVERIFY(m_scratch.isValid());
    }

    void init() { m_dialog = std::make_unique<CMainDialog>(deskSettings(), m_prompts); }

    void cleanup() {
        if (!runEnded()) {
            qFatal("a run did not end");
        }
        m_dialog.reset();
        m_prompts = RecordedPrompts();
    }

    void modesTellTheirCommandLineNames_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("option");
        // clang-format off
        QTest::newRow("X+Y+ Z")        << "inputMode" << 0 << "X+Y+ Z" << "--input HXY";
        QTest::newRow("X+Y")           << "inputMode" << 1 << "X+Y" << "--input XY";
        QTest::newRow("Z")             << "inputMode" << 2 << "Z" << "--input H";
        QTest::newRow("fiducial only") << "inputMode" << 3 << "fiducial only" << "--input fiducial";
        QTest::newRow("with dynamic")  << "outputMode" << 0 << "with dynamic" << "--output dynamic";
        QTest::newRow("hard & soft")   << "outputMode" << 1 << "hard & soft" << "--output soft";
        QTest::newRow("hard only")     << "outputMode" << 2 << "hard only" << "--output hard";
        // clang-format on
    }

    // Each item's tooltip ends in its option, and the closed list shows that of its choice.
    void modesTellTheirCommandLineNames() {
        QFETCH(QString, list);
        QFETCH(int, index);
        QFETCH(QString, item);
        QFETCH(QString, option);
        auto* modes = child<QComboBox>(list.toLatin1().constData());
        QCOMPARE(modes->itemText(index), item); // the names themselves stay
        const QString tip = modes->itemData(index, Qt::ToolTipRole).toString();
        QVERIFY2(tip.endsWith("On the command line: " + option), qPrintable(tip));
        modes->setCurrentIndex(index);
        QCOMPARE(modes->toolTip(), tip);
    }

    void fieldsTellTheirUnits_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("option");
        QTest::newRow("low pass") << "lowPass"
                                  << "records"
                                  << "--low-pass RECORDS";
        QTest::newRow("high pass") << "highPass"
                                   << "taps"
                                   << "--high-pass TAPS";
        QTest::newRow("average") << "averageField"
                                 << "nT"
                                 << "--average NT";
    }

    void fieldsTellTheirUnits() {
        QFETCH(QString, field);
        QFETCH(QString, unit);
        QFETCH(QString, option);
        auto* edit = child<QLineEdit>(field.toLatin1().constData());
        QCOMPARE(edit->placeholderText(), unit);
        QCOMPARE(edit->text(), QString()); // a hint, not a value
        QVERIFY2(edit->toolTip().contains(" in " + unit), qPrintable(edit->toolTip()));
        QVERIFY2(edit->toolTip().endsWith(option), qPrintable(edit->toolTip()));
    }

    // The line under the report box names the keys; they work from anywhere in the window, and
    // the context menu shows them beside its items. Before a run both say there is nothing yet;
    // after it Ctrl+S saves the report as made and Ctrl+P opens the plot, whose own Ctrl+S saves
    // the report with its figures.
    void keysTheWindowTellsOpenThePlotAndTheSave() {
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        const QString hint = child<QLabel>("hint")->text();
        QVERIFY(m_dialog->rect().contains(child<QLabel>("hint")->geometry()));
        for (const char* name : {"plotAction", "saveAction"}) {
            const QKeySequence keys = child<QAction>(name)->shortcut();
            QVERIFY2(hint.contains(keys.toString()), qPrintable(hint + " " + keys.toString()));
        }
        QCOMPARE(child<QAction>("plotAction")->shortcut(), QKeySequence("Ctrl+P"));
        QCOMPARE(child<QAction>("saveAction")->shortcut(), QKeySequence("Ctrl+S"));

        press(child<QLineEdit>("lowPass"), Qt::Key_P);
        press(child<QComboBox>("inputMode"), Qt::Key_S);
        QCOMPARE(m_prompts.messages.size(), 2);
        QVERIFY(m_prompts.messages[0].text.contains("no report to plot yet"));
        QVERIFY(m_prompts.messages[1].text.contains("no report to save yet"));
        m_prompts.messages.clear();

        run(samplePath(), "360", "9");
        QVERIFY(runEnded());
        QVERIFY(m_prompts.messages.isEmpty());
        const QString saved = m_scratch.filePath("report.txt");
        m_prompts.answers = QStringList{saved, m_scratch.filePath("with figures.txt")};
        press(m_dialog.get(), Qt::Key_S);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::fromStdString(m_dialog->runState().report));

        press(child<QLineEdit>("inputPath"), Qt::Key_P);
        CPlotWindow* window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = m_dialog->findChild<CPlotWindow*>()) != nullptr,
                                 runTimeoutMs);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(window->findChild<QPushButton*>("saveReport")->toolTip(), QString("Ctrl+S"));
        press(window, Qt::Key_S);
        // The key presses the button, which shows itself pressed for a moment first.
        QFile withFigures(m_scratch.filePath("with figures.txt"));
        QTRY_VERIFY(withFigures.exists());
        QVERIFY(withFigures.open(QIODevice::ReadOnly));
        QCOMPARE(withFigures.readAll(), window->reportText().toLocal8Bit());
        QVERIFY(m_prompts.answers.isEmpty());
        QVERIFY(m_prompts.messages.isEmpty());
        window->close();
    }

    // A CSV read as seven columns gives no record; the box names the settings that read it, not
    // the command line's option.
    void aCsvIsToldTheColumnSettings() {
        const QString csv = m_scratch.filePath("export.csv");
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("line,mag,fx,fy,fz,alt,lon,lat\n");
        for (int i = 0; i < 40; ++i) {
            file.write("1010,52034.2,15912.5,2236.3,49454.9,3000,24.5,60.2\n");
        }
        file.close();
        run(csv, "36", "3");
        QVERIFY(runEnded());
        QCOMPARE(m_prompts.messages.size(), 1);
        const QString text = m_prompts.messages[0].text;
        QVERIFY2(text.startsWith("The survey file holds no data record: its numbers are "
                                 "separated by commas"),
                 qPrintable(text));
        for (const char* words : {"configuration file", "columns = ", "auto", "line-column",
                                  "time-column", "--config"}) {
            QVERIFY2(text.contains(words), qPrintable(QString(words) + " in: " + text));
        }
        QVERIFY2(!text.contains("--columns"), qPrintable(text));
    }
};

QTEST_MAIN(DeskHintsTest)
#include "desk_hints_test.moc"
