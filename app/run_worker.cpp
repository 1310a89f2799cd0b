#include "app/run_worker.h"

#include "app/desk_hints.h"
#include "frontend/messages.h"
#include "quality/fit_verdict.h"
#include "quality/held_out.h"
#include "report/report_writer.h"
#include "solver/coefficient_exchange.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace ventrix {

namespace {

// Every move of the bar during a run waits this long first, which paces a run for the eye.
constexpr std::chrono::milliseconds progressPause{100};

void pacedProgress(RunListener& listener, int percent) {
    std::this_thread::sleep_for(progressPause);
    listener.progress(percent);
}

class PacedProgress final : public RunObserver {
public:
    explicit PacedProgress(RunListener& listener) : m_listener(listener) {}
    void setProgress(int percent) override { pacedProgress(m_listener, percent); }

private:
    RunListener& m_listener;
};

// What the command line would print after the same run: its warnings, then its notices, one
// sentence a line; a service the run could not reach (no HTTP client) is a warning of its own.
QStringList runWarnings(const RunState& run, const RunInputs& inputs, bool& valid) {
    std::vector<std::string> warnings =
        reportWarnings(run, inputs.service != nullptr ? inputs.service->lastError() : std::string(),
                       inputs.config.taperExponent, "name its columns in the settings told below");
    if (!warnings.empty() && !inputs.serviceProblem.empty()) {
        warnings.push_back(inputs.serviceProblem);
    }
    valid = warnings.empty();
    QStringList sentences;
    for (const std::string& warning : warnings) {
        sentences << sentence(warning);
    }
    for (const std::string& notice : reportNotices(run)) {
        sentences << sentence(notice);
    }
    if (const QString advice = columnSettingsAdvice(run); !advice.isEmpty()) {
        sentences << advice;
    }
    return sentences;
}

// The verdict of a valid report and its reasons, one sentence each, as the command line gives
// them; nothing for a valid fit without a doubt. `valid` is cleared by a fit that is not valid.
QStringList verdictSentences(const FitVerdict& verdict, bool& valid) {
    QStringList sentences;
    if (verdict.reasons.empty()) {
        return sentences;
    }
    static const char* const words[] = {"valid", "valid, with a caution", "nothing to compensate",
                                        "not valid"};
    sentences << QString("Verdict: %1.").arg(words[static_cast<int>(verdict.outcome)]);
    for (const FitVerdictReason& reason : verdict.reasons) {
        sentences << sentence(reason.text);
    }
    valid = valid && verdict.outcome != VerdictOutcome::NotValid &&
            verdict.outcome != VerdictOutcome::Caution;
    return sentences;
}

} // namespace

QString sentence(const std::string& words) {
    QString text = QString::fromLocal8Bit(words);
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
        text += '.';
    }
    return text;
}

QString reportBoxText(const std::string& text) {
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    bytes.replace("\r\n", "\n");
    return QString::fromLocal8Bit(bytes);
}

int RunWorker(RunState& run, const RunInputs& inputs, RunListener& listener) {
    run.report.clear();
    PacedProgress progress(listener);
    HeldOutSums heldOut;
    // The check reads the survey a second time: only a regular file can be.
    std::error_code notRegular;
    const bool check = inputs.validation != nullptr &&
                       std::filesystem::is_regular_file(run.settings.inputPath, notRegular);
    if (inputs.validation != nullptr) {
        *inputs.validation = ValidationResult{};
    }
    if (check) {
        run.heldOut = &heldOut;
    }
    const bool ran = runCompensation(run, inputs.config, &progress);
    run.heldOut = nullptr;
    const RunBeforeFinalising before{run.normal, run.totals};
    if (ran) {
        finaliseCoefficients(run, inputs.config, inputs.service);
        writeReport(run);
    } else {
        // The check before the run refuses unusable widths, so only a file that cannot be
        // opened or buffers that cannot be had end up here.
        const bool missing = run.failure == RunFailure::CannotOpen;
        const QString text = missing ? QString("No input file") : sentence(describeRunFailure(run));
        const QString details = missing ? sentence(describeRunFailure(run)) : QString();
        listener.message(text, QMessageBox::NoIcon, details);
    }
    listener.report(reportBoxText(run.report));
    if (ran) {
        bool valid = true;
        const QStringList lines = runWarnings(run, inputs, valid);
        // Only a fit that stands on its own is checked, as on the command line; the figures
        // are for the plot window, which shows them beside the run's own.
        std::string error;
        const bool checked = valid && check &&
                             checkHeldOut(run, before, heldOut, inputs.config, inputs.service,
                                          BandPassBand{}, *inputs.validation, error);
        if (valid && check && !checked) {
            *inputs.validation = ValidationResult{};
        }
        QStringList said =
            verdictSentences(valid ? judgeRun(run, {}, checked ? inputs.validation : nullptr,
                                              checked ? &before.normal : nullptr,
                                              checked ? &heldOut.residuals() : nullptr,
                                              inputs.config.taperExponent, BandPassBand{})
                                   : FitVerdict{},
                             valid);
        said << lines;
        if (!said.isEmpty()) {
            listener.message(said.join("\n"),
                             valid ? QMessageBox::Information : QMessageBox::Warning, {});
        }
    }
    pacedProgress(listener, 0);
    return 0;
}

bool PlotWorker(const RunState& run, double taperExponent, JudgedRun& judged, QString& why,
                RunListener& listener) {
    listener.progress(5);
    const bool done = judgeFinishedRun(run, taperExponent, judged, why,
                                       [&listener](int percent) { listener.progress(percent); });
    listener.progress(0);
    return done;
}

} // namespace ventrix
