/*
 * Puts the results of a finished computation where the user asked for them: the report, the
 * optional JSON and the labelled numbers, then the messages on the error stream.
 * checkComputeOutputs only compares paths and writes nothing, so a clash can be refused before the
 * run. writeComputeOutputs works from ComputeFindings, where an empty warning list is what makes
 * the report valid, and decides from that whether the report may replace its file. Report, JSON
 * and verdict share one exit status, in which a failed write outranks the verdict.
 */
#include "cli/compute_output.h"

#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/report_json.h"
#include "cli/report_labels.h"
#include "cli/validation_table.h"
#include "cli/verdict_output.h"

#include <ostream>
#include <unistd.h>

namespace ventrix {

namespace {

// For the report path only: an empty JSON path means no JSON at all, so that one is compared with
// "-" alone.
bool toStandardOutput(const std::string& path) {
    return path.empty() || path == "-";
}

// The report in its file, or on standard output when it is not kept there and the JSON does not
// take standard output. Returns ExitFailure when it could not be written, else ExitValid.
int writeReportText(const RunState& run, bool valid, const ComputeSettings& settings,
                    const std::string& reportPath, bool toFile, std::ostream& out,
                    std::ostream& err) {
    if (toFile) {
        std::string error;
        if (!writeFileAtomically(reportPath, run.report, error)) {
            err << "ventrix: " << error << "\n";
            return ExitFailure;
        }
    } else if (settings.jsonPath != "-") {
        // Looks at the process's own standard output, not at out. Redirected to a file or a pipe,
        // the report stays free of this extra line.
        if (!valid && ::isatty(STDOUT_FILENO) == 1) {
            // On a terminal the warnings come after a long report: say it first.
            out << "ventrix: THE REPORT BELOW IS NOT VALID; the warnings after it say why\n";
        }
        out.write(run.report.data(), static_cast<std::streamsize>(run.report.size()));
        out.flush();
        // The flush comes first so that a full disk or a closed pipe shows in the stream state
        // here, while the exit code can still tell it.
        if (!out) {
            err << "ventrix: cannot write the report to standard output\n";
            return ExitFailure;
        }
    }
    return ExitValid;
}

// The JSON in its file or on standard output. False with the reason on `err`.
bool writeJson(const RunState& run, const ComputeSettings& settings,
               const ComputeFindings& findings, std::ostream& out, std::ostream& err) {
    // The extras point into findings, which therefore has to outlive them; a null validation means
    // the held-out check was not made.
    JsonExtras extras{findings.validated ? &findings.validation : nullptr, findings.cautions,
                      settings.ridgeAuto};
    extras.verdict = &findings.verdict;
    if (findings.errorsEstimated) {
        extras.standardErrors = &findings.standardErrors;
    }
    const std::string text =
        jsonText(run, settings.frontEnd, findings.warnings, findings.notices, extras);
    if (settings.jsonPath == "-") {
        out << text << std::flush;
        if (!out) {
            err << "ventrix: cannot write the JSON to standard output\n";
            return false;
        }
        return true;
    }
    std::string error;
    if (!writeFileAtomically(settings.jsonPath, text, error)) {
        err << "ventrix: " << error << "\n";
        return false;
    }
    return true;
}

// The held-out table, then the notices, warnings and cautions.
void printMessages(const ComputeFindings& findings, std::ostream& err) {
    if (findings.validated) {
        err << validationTable(findings.validation);
    }
    for (const std::string& n : findings.notices) {
        err << "ventrix: notice: " << n << "\n";
    }
    for (const std::string& w : findings.warnings) {
        err << "ventrix: warning: " << w << "\n";
    }
    // Cautions print as warnings too, but unlike findings.warnings they do not make the report
    // invalid.
    for (const std::string& c : findings.cautions) {
        err << "ventrix: warning: " << c << "\n";
    }
    for (const FitVerdictReason& r : findings.verdict.reasons) {
        if (r.outcome == VerdictOutcome::NothingToCompensate) {
            err << "ventrix: nothing to compensate: " << r.text << "\n";
        }
    }
    err << "ventrix: " << fitVerdictLine(findings.verdict) << "\n";
}

} // namespace

int checkComputeOutputs(const std::string& survey, const std::string& reportPath,
                        const std::string& jsonPath, std::ostream& err) {
    const bool reportToStdout = toStandardOutput(reportPath);
    const bool jsonToStdout = jsonPath == "-";
    if (reportToStdout && jsonToStdout) {
        return wrongParameters(err, "the report and the JSON cannot both go to standard output; "
                                    "give -o FILE or --json FILE");
    }
    // toStdout here means there is no file to compare: it is also true for an empty jsonPath.
    const struct {
        const char* what;
        std::string path;
        bool toStdout;
    } outputs[] = {{"-o", reportPath, reportToStdout},
                   {"--json", jsonPath, jsonPath.empty() || jsonToStdout}};
    for (const auto& o : outputs) {
        if (!o.toStdout && sameFile(o.path, survey)) {
            return wrongParameters(err, std::string(o.what) + " '" + o.path +
                                            "' is the survey file itself; it would be "
                                            "overwritten");
        }
    }
    // Both must be real files: -o a.txt with --json a.txt is refused, as the JSON, written second,
    // would replace the report.
    if (!outputs[0].toStdout && !outputs[1].toStdout && sameFile(reportPath, jsonPath)) {
        return wrongParameters(err, "-o and --json name the same file '" + reportPath + "'");
    }
    return ExitValid;
}

ComputeWritten writeComputeOutputs(const RunState& run, const ComputeSettings& settings,
                                   const std::string& reportPath, const ComputeFindings& findings,
                                   std::ostream& out, std::ostream& err) {
    const bool valid = findings.warnings.empty();
    const bool reportToStdout = toStandardOutput(reportPath);
    const bool jsonToStdout = settings.jsonPath == "-";
    ComputeWritten written;
    // With one warning and no --keep-invalid this is false even though -o names a file: the old
    // file survives and the report goes to standard output, unless the JSON takes it.
    written.reportToFile = !reportToStdout && (valid || settings.keepInvalid);
    written.status =
        writeReportText(run, valid, settings, reportPath, written.reportToFile, out, err);
    // The verdict counts only once the report step has succeeded, so ExitFailure is not replaced
    // by a verdict code.
    if (written.status == ExitValid) {
        written.status = verdictExitCode(findings.verdict);
    }
    // Tried whatever became of the report; a failure here replaces the verdict's code.
    if (!settings.jsonPath.empty() && !writeJson(run, settings, findings, out, err)) {
        written.status = ExitFailure;
    }
    if (settings.labels) {
        out << labelledReport(run) << std::flush;
    }
    printMessages(findings, err);
    if (!valid && !reportToStdout && !settings.keepInvalid) {
        err << "ventrix: the report is not valid, so '" << reportPath << "' was left as it was"
            << (jsonToStdout ? "" : "; the report went to standard output")
            << " (--keep-invalid writes it anyway)\n";
    }
    return written;
}

} // namespace ventrix
