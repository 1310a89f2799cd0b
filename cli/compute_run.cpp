#include "cli/compute_run.h"

#include "cli/exit_codes.h"
#include "cli/progress_meter.h"
#include "cli/validation_table.h"
#include "cli/verdict_output.h"
#include "frontend/messages.h"
#include "report/report_writer.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "solver/standard_errors.h"

#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace ventrix {

namespace {

// Where a computation stands between its steps.
struct ComputeStep {
    RunState& run;
    const ComputeSettings& settings;
    ServiceConnection& connection;
    BandPassBand band;
    TerminalProgress progress;
    bool showProgress;
    bool validate; // the held-out check is asked for and the survey can be read twice
    HeldOutSums heldOut;
};

// Reads the survey into the run's sums. Returns 0, or the exit code with the reason on `err`.
int readSurvey(ComputeStep& step, std::ostream& err) {
    RunState& run = step.run;
    run.heldOut = step.validate ? &step.heldOut : nullptr;
    const bool ran = runCompensation(run, step.settings.frontEnd.run,
                                     step.showProgress ? &step.progress : nullptr);
    if (step.showProgress) {
        step.progress.finish();
    }
    if (!ran) {
        if (run.failure == RunFailure::CannotOpen) {
            err << "ventrix: No input file: " << describeRunFailure(run) << "\n";
            return ExitNoInputFile;
        }
        return wrongParameters(err, describeRunFailure(run));
    }
    return ExitValid;
}

// Finalises the coefficients, picking the ridge weight first with --ridge auto, and writes the
// report with its warnings and notices.
void finishReport(ComputeStep& step, const RunBeforeFinalising& before, ComputeFindings& findings,
                  std::ostream& err) {
    RunState& run = step.run;
    const FrontEndSettings& frontEnd = step.settings.frontEnd;
    CoefficientService* const service = step.connection.service();
    if (step.showProgress) {
        step.progress.exchanging(step.connection.builtIn() ? "the built-in service"
                                                           : frontEnd.run.serviceAddress);
    }
    if (step.settings.ridgeAuto && step.validate) {
        std::vector<RidgeTrial> trials;
        std::string error;
        findings.validated =
            chooseRidge(run, before, step.heldOut, frontEnd.run, service, step.band,
                        run.settings.ridge, findings.validation, trials, error);
        err << ridgeChoice(trials, findings.validated, run.settings.ridge);
        if (!findings.validated) {
            err << "ventrix: " << error << "\n";
        }
    }
    finaliseCoefficients(run, frontEnd.run, service);
    writeReport(run);
    findings.warnings = reportWarnings(run, service->lastError(), frontEnd.run.taperExponent);
    findings.notices = reportNotices(run);
}

// The held-out check of a fit that stands on its own (its fits ask the service too); --ridge
// auto has checked the chosen weight already. The verdict judges what it finds.
void checkFit(ComputeStep& step, const RunBeforeFinalising& before, ComputeFindings& findings,
              std::ostream& err) {
    if (!step.validate || !findings.warnings.empty()) {
        return;
    }
    if (!findings.validated) {
        if (step.showProgress) {
            step.progress.checking();
        }
        std::string error;
        findings.validated =
            checkHeldOut(step.run, before, step.heldOut, step.settings.frontEnd.run,
                         step.connection.service(), step.band, findings.validation, error);
        if (!findings.validated) {
            err << "ventrix: " << error << "\n";
        }
    }
}

// The terms' standard errors from the held-out residuals; a term they swamp is told.
void estimateErrors(const ComputeStep& step, const RunBeforeFinalising& before,
                    ComputeFindings& findings) {
    const RunState& run = step.run;
    const RunSettings& s = run.settings;
    double residualVariance = 0;
    // The soft and dynamic terms as the report has them: fitted at the first record's field
    // with --field-scaled, brought to the mean field, then to the normalising field.
    const double termFactor =
        run.normalisingField / run.totals.sumMag *
        (s.fieldScaled ? run.totals.sumMag / static_cast<double>(run.totals.baseMag) : 1.0);
    if (findings.validated &&
        windowResidualVariance(before.normal, run.values.keptTerms, step.heldOut.residuals(),
                               residualVariance) &&
        honestErrors(before.normal, run.values.keptTerms, step.settings.frontEnd.run.taperExponent,
                     s.coordinateWidth, s.dataWidth, residualVariance, s.ridge, step.heldOut,
                     termFactor, findings.standardErrors)) {
        findings.errorsEstimated = true;
        if (std::string poor = poorlyDeterminedTerms(run.reportCoefficients,
                                                     findings.standardErrors, run.values.keptTerms);
            !poor.empty()) {
            findings.notices.push_back(std::move(poor));
        }
    }
}

} // namespace

int computeSurvey(RunState& run, const ComputeSettings& settings, ServiceConnection& connection,
                  double rateHz, ComputeFindings& findings, std::ostream& err) {
    const std::string& survey = run.settings.inputPath;
    std::error_code noLength;
    const auto length = std::filesystem::file_size(survey, noLength);
    // The held-out check reads the survey a second time: a pipe or a device cannot be.
    std::error_code notRegular;
    ComputeStep step{run,
                     settings,
                     connection,
                     BandPassBand{},
                     TerminalProgress(err, noLength ? 0 : static_cast<std::int64_t>(length)),
                     !settings.quiet && ::isatty(STDERR_FILENO) == 1,
                     settings.validate && std::filesystem::is_regular_file(survey, notRegular),
                     HeldOutSums{}};
    step.band.rateHz = rateHz;
    if (const int refused = readSurvey(step, err); refused != ExitValid) {
        return refused;
    }
    const RunBeforeFinalising before{run.normal, run.totals};
    finishReport(step, before, findings, err);
    checkFit(step, before, findings, err);
    if (step.showProgress) {
        step.progress.finish();
    }
    findings.verdict = judgeComputeRun(run, findings.warnings, findings.cautions,
                                       findings.validated ? &findings.validation : nullptr,
                                       findings.validated ? &before.normal : nullptr,
                                       findings.validated ? &step.heldOut.residuals() : nullptr,
                                       settings.frontEnd.run.taperExponent, step.band);
    estimateErrors(step, before, findings);
    return ExitValid;
}

} // namespace ventrix
