/*
 * Turns the layered settings of one survey into the ComputeSettings and RunSettings it is computed
 * with. readComputeSettings runs the readers one after the other, and the first bad value stops it
 * with a message and an exit code. The order matters: the switches come before the ridge, which
 * looks at settings.validate, and the two widths are judged together only after both are read.
 * given() words an offending value with its origin, so that a message points at the place to
 * change.
 */
#include "cli/compute_settings.h"

#include "cli/exit_codes.h"
#include "frontend/messages.h"
#include "frontend/record_check_settings.h"

#include <cmath>
#include <ostream>

namespace ventrix {

namespace {

// clang-format off
const SettingOption settingOptions[] = {
    {"--input", "input", "MODE",
     "Nuisance columns projected out of every window: HXY (altitude, constant, east and north "
     "offsets), XY (constant, east, north), H (altitude, constant, line ordinal) or fiducial "
     "(constant, line ordinal). Default: HXY"},
    {"--output", "output", "TERMS",
     "Model terms solved for: dynamic (all 16: hard, soft and eddy-current), soft (3 hard and 5 "
     "soft) or hard (3 hard). Default: dynamic"},
    {"--low-pass", "low-pass", "RECORDS",
     "Required. Segment window in records (rows), rounded down to a multiple of 18; at least 18 "
     "and more than the high-pass width / 0.9. At 10 Hz, 360 records are 36 s"},
    {"--high-pass", "high-pass", "TAPS",
     "Taps of the smoothing data filter, in records: 0 or more (0 and 1: no smoothing). 9 taps "
     "at 10 Hz span 0.9 s. Default: 0"},
    {"--average", "average", "NT",
     "Normalising total field in nT (a number above 0) for the soft and dynamic terms. "
     "Default: the mean total field of the survey"},
    {"--service", "service", "URL",
     "Address (http or https URL) of the coefficient service. Default: the built-in service, "
     "answered in-process"},
    {"--taper", "taper", "K",
     "Exponent of the taper window, 0.01 to 100; the service must use the same. Default: 2"},
    {"--connect-timeout", "connect-timeout", "SECONDS",
     "Seconds to wait for the coefficient service to accept the connection (0.001 or more). "
     "Default: 10"},
    {"--timeout", "timeout", "SECONDS",
     "Seconds the whole service exchange may take (0.001 or more). Default: 30"},
    {"--ridge", "ridge", "LAMBDA|auto",
     "Tikhonov regularisation of the 16 terms: a weight relative to each term's own diagonal "
     "(0 or more; 0: none), or auto to pick it from 0 and 1e-6 to 1 by the held-out std "
     "(0 unless the gain over no ridge exceeds twice its standard error across the parts). "
     "Default: none"},
    {"--threads", "threads", "N",
     "Threads streaming the survey: 1, or 2 to read and parse in one while the other filters "
     "and works out the windows (more act as 2); the report is the same. Default: 2 on a "
     "machine with two cores or more"},
};
// clang-format on

// The words for a refused width rule, with the values given.
std::string describeWidthProblem(SettingsProblem problem, const LayeredSettings& layered) {
    // Only the width rules are worded here, because they can quote what the user gave; the rest
    // keep the general text of describeSettingsProblem.
    switch (problem) {
    case SettingsProblem::NegativeDataWidth:
        return given(layered, "high-pass") + ": the high-pass filter must have 0 or more taps";
    case SettingsProblem::DataWidthTooLarge:
        // Both widths are quoted, as either can be the one to change. By this rule a low pass of
        // 18 leaves room for 16 taps at most, since 0.9 times 18 is 16.2.
        return given(layered, "high-pass") + " is too wide for " + given(layered, "low-pass") +
               ": the high-pass width must be less than 0.9 times the low-pass width";
    case SettingsProblem::CoordinateWidthTooSmall:
        return given(layered, "low-pass") + ": the low-pass window must be at least 18 records";
    default:
        return describeSettingsProblem(problem);
    }
}

// The yes/no settings. Returns 0 or the exit code.
int readSwitches(const LayeredSettings& layered, ComputeSettings& settings, bool& fieldScaled,
                 std::ostream& err) {
    // Each pair ties a setting's name to the flag it fills. Only the first spells out its type,
    // which the braced ones after it take over. fieldScaled is passed separately because it
    // belongs to RunSettings, not to ComputeSettings.
    for (const auto& [name, flag] : {std::pair<const char*, bool*>{"quiet", &settings.quiet},
                                     {"keep-invalid", &settings.keepInvalid},
                                     {"validation", &settings.validate},
                                     {"labels", &settings.labels},
                                     {"field-scaled", &fieldScaled}}) {
        // A setting given nowhere leaves its flag as it was, so the defaults are those the caller
        // starts with.
        if (const auto text = layered.get(name); text && !parseSwitch(*text, *flag)) {
            return wrongParameters(err, given(layered, name) +
                                            " is not one of yes, no, true, false, on, off");
        }
    }
    return ExitValid;
}

// The input mode and the terms solved for. Returns 0 or the exit code.
int readChoices(const LayeredSettings& layered, RunSettings& s, std::ostream& err) {
    // Set first, so that a setting left out keeps the default the help promises.
    s.coordinateMode = CoordinateMode::HXY;
    s.outputLevel = OutputLevel::Dynamic;
    if (const auto v = layered.get("input"); v && !parseInputChoice(*v, s.coordinateMode)) {
        return wrongParameters(err,
                               given(layered, "input") + " is not one of HXY, XY, H, fiducial");
    }
    if (const auto v = layered.get("output"); v && !parseOutputChoice(*v, s.outputLevel)) {
        // A file name given to --output by mistake ends up here, hence the pointer to -o.
        return wrongParameters(err, given(layered, "output") +
                                        " is not one of dynamic, soft, hard (the terms solved "
                                        "for); to write the report to a file, give -o FILE");
    }
    return ExitValid;
}

// The low-pass window (records, required) and the high-pass taps. Returns 0 or the exit code.
int readWidths(const LayeredSettings& layered, RunSettings& s, std::ostream& err) {
    const struct {
        const char* name;
        std::int32_t* value;
        const char* unit;
        bool required;
    } widths[] = {{"low-pass", &s.coordinateWidth, "records", true},
                  {"high-pass", &s.dataWidth, "taps", false}};
    for (const auto& w : widths) {
        // Left out, empty and all blanks are treated alike: an error for the low pass, 0 taps for
        // the high pass.
        const std::string text = layered.get(w.name).value_or("");
        if (text.find_first_not_of(" \t") == std::string::npos) {
            if (w.required) {
                return wrongParameters(err, std::string("--") + w.name +
                                                " RECORDS is required (or 'low-pass = RECORDS' in "
                                                "the configuration file): the segment window in "
                                                "records; at 10 Hz, 360 records are 36 s");
            }
            *w.value = 0;
            continue;
        }
        // Only the form and the 32-bit range are judged here: a low pass of 5 with no high pass
        // gets through, and readComputeSettings refuses it afterwards.
        switch (readWholeNumber(text, *w.value)) {
        case WholeNumber::Valid:
            break;
        case WholeNumber::NotANumber:
            return wrongParameters(err,
                                   given(layered, w.name) + " is not a whole number of " + w.unit);
        case WholeNumber::OutOfRange:
            return wrongParameters(err, given(layered, w.name) +
                                            " is out of range: at most 2147483647 " + w.unit);
        }
    }
    return ExitValid;
}

// The normalising field and the ridge weight (or auto, which needs the held-out check).
// Returns 0 or the exit code.
int readFieldAndRidge(const LayeredSettings& layered, ComputeSettings& settings, RunSettings& s,
                      std::ostream& err) {
    if (const auto v = layered.get("average");
        v && v->find_first_not_of(" \t") != std::string::npos) {
        // The isfinite test is needed for NaN, which compares false with 0 and would slip past the
        // last condition; it refuses infinity as well.
        if (!parseNumber(*v, s.averageField) || !std::isfinite(s.averageField) ||
            s.averageField <= 0) {
            return wrongParameters(err, given(layered, "average") +
                                            " is not a number of nT greater than 0");
        }
    }
    if (const auto v = layered.get("ridge");
        v && v->find_first_not_of(" \t") != std::string::npos) {
        // True when auto stands alone between optional blanks. In " auto " the word is found at 1,
        // only blanks follow from 5 on, and the first non-blank is at 1. "autos" fails on what
        // follows, "xauto" on what precedes. The npos test has to come first, or adding 4 would
        // wrap around.
        const bool ridgeAuto =
            v->find("auto") != std::string::npos &&
            v->find_first_not_of(" \t", v->find("auto") + 4) == std::string::npos &&
            v->find_first_not_of(" \t") == v->find("auto");
        settings.ridgeAuto = ridgeAuto;
        // With auto the text is not parsed and s.ridge keeps its value; finishReport later hands
        // run.settings.ridge to chooseRidge.
        if (!ridgeAuto && (!parseNumber(*v, s.ridge) || !std::isfinite(s.ridge) || s.ridge < 0)) {
            return wrongParameters(err, given(layered, "ridge") +
                                            " is neither a weight of 0 or more nor auto");
        }
        if (ridgeAuto && !settings.validate) {
            return wrongParameters(err, "--ridge auto picks the weight by the held-out check, "
                                        "which " +
                                            given(layered, "validation") + " turns off");
        }
    }
    return ExitValid;
}

} // namespace

std::span<const SettingOption> computeSettingOptions() {
    return settingOptions;
}

std::string given(const LayeredSettings& layered, const std::string& name) {
    const std::string origin = layered.origin(name);
    std::string value = layered.get(name).value_or("");
    // Numbers stand bare and other text is quoted, which makes an empty or misspelt value visible:
    // 360 gives --low-pass 360, HXZ gives --input 'HXZ'. Only the characters are looked at, not
    // whether they form a number.
    if (value.empty() || value.find_first_not_of("0123456789.+-eE") != std::string::npos) {
        value = "'" + value + "'";
    }
    // An origin equal to the option itself means the value was given on the command line;
    // otherwise the origin is added in brackets.
    if (origin == "--" + name) {
        return origin + " " + value;
    }
    return name + " " + value + " (from " + origin + ")";
}

int wrongParameters(std::ostream& err, const std::string& why) {
    err << "ventrix: Wrong parameters: " << why << "\n";
    return ExitBadParameters;
}

int readComputeSettings(const LayeredSettings& layered, const std::string& survey,
                        ComputeSettings& settings, RunSettings& run, std::ostream& err) {
    std::string error;
    // This message is printed without the words "Wrong parameters", though the exit code is the
    // same.
    if (!readFrontEndSettings(layered, settings.frontEnd, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }
    bool fieldScaled = false;
    if (const int refused = readSwitches(layered, settings, fieldScaled, err);
        refused != ExitValid) {
        return refused;
    }
    settings.jsonPath = layered.get("json").value_or("");
    for (const auto read : {readChoices, readWidths}) {
        if (const int refused = read(layered, run, err); refused != ExitValid) {
            return refused;
        }
    }
    run.fieldScaled = fieldScaled;
    if (const int refused = readFieldAndRidge(layered, settings, run, err); refused != ExitValid) {
        return refused;
    }
    if (!readRecordChecks(layered, run.recordChecks, error)) {
        return wrongParameters(err, error);
    }
    run.inputPath = survey;
    // A low pass of 0 or less, or one with no high pass to blame, breaks the width ratio too;
    // the low-pass minimum is what to tell then.
    if (run.coordinateWidth < segmentWidthQuantum &&
        (run.coordinateWidth <= 0 || run.dataWidth <= 0)) {
        // A low pass of 10 with 0 taps ends here; 10 with 9 taps goes on to checkRunSettings,
        // because there the high pass may be to blame.
        return wrongParameters(
            err, describeWidthProblem(SettingsProblem::CoordinateWidthTooSmall, layered));
    }
    // Needs both widths in place, so it follows the readers.
    if (const SettingsProblem problem = checkRunSettings(run); problem != SettingsProblem::None) {
        return wrongParameters(err, describeWidthProblem(problem, layered));
    }
    return ExitValid;
}

} // namespace ventrix
