#pragma once

#include "input/column_map.h"
#include "input/design_row.h"
#include "input/record_checks.h"
#include "solver/run_state.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ventrix {

// Settings by name from the configuration file, the environment and the command line, each
// overriding the one before. Names are the command line's long options without dashes.
class LayeredSettings {
public:
    // Reads "name = value" lines; blank lines and lines starting with '#' are skipped. Returns
    // false with `error` in words (the file, the line, the reason) when the file cannot be
    // read, is larger than maxConfigBytes, has a line over maxConfigLineBytes, a line not of
    // that form, or a name that is not one of settingNames().
    bool loadFile(const std::string& path, std::string& error);
    // Takes the VENTRIX_* variables of the names that have one.
    void loadEnvironment();
    // A value given on the command line.
    void set(const std::string& name, const std::string& value, const std::string& origin);

    std::optional<std::string> get(const std::string& name) const;
    // Where the value of `name` came from, for messages: "--taper", "VENTRIX_TAPER_EXPONENT",
    // "/home/me/.config/ventrix/ventrix.conf:3".
    std::string origin(const std::string& name) const;

private:
    struct Value {
        std::string text;
        std::string origin;
    };
    std::map<std::string, Value> m_values;
};

// Limits of a configuration file: it holds a dozen short lines.
constexpr std::size_t maxConfigBytes = 1 << 20;
constexpr std::size_t maxConfigLineBytes = 4096;

// Every name a configuration file may set.
const std::vector<std::string>& settingNames();

// The candidate closest to `word` by edit distance, when it is close enough to be a likely
// typing slip; empty otherwise.
std::string nearestName(const std::string& word, const std::vector<std::string>& candidates);

// The environment variable of a setting, or nullptr when it has none.
const char* environmentName(const std::string& name);

// $XDG_CONFIG_HOME/ventrix/ventrix.conf, or ~/.config/ventrix/ventrix.conf without it.
std::string defaultConfigPath();

// Loads the two lower layers: the configuration file `configPath` (which must be readable), or
// with an empty path the default file when it exists, then the environment. False with `error`
// in words when the file is unusable.
bool loadSettingsLayers(LayeredSettings& layered, const std::string& configPath,
                        std::string& error);

// Strict readings of setting texts: the whole text (blanks around it allowed) must be the
// value. False when it is not.
enum class WholeNumber { Valid, NotANumber, OutOfRange };
WholeNumber readWholeNumber(const std::string& text, std::int32_t& value);
bool parseWholeNumber(const std::string& text, std::int32_t& value);
bool parseNumber(const std::string& text, double& value);
// "true", "yes", "on", "1" and "false", "no", "off", "0", in any case.
bool parseSwitch(const std::string& text, bool& value);

// Bounds of the taper exponent: beyond them the window is a spike or a box, never what a
// calibration wants.
constexpr double minTaperExponent = 0.01;
constexpr double maxTaperExponent = 100;

// The "input" choices HXY, XY, H, fiducial and the "output" choices dynamic, soft, hard
// (case-insensitive).
bool parseInputChoice(const std::string& text, CoordinateMode& mode);
bool parseOutputChoice(const std::string& text, OutputLevel& level);
const char* inputChoiceName(CoordinateMode mode);
const char* outputChoiceName(OutputLevel level);

// Process-wide settings of the front ends, read once at start.
struct FrontEndSettings {
    RunConfig run; // taper exponent and service address
    double connectTimeoutSeconds = 10;
    double totalTimeoutSeconds = 30;
    ColumnRequest columns; // the survey's columns, resolved per file
    // The record rules ("dummy", "max-step", "spike"): filled by readRecordChecks where a front
    // end reads them (the dialog through readDeskSettings), else the defaults.
    RecordChecks recordChecks;
};

// The column settings "columns", "line-column", "time-column" and "rate", as given.
ColumnRequest readColumnRequest(const LayeredSettings& settings);

// Fills `out` from the layered settings "service", "taper", "connect-timeout", "timeout",
// "threads".
// False with `error` naming the setting and its origin when a value is unusable.
bool readFrontEndSettings(const LayeredSettings& settings, FrontEndSettings& out,
                          std::string& error);

} // namespace ventrix
