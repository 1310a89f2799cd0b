/*
 * Drives the main dialog as a user would, with simulated typing, clicks and keys, and checks what
 * it shows, stores and asks. Most tests build a fresh dialog, fill its fields by object name,
 * press "Go" and let the event loop turn until the run is over. Message boxes go to a recorder
 * handed to the dialog, so a test reads their caption, text and details without anything blocking
 * on screen. The expected reports come from the command line program run with the same parameters,
 * and closing in mid-run is checked on the desk program as a process of its own.
 */
#include "app/desk_prompts.h"
#include "app/desk_settings.h"
#include "app/ventrixdeskdlg.h"
#include "service/internet_session.h"
#include "support/desk_support.h"
#include "support/recorded_prompts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <memory>

using namespace ventrix;

namespace {

// A whole run of the sample survey pauses 100 ms for each percent of the file read.
constexpr int runTimeoutMs = 180'000;

} // namespace

// Qt Test calls the private slots in the order they are declared: initTestCase once, then each
// test, or each data row of a test, with cleanup after it. Tests must therefore not count on a
// dialog or messages from an earlier one. The helpers above the slots are not slots themselves, so
// they are not run as tests.
class DeskDialogTest : public QObject {
    Q_OBJECT

private:
    // The new dialog is built before the assignment destroys the one held until then. The
    // reference, and widgets found through child(), hold only until the next call or cleanup().
    CMainDialog& makeDialog(FrontEndSettings settings = deskSettings()) {
        m_dialog = std::make_unique<CMainDialog>(std::move(settings), m_prompts);
        return *m_dialog;
    }
    // Searches the whole widget tree of the current dialog by object name and type, so
    // makeDialog() must come first. A missing widget ends the test program at once, which is why
    // callers use the result without a null check.
    template <typename T> T* child(const char* name) {
        T* widget = m_dialog->findChild<T*>(name);
        if (widget == nullptr) {
            qFatal("the dialog has no %s", name);
        }
        return widget;
    }
    void type(const char* field, const QString& text) {
        auto* edit = child<QLineEdit>(field);
        // Key clicks insert at the cursor, so text already in the field would otherwise stay. With
        // an empty text no key is sent and the field is left empty, which the rows for empty
        // fields rely on.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void pressGo() { QTest::mouseClick(child<QPushButton>("goButton"), Qt::LeftButton); }
    // Turns the event loop while waiting, so that what the worker posts to the dialog is still
    // handled; a plain sleep would leave both stuck. Returns false if the run is still going after
    // 180 seconds.
    bool waitForRunEnd() {
        return QTest::qWaitFor([this] { return !m_dialog->runUnderWay(); }, runTimeoutMs);
    }

    // Declared before the dialog, which is handed this object, so that it is destroyed after the
    // dialog.
    RecordedPrompts m_prompts;
    std::unique_ptr<CMainDialog> m_dialog;
    // Shared by all tests of the class and removed with its contents at the end. Tests that write
    // files use different names in it, and "missing.xyz" and "no such survey.xyz" must never be
    // created, since tests need those paths to lead nowhere.
    QTemporaryDir m_scratch;

private slots:
    void initTestCase() {
        // On Unix the Qt application object takes the locale from the environment, and it exists
        // before this slot runs. Setting the numeric part back here keeps the decimal point in C
        // number conversions on a machine with a decimal comma.
        std::setlocale(LC_NUMERIC, "C");
        // Every service these tests reach is on loopback; a proxy must not be asked.
        qputenv("no_proxy", "127.0.0.1");
        // The test program is not installed beside the HTTP client module: the dialog's
        // session uses the build's.
        std::string noModule;
        QVERIFY2(httpClientModuleFrom(VENTRIX_CLIENT_MODULE, noModule) != nullptr,
                 noModule.c_str());
        // A failure in this slot makes Qt Test skip the tests, so none of them runs with scratch
        // paths that lead nowhere.
        QVERIFY(m_scratch.isValid());
    }

    // Runs after a failed test too. The order matters: first the run ends, then the dialog goes,
    // and only then is the recorder emptied, so no late message can reach the next test's record.
    void cleanup() {
        // A run left behind by a failed check must end before its dialog goes.
        if (m_dialog != nullptr && !waitForRunEnd()) {
            // An ordinary test failure would only return from here, and the next test would then
            // destroy this dialog with its run still going. Ending the program avoids that.
            qFatal("a run did not end");
        }
        m_dialog.reset();
        m_prompts = RecordedPrompts();
    }

    void startsWithTheWelcomeTextAndDefaults() {
        CMainDialog& dialog = makeDialog();
        QCOMPARE(dialog.windowTitle(), QString("VentrixApp "));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        auto* box = child<QPlainTextEdit>("reportBox");
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::NoWrap);
        // Fourteen line breaks make fifteen lines when the last one has no break after it.
        QCOMPARE(box->toPlainText().count('\n'), 14);
        QVERIFY(box->toPlainText().contains(
            "\n  1. You should hold internet connection when use this program.\n"));
        QCOMPARE(child<QComboBox>("inputMode")->currentText(), QString("X+Y+ Z"));
        QCOMPARE(child<QComboBox>("outputMode")->currentText(), QString("with dynamic"));
        QCOMPARE(child<QProgressBar>("progressBar")->value(), 0);
        QVERIFY(child<QPushButton>("goButton")->isEnabled());
        QVERIFY(!child<QPushButton>("goButton")->icon().isNull());
        QVERIFY(!dialog.windowIcon().isNull());
    }

