/*
 * Turns the judgement of a run into what gets reported: lists of texts, an exit status and JSON.
 * judgeComputeRun makes the verdict and the other functions only read it, so status and JSON agree
 * when given the same one.
 */
#include "cli/verdict_output.h"

#include "cli/exit_codes.h"

namespace ventrix {

FitVerdict judgeComputeRun(const RunState& run, std::vector<std::string>& warnings,
                           std::vector<std::string>& cautions, const ValidationResult* validation,
                           const NormalTotals* before, const WindowResidualSums* residuals,
                           double taperExponent, const BandPassBand& band) {
    const FitVerdict verdict =
        judgeRun(run, warnings, validation, before, residuals, taperExponent, band);
    // judgeRun takes the incoming warnings, so the clearing waits until it has returned; an
    // earlier problem stays listed only if it comes back as a NotValid reason.
    warnings.clear();
    for (const FitVerdictReason& reason : verdict.reasons) {
        if (reason.outcome == VerdictOutcome::NotValid) {
            warnings.push_back(reason.text);
        } else if (reason.outcome == VerdictOutcome::Caution) {
            // Appended without clearing, so cautions already in the list stay.
            cautions.push_back(reason.text);
        }
    }
    return verdict;
}

int verdictExitCode(const FitVerdict& verdict) {
    switch (verdict.outcome) {
    case VerdictOutcome::NotValid:
        return ExitNotValid;
    case VerdictOutcome::NothingToCompensate:
        return ExitNothingToCompensate;
    case VerdictOutcome::Valid:
    case VerdictOutcome::Caution:
        break;
    }
    return ExitValid;
}

nlohmann::json verdictReasonsJson(const FitVerdict& verdict) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const FitVerdictReason& reason : verdict.reasons) {
        reasons.push_back({{"code", reason.code},
                           {"outcome", verdictName(reason.outcome)},
                           {"part", reason.part},
                           {"text", reason.text}});
    }
    return reasons;
}

nlohmann::json interferenceTestJson(const FitVerdict& verdict) {
    // Zero terms stands for a test not made and gives JSON null, not an object of numbers.
    if (verdict.terms == 0) {
        return nullptr;
    }
    return {{"chiSquare", verdict.interferenceChiSquare},
            {"limit", verdict.interferenceLimit},
            {"terms", verdict.terms}};
}

} // namespace ventrix
