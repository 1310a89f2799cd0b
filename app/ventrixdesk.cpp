#include "app/ventrixdesk.h"

#include "app/desk_options.h"
#include "app/desk_prompts.h"
#include "app/desk_settings.h"
#include "app/plot_window.h"
#include "app/ventrixdeskdlg.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // Qt has taken its own options (-platform, -style, ...) out of arguments() by now.
    DeskOptions options;
    QString optionError;
    if (!parseDeskOptions(arguments(), options, optionError)) {
        std::fprintf(stderr, "ventrix-desk: %s\n", qPrintable(optionError));
        return 2;
    }
    if (options.help || options.version) {
        std::fputs(qPrintable(options.help ? deskHelpText() : deskVersionText()), stdout);
        return 0;
    }

    ModalPrompts prompts;
    FrontEndSettings settings;
    std::string error;
    if (!readDeskSettings(settings, error, QFile::encodeName(options.config).toStdString())) {
        std::fprintf(stderr, "ventrix-desk: %s\n", error.c_str());
        prompts.message(nullptr, productCaption, QString::fromLocal8Bit(error),
                        QMessageBox::Critical, {});
        return 2;
    }

    CMainDialog dialog(settings, prompts);
    const struct {
        const QString& text;
        const char* field;
    } fields[] = {{options.survey, "inputPath"},
                  {options.lowPass, "lowPass"},
                  {options.highPass, "highPass"},
                  {options.average, "averageField"}};
    for (const auto& f : fields) {
        if (!f.text.isEmpty()) {
            dialog.findChild<QLineEdit*>(f.field)->setText(f.text);
        }
    }

    int status = 0;
    const bool plotAfterRun = options.plot;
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
    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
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
        if (options.go) {
            connect(&dialog, &CMainDialog::runEnded, shoot, qOverload<>(&QTimer::start));
        } else {
            shoot->start();
        }
    }
    if (options.go) {
        QTimer::singleShot(0, &dialog,
                           [&dialog] { dialog.findChild<QPushButton*>("goButton")->click(); });
    }
    if (options.closeAfterMs >= 0) {
        QTimer::singleShot(options.closeAfterMs, &dialog, &QWidget::close);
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

namespace {

// Whether Qt has a platform to show windows on. Without one, creating the application aborts
// with Qt's own advice to reinstall; the plain reason is given instead. A display is found
// through DISPLAY (X11) or WAYLAND_DISPLAY; QT_QPA_PLATFORM or -platform chooses one by hand.
bool platformAvailable(int argc, char** argv) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#else
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
            std::strncmp(argv[i], "-platform=", 10) == 0) {
            return true;
        }
    }
    return false;
#endif
}

} // namespace

} // namespace ventrix

int main(int argc, char** argv) {
    // --help and --version must work where there is no display (a terminal over ssh, the
    // build that makes the manual), so they are answered before the application connects to
    // one. Arguments that only Qt knows fail this first reading; they are read again below.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    ventrix::DeskOptions options;
    QString error;
    if (ventrix::parseDeskOptions(arguments, options, error) && (options.help || options.version)) {
        std::fputs(qPrintable(options.help ? ventrix::deskHelpText() : ventrix::deskVersionText()),
                   stdout);
        return 0;
    }
    if (!ventrix::platformAvailable(argc, argv)) {
        std::fputs("ventrix-desk: a display is needed, but neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set (QT_QPA_PLATFORM=offscreen runs without one)\n",
                   stderr);
        return 1;
    }
    ventrix::CDeskApp app(argc, argv);
    return app.InitInstance();
}
