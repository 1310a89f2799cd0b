#include "app/desk_settings.h"

#include <filesystem>

namespace ventrix {

bool readDeskSettings(FrontEndSettings& out, std::string& error) {
    LayeredSettings layered;
    const std::string configFile = defaultConfigPath();
    std::error_code ignored;
    if (std::filesystem::exists(configFile, ignored) && !layered.loadFile(configFile, error)) {
        return false;
    }
    layered.loadEnvironment();
    return readFrontEndSettings(layered, out, error);
}

} // namespace ventrix
