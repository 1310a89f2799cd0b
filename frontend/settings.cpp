/*
 * Gathers setting texts by name from several sources and turns them into typed values.
 * loadSettingsLayers writes the configuration file and then the environment into one map, where a
 * later write replaces an earlier one, so command-line values have to be put in with set after it.
 * Each text is stored with its origin, which readFrontEndSettings quotes when it refuses a value.
 * Loading a file checks the names but not the values; those are checked when a reader parses them.
 */
#include "frontend/settings.h"

#include "service/service_address.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The carriage return is included because loadFile cuts lines at '\n' alone; in a file with
    // CRLF line ends it would otherwise stay at the end of the value.
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

// Searches the same table that loadEnvironment walks, so a variable added there is both read and
// reported. The name must match exactly, case included.
const char* environmentName(const std::string& name) {
    for (const auto& entry : environmentNames) {
        if (name == entry.name) {
            return entry.variable;
        }
    }
    return nullptr;
}

const std::vector<std::string>& settingNames() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. loadFile refuses a name that is not listed here, so a new setting has to be
    // added before a file can use it.
    static const std::vector<std::string> names = {
        "input", "output", "low-pass", "high-pass", "average", "service", "connect-timeout",
        "timeout", "taper", "json", "quiet", "keep-invalid", "threads", "labels", "validation",
        "ridge", "field-scaled",
        // Whether `ventrix apply` judges the survey as a calibration flight.
        "fom",
        // The survey's columns.
        "columns", "line-column", "time-column", "rate",
        // What a record must look like to be taken as a reading.
        "dummy", "max-step", "spike", "fluxgate-band", "zero-axis", "stuck-fluxgate",
        "attitude-step", "turn", "level-step"};
    return names;
}

// Compares without regard to case and keeps the first of several equally close candidates. For
// "tapr" the candidate "taper" is one insertion away and is returned.
std::string nearestName(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    // The largest value of the type, so the first candidate always replaces it, and with no
    // candidates the final test fails and the result is empty.
    std::size_t bestDistance = std::string::npos;
    for (const std::string& candidate : candidates) {
        // Levenshtein distance, one row at a time.
        std::vector<std::size_t> row(candidate.size() + 1);
        // Before any letter of the word is used, reaching the first j letters of the candidate
        // takes j insertions.
        for (std::size_t j = 0; j < row.size(); ++j) {
            row[j] = j;
        }
        for (std::size_t i = 1; i <= word.size(); ++i) {
            // The row is overwritten in place, so the old value up and to the left has to be
            // carried along separately.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= candidate.size(); ++j) {
                const std::size_t above = row[j];
                // std::tolower is undefined for negative values, which a plain char can have for
                // bytes outside ASCII.
                const bool same = std::tolower(static_cast<unsigned char>(word[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(candidate[j - 1]));
                // The cheapest of dropping a letter of the word, inserting one of the candidate,
                // or replacing one by the other, which costs nothing when they are equal.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = above;
            }
        }
        if (row.back() < bestDistance) {
            bestDistance = row.back();
            best = candidate;
        }
    }
    // A third of the word may be wrong, at least two characters.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    // A word of 15 letters may be 5 edits away, one of 4 letters only 2.
    return bestDistance <= allowed ? best : std::string();
}

namespace {

// The whole file, refused when it cannot be read or is larger than a configuration file can
// be (a device such as /dev/zero never ends).
bool readConfigText(const std::string& path, std::string& text, std::string& error) {
    auto refuse = [&](const std::string& why) {
        error = "cannot read configuration file '" + path + "': " + why;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return refuse(std::strerror(errno));
    }
    // Zeroed so that after a failed fstat S_ISDIR is false and the code below takes errno instead
    // of EISDIR.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return refuse(std::strerror(code));
    }
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, because close may change errno.
            const int code = errno;
            ::close(fd);
            return refuse(std::strerror(code));
        }
        if (n == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(n));
        // Tested after each block, so an endless source is given up at most one block past the
        // limit. A file of exactly maxConfigBytes still passes.
        if (text.size() > maxConfigBytes) {
            ::close(fd);
            return refuse("larger than " + std::to_string(maxConfigBytes / (1 << 20)) +
                          " MB; a configuration file holds a few 'name = value' lines");
        }
    }
    ::close(fd);
    return true;
}

} // namespace

