#include "app/run_worker.h"

#include "app/ventrixdeskdlg.h"
#include "frontend/messages.h"
#include "report/report_writer.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <thread>

namespace ventrix {

namespace {

// Every move of the bar waits this long first, which paces a run for the eye.
constexpr std::chrono::milliseconds progressPause{100};

// Runs `action` on the dialog's thread and waits until it is done. The dialog's thread never
// waits for the worker, so this cannot deadlock; it is served inside modal boxes too.
template <typename Action> void onDialogThread(CMainDialog& dialog, Action action) {
    if (QThread::currentThread() == dialog.thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(&dialog, action, Qt::BlockingQueuedConnection);
}

class DialogProgress final : public RunObserver {
public:
    explicit DialogProgress(CMainDialog& dialog) : m_dialog(dialog) {}
    void setProgress(int percent) override { SetProgress(m_dialog, percent); }

private:
    CMainDialog& m_dialog;
};

// What the command line would print after the same run: its warnings, then its notices, one
// sentence a line; a built-in service that could not start is a warning of its own.
QStringList runWarnings(const RunState& run, const CMainDialog& dialog, bool& valid) {
    const CoefficientService* service = dialog.service();
    std::vector<std::string> warnings =
        reportWarnings(run, service != nullptr ? service->lastError() : std::string(),
                       dialog.runConfig().taperExponent);
    if (!warnings.empty() && !dialog.serviceProblem().empty()) {
        warnings.push_back(dialog.serviceProblem());
    }
    valid = warnings.empty();
    QStringList sentences;
    for (const std::string& warning : warnings) {
        sentences << sentence(warning);
    }
    for (const std::string& notice : reportNotices(run)) {
        sentences << sentence(notice);
    }
    return sentences;
}

} // namespace

int RunWorker(CMainDialog& dialog) {
    RunState& run = dialog.runState();
    run.report.clear();
    DialogProgress progress(dialog);
    const bool ran = runCompensation(run, dialog.runConfig(), &progress);
    if (ran) {
        finaliseCoefficients(run, dialog.runConfig(), dialog.service());
        writeReport(run);
    } else {
        // The check before the run refuses unusable widths, so only a file that cannot be
        // opened or buffers that cannot be had end up here.
        const bool missing = run.failure == RunFailure::CannotOpen;
        const QString text = missing ? QString("No input file") : sentence(describeRunFailure(run));
        const QString details = missing ? sentence(describeRunFailure(run)) : QString();
        onDialogThread(dialog, [&] {
            dialog.showMessage(productCaption, text, QMessageBox::NoIcon, details);
        });
    }
    const QString report = reportBoxText(run.report);
    onDialogThread(dialog, [&] { dialog.showReport(report); });
    if (ran) {
        bool valid = true;
        const QStringList lines = runWarnings(run, dialog, valid);
        if (!lines.isEmpty()) {
            const QString text = lines.join("\n");
            const auto icon = valid ? QMessageBox::Information : QMessageBox::Warning;
            onDialogThread(dialog, [&] { dialog.showMessage(productCaption, text, icon); });
        }
    }
    SetProgress(dialog, 0);
    onDialogThread(dialog, [&] { dialog.enableGo(); });
    return 0;
}

void SetProgress(CMainDialog& dialog, int percent) {
    std::this_thread::sleep_for(progressPause);
    onDialogThread(dialog, [&] { dialog.setProgressPosition(percent); });
}

} // namespace ventrix
