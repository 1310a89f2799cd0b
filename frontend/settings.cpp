#include "frontend/settings.h"

#include "service/service_address.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace ventrix {

namespace {

// clang-format off
const struct { const char* name; const char* variable; } environmentNames[] = {
    {"service", "VENTRIX_SERVICE_ADDRESS"},
    {"taper", "VENTRIX_TAPER_EXPONENT"},
    {"connect-timeout", "VENTRIX_CONNECT_TIMEOUT"},
    {"timeout", "VENTRIX_TIMEOUT"},
};
// clang-format on

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

const char* environmentName(const std::string& name) {
    for (const auto& entry : environmentNames) {
        if (name == entry.name) {
            return entry.variable;
        }
    }
    return nullptr;
}

bool LayeredSettings::loadFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read configuration file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const auto equals = text.find('=');
        const std::string name = equals == std::string::npos ? "" : trim(text.substr(0, equals));
        if (name.empty()) {
            error = path + ":" + std::to_string(number) + ": expected 'name = value'";
            return false;
        }
        m_values[name] = {trim(text.substr(equals + 1)), path + ":" + std::to_string(number)};
    }
    return true;
}

void LayeredSettings::loadEnvironment() {
    for (const auto& entry : environmentNames) {
        const char* value = std::getenv(entry.variable);
        if (value != nullptr && *value != '\0') {
            m_values[entry.name] = {value, entry.variable};
        }
    }
}

void LayeredSettings::set(const std::string& name, const std::string& value,
                          const std::string& origin) {
    m_values[name] = {value, origin};
}

std::optional<std::string> LayeredSettings::get(const std::string& name) const {
    const auto it = m_values.find(name);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second.text;
}

std::string LayeredSettings::origin(const std::string& name) const {
    const auto it = m_values.find(name);
    return it == m_values.end() ? std::string() : it->second.origin;
}

std::string defaultConfigPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/ventrix/ventrix.conf";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/ventrix/ventrix.conf";
}

bool loadSettingsLayers(LayeredSettings& layered, const std::string& configPath,
                        std::string& error) {
    const std::string file = configPath.empty() ? defaultConfigPath() : configPath;
    std::error_code ignored;
    if ((!configPath.empty() || std::filesystem::exists(file, ignored)) &&
        !layered.loadFile(file, error)) {
        return false;
    }
    layered.loadEnvironment();
    return true;
}

bool parseWholeNumber(const std::string& text, std::int32_t& value) {
    const std::string t = trim(text);
    if (t.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

bool parseNumber(const std::string& text, double& value) {
    const std::string t = trim(text);
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(t.c_str(), &end);
    if (*end != '\0') {
        return false;
    }
    value = parsed;
    return true;
}

// clang-format off
const struct { const char* name; CoordinateMode mode; } inputChoices[] = {
    {"HXY", CoordinateMode::HXY}, {"XY", CoordinateMode::XY},
    {"H", CoordinateMode::H}, {"fiducial", CoordinateMode::None},
};
const struct { const char* name; OutputLevel level; } outputChoices[] = {
    {"dynamic", OutputLevel::Dynamic}, {"soft", OutputLevel::HardSoft},
    {"hard", OutputLevel::HardOnly},
};
// clang-format on

bool parseInputChoice(const std::string& text, CoordinateMode& mode) {
    for (const auto& c : inputChoices) {
        if (strcasecmp(trim(text).c_str(), c.name) == 0) {
            mode = c.mode;
            return true;
        }
    }
    return false;
}

bool parseOutputChoice(const std::string& text, OutputLevel& level) {
    for (const auto& c : outputChoices) {
        if (strcasecmp(trim(text).c_str(), c.name) == 0) {
            level = c.level;
            return true;
        }
    }
    return false;
}

const char* inputChoiceName(CoordinateMode mode) {
    for (const auto& c : inputChoices) {
        if (c.mode == mode) {
            return c.name;
        }
    }
    return "";
}

const char* outputChoiceName(OutputLevel level) {
    for (const auto& c : outputChoices) {
        if (c.level == level) {
            return c.name;
        }
    }
    return "";
}

bool readFrontEndSettings(const LayeredSettings& settings, FrontEndSettings& out,
                          std::string& error) {
    auto refuse = [&](const std::string& name, const std::string& why) {
        error = "setting '" + name + "' from " + settings.origin(name) + " " + why;
        return false;
    };
    if (const auto address = settings.get("service")) {
        const AddressCheck check = checkServiceAddress(*address);
        if (check != AddressCheck::Valid) {
            return refuse("service", describeAddressCheck(check));
        }
        out.run.serviceAddress = *address;
    }
    if (const auto taper = settings.get("taper")) {
        double k = 0;
        // The finalisation divides by the exponent, and the window needs it finite.
        if (!parseNumber(*taper, k) || !std::isfinite(k) || k <= 0) {
            return refuse("taper", "must be a number greater than 0, not '" + *taper + "'");
        }
        out.run.taperExponent = k;
    }
    if (const auto threads = settings.get("threads")) {
        std::int32_t n = 0;
        if (!parseWholeNumber(*threads, n) || n < 1) {
            return refuse("threads", "must be a whole number of 1 or more, not '" + *threads + "'");
        }
        out.run.threads = n;
    }
    const struct {
        const char* name;
        double* value;
    } timeouts[] = {{"connect-timeout", &out.connectTimeoutSeconds},
                    {"timeout", &out.totalTimeoutSeconds}};
    for (const auto& t : timeouts) {
        if (const auto text = settings.get(t.name)) {
            double seconds = 0;
            if (!parseNumber(*text, seconds) || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > 86400) {
                return refuse(t.name, "must be a number of seconds above 0, not '" + *text + "'");
            }
            *t.value = seconds;
        }
    }
    return true;
}

} // namespace ventrix