// Lines are stored as they are read, so after a failure the values of the lines before it remain
// in the map. When a name occurs twice the later line wins, in its value and in its origin.
bool LayeredSettings::loadFile(const std::string& path, std::string& error) {
    std::string text;
    if (!readConfigText(path, text, error)) {
        return false;
    }
    std::size_t begin = 0;
    for (int number = 1; begin < text.size(); ++number) {
        std::size_t end = text.find('\n', begin);
        // The last line may end without a line break.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string where = path + ":" + std::to_string(number);
        // Measured before trimming, so blanks count towards the limit.
        if (end - begin > maxConfigLineBytes) {
            error =
                where + ": line longer than " + std::to_string(maxConfigLineBytes) + " characters";
            return false;
        }
        const std::string line = trim(text.substr(begin, end - begin));
        // Moved on before the continue below, or a blank line would be read again for ever.
        begin = end + 1;
        // '#' starts a comment only as the first character; in "taper = 2 # wide" the value is "2
        // # wide".
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto equals = line.find('=');
        // A line without '=' and one with nothing before it both give an empty name and so the
        // same message. The split is at the first '=', so a value may itself contain that sign.
        const std::string name = equals == std::string::npos ? "" : trim(line.substr(0, equals));
        if (name.empty()) {
            error = where + ": expected 'name = value'";
            return false;
        }
        const auto& names = settingNames();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            const std::string near = nearestName(name, names);
            error = where + ": '" + name + "' is not a setting" +
                    (near.empty() ? "" : "; did you mean '" + near + "'?");
            return false;
        }
        m_values[name] = {trim(line.substr(equals + 1)), where};
    }
    return true;
}

void LayeredSettings::loadEnvironment() {
    for (const auto& entry : environmentNames) {
        const char* value = std::getenv(entry.variable);
        // A variable set to nothing counts as unset, so it does not hide the file's value.
        if (value != nullptr && *value != '\0') {
            m_values[entry.name] = {value, entry.variable};
        }
    }
}

// The name is not checked against settingNames here; that is left to the caller.
void LayeredSettings::set(const std::string& name, const std::string& value,
                          const std::string& origin) {
    m_values[name] = {value, origin};
}

// A setting given with an empty value is returned as an empty text, not as nullopt, so readers can
// tell it from an absent one.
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
    // An empty or relative XDG_CONFIG_HOME is ignored and HOME is used.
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
    // A missing default file is normal and is skipped, but a path that was asked for goes to
    // loadFile even when nothing is there, so that the user gets the error. The error_code
    // overload makes exists return false where it would otherwise throw.
    if ((!configPath.empty() || std::filesystem::exists(file, ignored)) &&
        !layered.loadFile(file, error)) {
        return false;
    }
    // Has to follow the file, since the later write wins.
    layered.loadEnvironment();
    return true;
}

// Writes `value` only for a Valid result, so a caller's default survives a refused text.
WholeNumber readWholeNumber(const std::string& text, std::int32_t& value) {
    const std::string t = trim(text);
    if (t.empty()) {
        return WholeNumber::NotANumber;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(t.c_str(), &end, 10);
    // Comes before the range test, so digits followed by a letter are NotANumber however large
    // they are.
    if (end == t.c_str() || *end != '\0') {
        return WholeNumber::NotANumber;
    }
    // 3000000000 fits a long long and is caught by the INT32 bounds; a number too long even for
    // that is caught by ERANGE.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return WholeNumber::OutOfRange;
    }
    value = static_cast<std::int32_t>(parsed);
    return WholeNumber::Valid;
}

