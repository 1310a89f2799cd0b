#include "app/desk_settings.h"

namespace ventrix {

bool readDeskSettings(FrontEndSettings& out, std::string& error, const std::string& configPath) {
    LayeredSettings layered;
    if (!loadSettingsLayers(layered, configPath, error)) {
        return false;
    }
    return readFrontEndSettings(layered, out, error);
}

} // namespace ventrix
