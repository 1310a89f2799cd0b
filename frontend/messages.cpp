#include "frontend/messages.h"

#include <cstring>

namespace ventrix {

std::string describeSettingsProblem(SettingsProblem problem) {
    switch (problem) {
    case SettingsProblem::None:
        return {};
    case SettingsProblem::NegativeDataWidth:
        return "the high pass filter width must be 0 or more taps";
    case SettingsProblem::DataWidthTooLarge:
        return "the low pass filter width times 0.9 must be greater than the high pass filter "
               "width";
    case SettingsProblem::EmptyPath:
        return "no survey file was given";
    case SettingsProblem::CoordinateWidthTooSmall:
        return "the low pass filter width must be at least 18 records";
    }
    return {};
}

std::string describeRunFailure(const RunState& run) {
    switch (run.failure) {
    case RunFailure::None:
        return {};
    case RunFailure::CannotOpen:
        return "cannot open survey file '" + run.settings.inputPath +
               "': " + std::strerror(run.openError);
    case RunFailure::BadWidths:
        return "the filter widths cannot be used: the low pass filter needs at least 18 records "
               "and the high pass filter 0 taps or more";
    case RunFailure::OutOfMemory:
        return "the filter widths are too large for this machine's memory";
    }
    return {};
}

std::vector<std::string> reportWarnings(const RunState& run, const std::string& serviceError) {
    std::vector<std::string> warnings;
    if (run.totals.dataRecordCount == 0) {
        warnings.push_back("the survey file holds no data record; the averages and coefficients "
                           "are not numbers");
    }
    if (run.diagnostics.remaining > 0) {
        warnings.push_back("the solve left " + std::to_string(run.diagnostics.remaining) +
                           " unknowns unsolved; the coefficients are not a solution");
    }
    switch (run.exchange.status) {
    case ExchangeStatus::Complete:
        break;
    case ExchangeStatus::ShortAnswer:
        warnings.push_back(
            "the coefficient service gave " +
            (run.exchange.numbersRead == 0
                 ? std::string("no answer")
                 : std::to_string(run.exchange.numbersRead) + " of the 3 hard terms") +
            (serviceError.empty() ? "" : " (" + serviceError + ")") +
            "; the hard terms are not finished");
        break;
    case ExchangeStatus::AddressTooLong:
        warnings.push_back("the coefficient service address is too long to send the query; the "
                           "hard terms are not finished");
        break;
    case ExchangeStatus::NoService:
        warnings.push_back("no coefficient service was asked; the hard terms are not finished");
        break;
    }
    return warnings;
}

} // namespace ventrix