bool parseWholeNumber(const std::string& text, std::int32_t& value) {
    return readWholeNumber(text, value) == WholeNumber::Valid;
}

// `value` is left alone when the word is unknown, which readRecordChecks relies on.
bool parseSwitch(const std::string& text, bool& value) {
    const std::string t = trim(text);
    for (const char* yes : {"true", "yes", "on", "1"}) {
        if (strcasecmp(t.c_str(), yes) == 0) {
            value = true;
            return true;
        }
    }
    for (const char* no : {"false", "no", "off", "0"}) {
        if (strcasecmp(t.c_str(), no) == 0) {
            value = false;
            return true;
        }
    }
    return false;
}

// Accepts whatever strtod does, including "inf", "nan" and hexadecimal, and an overflowing number
// comes out as infinity. Callers have to test the range or finiteness themselves.
bool parseNumber(const std::string& text, double& value) {
    const std::string t = trim(text);
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(t.c_str(), &end);
    // Covers a text with no number as well: strtod then leaves `end` at the start, and the text is
    // known not to be empty.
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
// Read in both directions, by parseOutputChoice and outputChoiceName, so the two cannot disagree
// on a name.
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

// Gives the table's own spelling, which parseInputChoice reads back to the same mode; a mode
// without a row gives an empty name.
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

// An absent setting and an empty one both become an empty text here. Nothing is checked at this
// point.
ColumnRequest readColumnRequest(const LayeredSettings& settings) {
    ColumnRequest request;
    request.columns = settings.get("columns").value_or("");
    request.lineColumn = settings.get("line-column").value_or("");
    request.timeColumn = settings.get("time-column").value_or("");
    request.rate = settings.get("rate").value_or("");
    return request;
}

// Stops at the first unusable setting, with those before it already stored in `out`. Absent
// settings keep the values `out` came with.
bool readFrontEndSettings(const LayeredSettings& settings, FrontEndSettings& out,
                          std::string& error) {
    auto refuse = [&](const std::string& name, const std::string& why) {
        error = "setting '" + name + "' from " + settings.origin(name) + " " + why;
        return false;
    };
    out.columns = readColumnRequest(settings);
    // When this is absent the address stays as it was; ServiceConnection::open takes an empty one
    // as the built-in service.
    if (const auto address = settings.get("service")) {
        const AddressCheck check = checkServiceAddress(*address);
        if (check != AddressCheck::Valid) {
            return refuse("service", describeAddressCheck(check));
        }
        out.run.serviceAddress = *address;
    }
    if (const auto taper = settings.get("taper")) {
        // The range test below is the negation of "inside the bounds", so a NaN, which parseNumber
        // lets through, is refused too.
        double k = 0;
        // The finalisation divides by the exponent, and the window needs it finite.
        if (!parseNumber(*taper, k) || !(k >= minTaperExponent && k <= maxTaperExponent)) {
            return refuse("taper", "must be a number from 0.01 to 100, not '" + *taper + "'");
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
    // Pointers into `out` let both timeouts share one test and one message.
    const struct {
        const char* name;
        double* value;
    } timeouts[] = {{"connect-timeout", &out.connectTimeoutSeconds},
                    {"timeout", &out.totalTimeoutSeconds}};
    for (const auto& t : timeouts) {
        if (const auto text = settings.get(t.name)) {
            double seconds = 0;
            // Below a millisecond the client would be given 0 ms, which means no limit at all.
            if (!parseNumber(*text, seconds) || !(seconds >= 0.001 && seconds <= 86400)) {
                return refuse(t.name, "must be a number of seconds from 0.001 to 86400, not '" +
                                          *text + "'");
            }
            *t.value = seconds;
        }
    }
    return true;
}

} // namespace ventrix