    void keyboardFollowsTheDialogsOrder() {
        CMainDialog& dialog = makeDialog();
        dialog.show();
        // Without an active window QApplication::focusWidget() may be null, and the next line uses
        // it unchecked.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QStringList order{QApplication::focusWidget()->objectName()};
        // The first name and nine Tabs give ten names: nine different widgets and then "inputPath"
        // again, which shows that the order closes into a ring. A new control that takes Tab needs
        // one more step here and its place in the list.
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        const QStringList expected{"inputPath",    "inputMode", "outputMode", "loadXyz",
                                   "lowPass",      "highPass",  "reportBox",  "goButton",
                                   "averageField", "inputPath"};
        QCOMPARE(order, expected);

        // Enter in a field ends nothing; Enter on "Go" presses it; Escape ends the dialog.
        for (const char* field : {"inputPath", "lowPass", "highPass", "averageField"}) {
            // In a Qt dialog Enter may press a default button even when the focus is in a field.
            // The dialog staying visible and the empty message list show that neither closing nor
            // "Go" was set off.
            QTest::keyClick(child<QLineEdit>(field), Qt::Key_Return);
        }
        QVERIFY(dialog.isVisible());
        QVERIFY(m_prompts.messages.isEmpty());
        child<QPushButton>("goButton")->setFocus();
        QTest::keyClick(child<QPushButton>("goButton"), Qt::Key_Return);
        // The fields are still empty, so the one box that Enter on "Go" brings is the refusal by
        // the parameter check. No run starts, and the dialog can be closed straight away.
        QCOMPARE(m_prompts.messages.size(), 1);
        QCOMPARE(m_prompts.messages[0].text, QString("Wrong parameters"));
        QTest::keyClick(child<QLineEdit>("lowPass"), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Qt Test pairs this slot with readsEveryFieldWhole by its "_data" ending and runs that test
    // once for each row. The values of a row must follow the columns in order and type; a mismatch
    // is found only at run time.
    void readsEveryFieldWhole_data() {
        QTest::addColumn<int>("inputIndex");
        QTest::addColumn<int>("outputIndex");
        QTest::addColumn<QString>("lowPass");
        QTest::addColumn<QString>("highPass");
        QTest::addColumn<QString>("average");
        QTest::addColumn<int>("coordinateWidth");
        QTest::addColumn<int>("dataWidth");
        // The stored value tells an empty field from a typed zero: empty gives -1, while "0.0"
        // gives 0 and is shown back as "0".
        QTest::addColumn<double>("averageField");
        QTest::addColumn<QString>("averageShown"); // the field's text after "Go"
        // Both settings count down as the list index goes up. The expected mode is 3 minus the
        // input index and the expected level 2 minus the output index: input 1 with output 1 gives
        // mode 2 and level 1. Reordering the entries of either list would break this.
        QTest::addColumn<int>("coordinateMode");
        QTest::addColumn<int>("outputLevel");
        // clang-format off
        QTest::newRow("whole numbers, defaults") << 0 << 0 << "360" << "9" << "" << 360 << 9 << -1.0 << "" << 3 << 2;
        QTest::newRow("blanks around")           << 0 << 0 << " 12" << " 3 " << " 50000 " << 12 << 3 << 50000.0 << "50000" << 3 << 2;
        // The check refuses a negative high pass width, but the value read is still stored, so
        // this row expects -5.
        QTest::newRow("signs")                   << 0 << 0 << "+20" << "-5" << "" << 20 << -5 << -1.0 << "" << 3 << 2;
        QTest::newRow("empty high pass is 0")    << 0 << 0 << "360" << "" << "" << 360 << 0 << -1.0 << "" << 3 << 2;
        QTest::newRow("average given")           << 0 << 0 << "360" << "9" << "50000" << 360 << 9 << 50000.0 << "50000" << 3 << 2;
        QTest::newRow("average zero: the mean")  << 0 << 0 << "360" << "9" << "0.0" << 360 << 9 << 0.0 << "0" << 3 << 2;
        QTest::newRow("average decimal point")   << 0 << 0 << "360" << "9" << "51234.5" << 360 << 9 << 51234.5 << "51234.5" << 3 << 2;
        QTest::newRow("average decimal comma")   << 0 << 0 << "360" << "9" << "51234,5" << 360 << 9 << 51234.5 << "51234.5" << 3 << 2;
        // A comma followed by three digits groups thousands, so "52,164" is 52164, while the comma
        // in "51234,5" one row above is a decimal sign. When a point follows as well, as in
        // "52,164.25" below, the comma can only group.
        QTest::newRow("average thousands comma") << 0 << 0 << "360" << "9" << "52,164" << 360 << 9 << 52164.0 << "52164" << 3 << 2;
        QTest::newRow("thousands and decimals")  << 0 << 0 << "360" << "9" << "52,164.25" << 360 << 9 << 52164.25 << "52164.25" << 3 << 2;
        QTest::newRow("X+Y, hard & soft")        << 1 << 1 << "360" << "9" << "" << 360 << 9 << -1.0 << "" << 2 << 1;
        QTest::newRow("Z, hard only")            << 2 << 2 << "360" << "9" << "" << 360 << 9 << -1.0 << "" << 1 << 0;
        QTest::newRow("fiducial only")           << 3 << 0 << "360" << "9" << "" << 360 << 9 << -1.0 << "" << 0 << 2;
        // clang-format on
    }

    // With no survey file the check refuses the run, after the fields have been stored and the
    // values read shown back in them.
    void readsEveryFieldWhole() {
        // Only the inputs are fetched here. The expected values are looked up by column name in
        // the QTEST lines below, so those names must match the columns exactly.
        QFETCH(int, inputIndex);
        QFETCH(int, outputIndex);
        QFETCH(QString, lowPass);
        QFETCH(QString, highPass);
        QFETCH(QString, average);
        makeDialog();
        child<QComboBox>("inputMode")->setCurrentIndex(inputIndex);
        child<QComboBox>("outputMode")->setCurrentIndex(outputIndex);
        type("lowPass", lowPass);
        type("highPass", highPass);
        type("averageField", average);
        pressGo();
        QCOMPARE(m_prompts.messages.size(), 1);
        const RunSettings& settings = m_dialog->runState().settings;
        // QTEST needs the value and the column to have the same type, hence the casts to the int
        // columns.
        QTEST(int(settings.coordinateWidth), "coordinateWidth");
        QTEST(int(settings.dataWidth), "dataWidth");
        QTEST(settings.averageField, "averageField");
        QTEST(child<QLineEdit>("averageField")->text(), "averageShown");
        // Checks the text against the stored number and not against what was typed: " 12" must
        // come back as "12", "+20" as "20", and an empty high pass as "0".
        QCOMPARE(child<QLineEdit>("lowPass")->text(), QString::number(settings.coordinateWidth));
        QCOMPARE(child<QLineEdit>("highPass")->text(), QString::number(settings.dataWidth));
        QTEST(int(settings.coordinateMode), "coordinateMode");
        QTEST(int(settings.outputLevel), "outputLevel");
    }

    void refusesWrongParameters_data() {
        QTest::addColumn<QString>("lowPass");
        QTest::addColumn<QString>("highPass");
        QTest::addColumn<QString>("average");
        QTest::addColumn<QString>("path");
        // Accepted means only that the fields passed the check and a run began. These runs then
        // fail on the path, so the tests stay short.
        QTest::addColumn<bool>("accepted");
        // A null string here leaves the details unchecked for that row; an empty but non-null one
        // would be compared.
        QTest::addColumn<QString>("details"); // the reason below the box's text
        const QString missing = m_scratch.filePath("missing.xyz");
        const QString tooWide =
            "The low pass filter width times 0.9 must be greater than the high pass filter width.";
        const QString tooShort = "The low pass filter width must be at least 18 records.";
        const QString notFound =
            "Cannot open survey file '" + missing + "': No such file or directory.";
        const QString lowPassEmpty =
            "The low pass filter field is empty: give its width in records.";
        const QString outsideEarth = "nT, but the Earth's field lies between 15000 and 75000 nT; "
                                     "leave it empty to use the survey's mean.";
        // clang-format off
        QTest::newRow("all empty")               << "" << "" << "" << "" << false << lowPassEmpty;
        // Blanks alone count as an empty field.
        QTest::newRow("empty low pass")          << "  " << "9" << "" << missing << false << lowPassEmpty;
        // 10 times 0.9 is 9, which is not greater than 9. The width is also below 18 records, yet
        // the expected reason is the ratio, so the ratio has to be checked before the minimum.
        QTest::newRow("10/9: 9 is not below 9")  << "10" << "9" << "" << missing << false << tooWide;
        // 11 times 0.9 is 9.9, which is greater than 9, so this row passes the ratio and is
        // stopped by the minimum of 18 records.
        QTest::newRow("11/9: below 18 records")  << "11" << "9" << "" << missing << false << tooShort;
        QTest::newRow("17/0: below 18 records")  << "17" << "0" << "" << missing << false << tooShort;
        QTest::newRow("18/0")                    << "18" << "0" << "" << missing << true << notFound;
        QTest::newRow("20/18")                   << "20" << "18" << "" << missing << false << tooWide;
        // 36 times 0.9 is 32.4: a high pass of 32 is just allowed, and 33 in the next row is just
        // refused.
        QTest::newRow("36/32")                   << "36" << "32" << "" << missing << true << notFound;
        QTest::newRow("36/33")                   << "36" << "33" << "" << missing << false << tooWide;
        QTest::newRow("negative high pass")      << "360" << "-1" << "" << missing << false << "The high pass filter width must be 0 or more taps.";
        QTest::newRow("empty path")              << "360" << "9" << "" << "" << false << "No survey file was given.";
        // Unlike the empty path above, a path of blanks passes the check and fails when the file
        // is opened. Its details are left unchecked.
        QTest::newRow("path of blanks")          << "360" << "9" << "" << "   " << true << QString();
        // 4294967332 is 2^32 + 36. Cut to 32 bits it would be 36, a width that goes well with 9,
        // so the run would wrongly be accepted.
        QTest::newRow("low pass beyond 32 bits") << "4294967332" << "9" << "" << missing << false << "The low pass filter width is out of range.";
        // -4294967287 is 9 - 2^32, so cutting it to 32 bits would give a harmless-looking 9.
        QTest::newRow("high pass beyond 32 bits") << "360" << "-4294967287" << "" << missing << false << "The high pass filter width is out of range.";
        QTest::newRow("36s: a unit after the low pass") << "36s" << "3" << "" << missing << false << "The low pass filter field must hold a whole number of records, not '36s'.";
        QTest::newRow("decimal low pass")        << "36.7" << "3" << "" << missing << false << "The low pass filter field must hold a whole number of records, not '36.7'.";
        QTest::newRow("letters in the low pass") << "abc" << "3" << "" << missing << false << "The low pass filter field must hold a whole number of records, not 'abc'.";
        QTest::newRow("letters after high pass") << "360" << "9taps" << "" << missing << false << "The high pass filter field must hold a whole number of taps, not '9taps'.";
        QTest::newRow("average zero: the mean")  << "360" << "9" << "0" << missing << true << notFound;
        // Zero is let through as the request for the survey's mean, but any other value has to lie
        // in the Earth's range, however close to zero it is.
        QTest::newRow("average just above zero") << "360" << "9" << "0.001" << missing << false << "The average field reads as 0.001 " + outsideEarth;
        // Four digits follow the comma, so it cannot group thousands: the text is read as 52.1645,
        // far below 15000. The reason quotes the number as read, which shows the user how the
        // comma was taken.
        QTest::newRow("average of a decimal comma below the Earth's") << "360" << "9" << "52,1645" << missing << false << "The average field reads as 52.1645 " + outsideEarth;
        QTest::newRow("average above the Earth's") << "360" << "9" << "80000" << missing << false << "The average field reads as 80000 " + outsideEarth;
        QTest::newRow("average with a unit")     << "360" << "9" << "51234.5nT" << missing << false << "The average field must hold a total field in nT (digits with an optional decimal point or comma), not '51234.5nT'.";
        QTest::newRow("average in exponent form") << "360" << "9" << "1e-300" << missing << false << "The average field must hold a total field in nT (digits with an optional decimal point or comma), not '1e-300'.";
        QTest::newRow("average of two commas")   << "360" << "9" << "52,164,5" << missing << false << "The average field must hold a total field in nT (digits with an optional decimal point or comma), not '52,164,5'.";
        // clang-format on
    }

    // An accepted run of a file that does not exist ends at once with "No input file"; either
    // box gives the reason below its text.
    void refusesWrongParameters() {
        QFETCH(QString, lowPass);
        QFETCH(QString, highPass);
        QFETCH(QString, average);
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        QFETCH(QString, details);
        makeDialog();
        type("lowPass", lowPass);
        type("highPass", highPass);
        type("averageField", average);
        type("inputPath", path);
        pressGo();
        auto* go = child<QPushButton>("goButton");
        if (accepted) {
            // No event has been handled since the click, so the button must already be disabled
            // when the click returns. The next line turns the event loop until the run has ended.
            QVERIFY(!go->isEnabled());
            QTRY_VERIFY(go->isEnabled());
            QCOMPARE(m_prompts.messages.size(), 1);
            QCOMPARE(m_prompts.messages[0].caption, QString("Ventrix"));
            QCOMPARE(m_prompts.messages[0].text, QString("No input file"));
        } else {
            QVERIFY(go->isEnabled());
            QVERIFY(!m_dialog->runUnderWay());
            QCOMPARE(m_prompts.messages.size(), 1);
            // The three leading blanks belong to the caption and tell this box, given by the
            // check, from one given by a run, whose caption is plain "Ventrix".
            QCOMPARE(m_prompts.messages[0].caption, QString("   Ventrix"));
            QCOMPARE(m_prompts.messages[0].text, QString("Wrong parameters"));
            QVERIFY(child<QPlainTextEdit>("reportBox")->isReadOnly());
            // A refused run must leave the welcome text in place, unlike an accepted one, which
            // clears it even when the file is missing.
            QCOMPARE(child<QPlainTextEdit>("reportBox")->toPlainText(), reportBoxText(WelcomeText));
        }
        if (!details.isNull()) {
            QCOMPARE(m_prompts.messages[0].details, details);
        }
    }

    // Every warning and notice the command line prints after a run comes in a box after the
    // report.
    void showsEveryWarningOfTheRun() {
        QFile file(m_scratch.filePath("headers only.xyz"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A line header and a comment but no record: the file opens, so the run goes through to a
        // report instead of ending with "No input file".
        file.write("Line 1\n/ no records\n");
        file.close();
        makeDialog();
        type("inputPath", file.fileName());
        type("lowPass", "36");
        type("highPass", "3");
        pressGo();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("goButton")->isEnabled(), runTimeoutMs);
        QCOMPARE(m_prompts.messages.size(), 1);
        const RecordedPrompts::Message& warning = m_prompts.messages[0];
        QCOMPARE(warning.caption, QString("Ventrix"));
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QVERIFY2(warning.text.startsWith("The survey file holds no data record"),
                 qPrintable(warning.text));
        // The recorder keeps the report box's text as it was when the message came, so this shows
        // that the report was already in place by then.
        QVERIFY(warning.reportBox.contains("Gaus:"));
    }

    void missingFileLeavesAnEmptyEditableReport() {
        makeDialog();
        type("inputPath", m_scratch.filePath("no such survey.xyz"));
        type("lowPass", "360");
        type("highPass", "9");
        pressGo();
        QTRY_VERIFY(child<QPushButton>("goButton")->isEnabled());
        QCOMPARE(m_prompts.messages.size(), 1);
        QCOMPARE(m_prompts.messages[0].caption, QString("Ventrix"));
        QCOMPARE(m_prompts.messages[0].text, QString("No input file"));
        // The box comes while the run is under way, with the welcome notice still shown.
        QCOMPARE(m_prompts.messages[0].reportBox, reportBoxText(WelcomeText));
        auto* box = child<QPlainTextEdit>("reportBox");
        // When the run has ended the welcome notice is gone too, and the box is left empty and
        // open for editing.
        QCOMPARE(box->toPlainText(), QString());
        QVERIFY(!box->isReadOnly());
        QCOMPARE(child<QProgressBar>("progressBar")->value(), 0);
    }

    // The dialog and `ventrix compute` read the same settings from the same environment.
    void runShowsTheReportOfTheCommandLine() {
        makeDialog();
        type("inputPath", samplePath());
        type("lowPass", "360");
        type("highPass", "9");
        auto* bar = child<QProgressBar>("progressBar");
        auto* box = child<QPlainTextEdit>("reportBox");
        auto* go = child<QPushButton>("goButton");
        QList<int> positions;
        // Collects every position the bar takes, since the later checks need the whole course of
        // the run and not only its end.
        connect(bar, &QProgressBar::valueChanged, this, [&](int value) { positions << value; });

        pressGo();
        QVERIFY(!go->isEnabled());
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->toPlainText(), reportBoxText(WelcomeText));
        // Waits for the first step above zero, so that the next line looks at the button in the
        // middle of the run.
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last() > 0, runTimeoutMs);
        QVERIFY(!go->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), runTimeoutMs);

        QProcess cli;
        cli.start(VENTRIX_CLI, {"compute", samplePath(), "--low-pass", "360", "--high-pass", "9"});
        QVERIFY(cli.waitForFinished(runTimeoutMs));
        const QByteArray report = cli.readAllStandardOutput();
        // Makes sure that the program's output has CR LF line ends before it is converted for the
        // comparison; the text of the box itself has plain line feeds.
        QVERIFY(report.contains("\r\n"));
        QCOMPARE(box->toPlainText(), reportBoxText(report.toStdString()));
        QVERIFY(!box->isReadOnly());
        QCOMPARE(bar->value(), 0);
        QCOMPARE(positions.last(), 0);
        // The last position is the reset to 0, as the line above checks, so it is left out: a
        // course such as 1, 2, 3, 0 passes, while 1, 3, 2, 0 does not.
        QVERIFY(std::is_sorted(positions.begin(), positions.end() - 1));
        // A valid report gives no box; one the command line calls unfinished gives its warning.
        QCOMPARE(m_prompts.messages.isEmpty(), cli.exitCode() == 0);
    }

