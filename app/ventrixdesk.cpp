#include "app/ventrixdesk.h"

#include "app/desk_prompts.h"
#include "app/desk_settings.h"
#include "app/plot_window.h"
#include "app/ventrixdeskdlg.h"

#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace ventrix {

namespace {

// Time for the window system to draw the dialog before its picture is taken.
constexpr int screenshotDelayMs = 500;
// How often the end of the worker thread is looked for before the plot window opens.
constexpr int pollMs = 50;

} // namespace

CDeskApp::CDeskApp(int& argc, char** argv) : QApplication(argc, argv) {
    // Qt took the locale from the environment; numbers are read and written with a point.
    std::setlocale(LC_NUMERIC, "C");
    setApplicationName("VentrixApp");
    setApplicationVersion(VENTRIX_VERSION);
}

int CDeskApp::InitInstance() {
    QCommandLineParser options;
    options.setApplicationDescription(
        "The Ventrix dialog: computes the magnetic compensation coefficients of a survey "
        "aircraft from a calibration flight. The options fill the fields as if typed and are "
        "meant for scripts, such as the one that takes the dialog's picture.");
    const QCommandLineOption helpOption = options.addHelpOption();
    const QCommandLineOption versionOption = options.addVersionOption();
    // clang-format off
    const QCommandLineOption survey("survey", "Put FILE into the survey file field.", "FILE");
    const QCommandLineOption lowPass("low-pass", "Put RECORDS into the low pass filter field.", "RECORDS");
    const QCommandLineOption highPass("high-pass", "Put TAPS into the high pass filter field.", "TAPS");
    const QCommandLineOption average("average", "Put NT into the average (optional) field.", "NT");
    const QCommandLineOption go("go", "Press Go once the dialog is shown.");
    const QCommandLineOption screenshot("screenshot", "Save the dialog as the screen shows it to FILE (PNG) after the run (with --go) or once it is shown, then end.", "FILE");
    const QCommandLineOption plot("plot", "Open the plot window once the run has ended (with --go); --screenshot then saves that window.");
    const QCommandLineOption closeAfter("close-after", "Close the dialog MS milliseconds after it is shown, as its close box does.", "MS");
    // clang-format on
    options.addOptions({survey, lowPass, highPass, average, go, screenshot, plot, closeAfter});
    if (!options.parse(arguments())) {
        std::fprintf(stderr, "ventrix-desk: %s\n", qPrintable(options.errorText()));
        return 2;
    }
    if (options.isSet(helpOption)) {
        options.showHelp(0);
    }
    if (options.isSet(versionOption)) {
        options.showVersion();
    }
    bool closeAfterValid = true;
    const int closeAfterMs = options.value(closeAfter).toInt(&closeAfterValid);
    if (options.isSet(closeAfter) && (!closeAfterValid || closeAfterMs < 0)) {
        std::fprintf(stderr, "ventrix-desk: --close-after takes milliseconds, not '%s'\n",
                     qPrintable(options.value(closeAfter)));
        return 2;
    }

    ModalPrompts prompts;
    FrontEndSettings settings;
    std::string error;
    if (!readDeskSettings(settings, error)) {
        std::fprintf(stderr, "ventrix-desk: %s\n", error.c_str());
        prompts.message(nullptr, productCaption, QString::fromLocal8Bit(error),
                        QMessageBox::Critical);
        return 2;
    }

    CMainDialog dialog(settings, prompts);
    const struct {
        const QCommandLineOption& option;
        const char* field;
    } fields[] = {{survey, "inputPath"},
                  {lowPass, "lowPass"},
                  {highPass, "highPass"},
                  {average, "averageField"}};
    for (const auto& f : fields) {
        if (options.isSet(f.option)) {
            dialog.findChild<QLineEdit*>(f.field)->setText(options.value(f.option));
        }
    }

    int status = 0;
    const bool plotAfterRun = options.isSet(plot);
    if (plotAfterRun) {
        // "Go" comes back while the worker thread is still ending; plot once it has ended.
        auto* waitForWorker = new QTimer(&dialog);
        waitForWorker->setInterval(pollMs);
        connect(waitForWorker, &QTimer::timeout, &dialog, [&dialog, waitForWorker] {
            if (!dialog.runUnderWay()) {
                waitForWorker->stop();
                dialog.OnPlot();
            }
        });
        connect(&dialog, &CMainDialog::runEnded, waitForWorker, qOverload<>(&QTimer::start));
    }
    if (options.isSet(screenshot)) {
        const QString file = options.value(screenshot);
        // Taken once the window to show is there and the window system has had time to draw it.
        auto* shoot = new QTimer(&dialog);
        shoot->setInterval(screenshotDelayMs);
        connect(shoot, &QTimer::timeout, &dialog, [&dialog, &status, file, plotAfterRun, shoot] {
            QWidget* shown = dialog.findChild<CPlotWindow*>();
            if (plotAfterRun && shown == nullptr) {
                return;
            }
            shoot->stop();
            if (shown == nullptr) {
                shown = &dialog;
            }
            const QPixmap shot = shown->screen()->grabWindow(shown->winId());
            if (shot.isNull() || !shot.save(file, "PNG")) {
                std::fprintf(stderr, "ventrix-desk: cannot save the picture to %s\n",
                             qPrintable(file));
                status = 1;
            }
            dialog.reject();
        });
        if (options.isSet(go)) {
            connect(&dialog, &CMainDialog::runEnded, shoot, qOverload<>(&QTimer::start));
        } else {
            shoot->start();
        }
    }
    if (options.isSet(go)) {
        QTimer::singleShot(0, &dialog,
                           [&dialog] { dialog.findChild<QPushButton*>("goButton")->click(); });
    }
    if (options.isSet(closeAfter)) {
        QTimer::singleShot(closeAfterMs, &dialog, &QWidget::close);
    }

    dialog.exec();
    if (dialog.runUnderWay()) {
        // The run cannot be stopped, and its thread must not outlive the dialog and the service
        // it uses, so the program ends here, the run with it. The run only reads its survey
        // file and the dialog writes no file, so nothing is left half-written.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace ventrix

int main(int argc, char** argv) {
    ventrix::CDeskApp app(argc, argv);
    return app.InitInstance();
}
