#include "app/desk_settings.h"

#include "frontend/record_check_settings.h"

namespace ventrix {

bool readDeskSettings(FrontEndSettings& out, std::string& error, const std::string& configPath) {
    LayeredSettings layered;
    if (!loadSettingsLayers(layered, configPath, error)) {
        return false;
    }
    // The record rules under the keys the command line uses, so that the dialog's run and its
    // plot window read a survey as `ventrix compute` and `ventrix apply` do.
    return readFrontEndSettings(layered, out, error) &&
           readRecordChecks(layered, out.recordChecks, error);
}

} // namespace ventrix
