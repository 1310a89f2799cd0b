#include "app/desk_settings.h"

namespace ventrix {

bool readDeskSettings(FrontEndSettings& out, std::string& error) {
    LayeredSettings layered;
    if (!loadSettingsLayers(layered, "", error)) {
        return false;
    }
    return readFrontEndSettings(layered, out, error);
}

} // namespace ventrix
