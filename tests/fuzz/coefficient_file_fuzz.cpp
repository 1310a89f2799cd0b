// A coefficients file for apply, as fuzzed bytes: the JSON of compute or the text report. No
// content may end the program; what is accepted is always a usable correction.

#include "cli/coefficient_file.h"
#include "frontend/messages.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ventrix;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CorrectionModel model;
    std::string error;
    const bool accepted = parseCoefficientText(text, model, error);
    if (!accepted) {
        // A refusal always says why.
        if (error.empty()) {
            std::abort();
        }
        return 0;
    }
    if (!(model.normalisingField >= earthFieldMinimum &&
          model.normalisingField <= earthFieldMaximum)) {
        std::abort();
    }
    for (const double c : model.coefficients) {
        if (!std::isfinite(c)) {
            std::abort();
        }
    }
    return 0;
}