    // The verdict's doubt comes in a box as the command line words it: the sample in a mode
    // without the altitude column, whose altitude moves with every pitch.
    void cautionsAfterAFitThatTakesTheVerticalGradient() {
        makeDialog();
        type("inputPath", samplePath());
        // Index 1 is the X+Y mode, stored as coordinate mode 2.
        child<QComboBox>("inputMode")->setCurrentIndex(1);
        type("lowPass", "360");
        type("highPass", "9");
        pressGo();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("goButton")->isEnabled(), runTimeoutMs);
        QCOMPARE(m_prompts.messages.size(), 1);
        const RecordedPrompts::Message& caution = m_prompts.messages[0];
        QCOMPARE(caution.icon, QMessageBox::Warning);
        // The figure of 2.41 m belongs to the sample survey with these filter widths; a change to
        // either may call for a new number here.
        QVERIFY2(caution.text.startsWith("Verdict: valid, with a caution.\n"
                                         "The altitude changes in the band (std 2.41 m)"),
                 qPrintable(caution.text));
        QVERIFY(caution.text.contains("has no altitude column"));
    }

    void warnsAfterTheReportWhenTheServiceGivesNoAnswer() {
        // The first stretch of the sample survey, with a service that refuses the connection.
        QFile sample(samplePath());
        QVERIFY(sample.open(QIODevice::ReadOnly));
        QFile part(m_scratch.filePath("part.xyz"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        // With at most 200 records a low pass of 360 records would be longer than the whole file,
        // so this test uses 90. That still passes the check, since 90 times 0.9 is 81, well above
        // 9.
        for (int i = 0; i < 200; ++i) {
            part.write(sample.readLine());
        }
        part.close();
        FrontEndSettings settings = deskSettings();
        // Port 1 on loopback normally has no listener, so the connection is refused at once and
        // nothing leaves the machine. The timeout of 5 seconds only limits the wait should no
        // refusal come.
        settings.run.serviceAddress = "http://127.0.0.1:1/coefficients";
        settings.connectTimeoutSeconds = 5;
        makeDialog(settings);
        type("inputPath", part.fileName());
        type("lowPass", "90");
        type("highPass", "9");
        pressGo();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("goButton")->isEnabled(), runTimeoutMs);
        const QString report = child<QPlainTextEdit>("reportBox")->toPlainText();
        QVERIFY(report.contains("\nGaus:"));
        QCOMPARE(m_prompts.messages.size(), 1);
        const RecordedPrompts::Message& warning = m_prompts.messages[0];
        QCOMPARE(warning.caption, QString("Ventrix"));
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QVERIFY2(warning.text.contains("the hard terms are not finished"),
                 qPrintable(warning.text));
        // The text held when the warning came equals the final text, so the report was complete
        // before the box and was not changed after it.
        QCOMPARE(warning.reportBox, report);
    }

    void loadXyzPutsTheChosenPathIntoTheField() {
        makeDialog();
        auto* path = child<QLineEdit>("inputPath");
        // One answer is used for each click: first a chosen path, then an empty one, as from a
        // cancelled picker, which must leave the field as it was.
        m_prompts.answers = QStringList{"/surveys/flight 7/calibration.xyz", ""};
        QTest::mouseClick(child<QPushButton>("loadXyz"), Qt::LeftButton);
        QCOMPARE(path->text(), QString("/surveys/flight 7/calibration.xyz"));
        QTest::mouseClick(child<QPushButton>("loadXyz"), Qt::LeftButton);
        QCOMPARE(path->text(), QString("/surveys/flight 7/calibration.xyz"));
        QVERIFY(m_prompts.answers.isEmpty());
    }

    void surveyPickerOffersBothFilters() {
        const auto picker = makeSurveyFileDialog(nullptr);
        // "fileTypeCombo" is the object name inside Qt's own file dialog. The platform's native
        // dialog has no such child widget, so the picker has to be the Qt one for this lookup to
        // work.
        auto* types = picker->findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(types != nullptr);
        QStringList names;
        for (int i = 0; i < types->count(); ++i) {
            names << types->itemText(i);
        }
        QCOMPARE(names, QStringList({"*.xyz", "All Files (*.*)"}));
        QCOMPARE(types->currentIndex(), 0);
        // AnyFile also lets the user type the name of a file that does not exist; such a name is
        // then reported by the run.
        QCOMPARE(picker->fileMode(), QFileDialog::AnyFile);
    }

    void aboutBoxComesFromTheContextMenu() {
        CMainDialog& dialog = makeDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A right click on the dialog itself, away from its controls, through the window
        // system's path (which makes the context-menu event).
        QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {},
                          QPoint(dialog.width() - 4, 4));
        // The click passes through the window's event queue, so the menu may not be open yet when
        // mouseClick returns.
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QWidget* menu = QApplication::activePopupWidget();
        QCOMPARE(menu->actions().size(), 3); // About, "Plot...", "Save report..."
        QCOMPARE(menu->actions()[0]->text(), QString("&About VentrixDesk..."));
        // "A" is the mnemonic marked by the ampersand in "&About VentrixDesk...".
        QTest::keyClick(menu, Qt::Key_A);

        CAboutDialog* about = nullptr;
        // The assignment sits inside the condition so that each try looks the box up again; once
        // it passes, the pointer is set and the box is visible.
        QTRY_VERIFY((about = dialog.findChild<CAboutDialog*>()) != nullptr && about->isVisible());
        QCOMPARE(about->windowTitle(), QString("About VentrixDesk"));
        QVERIFY(about->isModal());
        QStringList texts;
        for (const QLabel* label : about->findChildren<QLabel*>()) {
            texts << label->text();
        }
        QVERIFY(texts.contains("VentrixApp Version 1.0"));
        auto* ok = about->findChild<QPushButton*>();
        QCOMPARE(ok->text(), QString("OK"));
        QTest::mouseClick(ok, Qt::LeftButton);
        // Waits until the box is no longer a child of the dialog. Hiding it would not be enough,
        // as findChild also finds hidden widgets.
        QTRY_VERIFY(dialog.findChild<CAboutDialog*>() == nullptr);
    }

    // The run cannot be stopped; closing the window mid-run must still end the program at once
    // and cleanly.
    void closingDuringARunEndsTheProgram() {
        QProcess desk;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt prints a warning on standard error when this variable is unset, which would spoil the
        // last check. A directory from QTemporaryDir is open to its owner only, as Qt expects of a
        // runtime directory.
        environment.insert("XDG_RUNTIME_DIR", m_scratch.path());
        desk.setProcessEnvironment(environment);
        desk.start(VENTRIX_DESK, {"--survey", samplePath(), "--low-pass", "360", "--high-pass", "9",
                                  "--go", "--close-after", "1000"});
        // A program that waited for the run would hang: its worker waits on the dialog.
        QVERIFY(desk.waitForFinished(60'000));
        // A crash on the way out, such as one from a worker still using the destroyed dialog,
        // would show up here as CrashExit.
        QCOMPARE(desk.exitStatus(), QProcess::NormalExit);
        QCOMPARE(desk.exitCode(), 0);
        QCOMPARE(desk.readAllStandardError(), QByteArray());
    }
};

// Creates the QApplication and runs the slots. The include after it has to stay below the class,
// because it holds the meta-object code for a Q_OBJECT class defined in a source file.
QTEST_MAIN(DeskDialogTest)
#include "desk_test.moc"
