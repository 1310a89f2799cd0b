/*
 * Turns the record-rule settings, which LayeredSettings holds as texts, into the numbers and
 * switches of a RecordChecks. Each setting is looked up by name, and a value is stored only once
 * it has parsed and passed its range test; an absent setting leaves its field as the caller had
 * it. The first unreadable setting ends the reading with a message that quotes the setting, its
 * value and its origin. Settings read before it are already stored by then, so the output of a
 * failed reading is a mixture of old and new values.
 */
#include "frontend/record_check_settings.h"

#include "frontend/settings.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace ventrix {

namespace {

// An empty text gives no items, and "1," gives one, because std::getline reports nothing after a
// final comma. "1,,2" gives an empty middle item, which the number parsers then refuse. Blanks
// around an item are kept.
std::vector<std::string> commaItems(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        items.push_back(item);
    }
    return items;
}

// Folds only A to Z, so the result does not depend on the locale and other bytes pass unchanged.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A burst longer than a few seconds at 10 Hz is a change of level, whatever the limit says.
constexpr std::int32_t maxBurstRecords = 50;

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Without this return an all-blank text would pass npos to substr, which throws.
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "1km", "500 m", "2000nT": the number and its unit.
bool readStepLimit(const std::string& item, RecordChecks& out) {
    const std::string text = lower(item);
    // The unit begins at the first character that cannot belong to a number. The exponent letter
    // counts as part of the number, so "1e3 m" splits into "1e3 " and "m".
    const std::size_t unitStart = text.find_first_not_of("0123456789.+-eE \t");
    // A bare "500" is refused, since it could mean metres or nT.
    if (unitStart == std::string::npos) {
        return false;
    }
    std::string unit = text.substr(unitStart);
    while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t')) {
        unit.pop_back();
    }
    double value = 0;
    // A unit alone, such as "km", leaves an empty number, which parseNumber refuses. "1e999m"
    // overflows to infinity and is stopped by isfinite.
    if (!parseNumber(text.substr(0, unitStart), value) || !std::isfinite(value) || value < 0) {
        return false;
    }
    if (unit == "m") {
        out.maxStepMetres = value;
    } else if (unit == "km") {
        // Distances are kept in metres: "1.5km" is stored as 1500.
        out.maxStepMetres = value * 1000;
    } else if (unit == "nt") {
        out.maxStepField = value;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool readRecordChecks(const LayeredSettings& layered, RecordChecks& out, std::string& why) {
    // Names a setting as the user gave it: "--spike '5,x'" from the command line, "spike '5,x'
    // (from ventrix.conf:3)" from a file of that path.
    auto origin = [&](const char* name, const std::string& value) {
        const std::string from = layered.origin(name);
        return (from == std::string("--") + name ? from : std::string(name)) + " '" + value + "'" +
               (from == std::string("--") + name ? "" : " (from " + from + ")");
    };
    if (const auto text = layered.get(dummySetting)) {
        // A given list replaces the codes already there instead of adding to them, so an empty
        // value means no codes at all.
        out.dummies.clear();
        for (const std::string& item : commaItems(*text)) {
            double value = 0;
            // The finite test is needed because parseNumber accepts "nan" and "inf".
            if (!parseNumber(item, value) || !std::isfinite(value)) {
                why = origin(dummySetting, *text) + ": '" + item +
                      "' is not a number (dummy codes are numbers separated by commas)";
                return false;
            }
            out.dummies.push_back(value);
        }
    }
    if (const auto text = layered.get(maxStepSetting)) {
        // Items take effect from left to right and each touches only its own limit: "none,2000nT"
        // clears both limits and then sets the field limit, while "1km" alone leaves the field
        // limit as it was.
        for (const std::string& item : commaItems(*text)) {
            // The whole word: "nonexistent" or "1kmnone" is no limit at all, and is refused.
            if (trim(lower(item)) == "none") {
                out.maxStepMetres = 0;
                out.maxStepField = 0;
            } else if (!readStepLimit(item, out)) {
                why = origin(maxStepSetting, *text) + ": '" + item +
                      "' is not a limit such as 1km, 500m or 2000nT (0 or more; 'none': no "
                      "limit)";
                return false;
            }
        }
    }
    if (const auto text = layered.get(spikeSetting)) {
        const std::vector<std::string> items = commaItems(*text);
        double value = 0;
        // Starts from the present burst length, so that "50" changes only the spike limit, while
        // "50,3" sets both.
        std::int32_t records = out.spikeRecords;
        // The count of items is tested first, which is what makes reading items[0] and items[1]
        // valid.
        if (items.empty() || items.size() > 2 || !parseNumber(items[0], value) ||
            !std::isfinite(value) || value < 0 ||
            (items.size() == 2 &&
             (!parseWholeNumber(items[1], records) || records < 1 || records > maxBurstRecords))) {
            why = origin(spikeSetting, *text) +
                  " is not a number of nT, 0 or more (0: off), optionally followed by a comma "
                  "and the longest burst in records, 1 to " +
                  std::to_string(maxBurstRecords);
            return false;
        }
        out.spike = value;
        out.spikeRecords = records;
    }
    if (const auto text = layered.get(fluxgateBandSetting)) {
        double value = 0;
        if (!parseNumber(*text, value) || !std::isfinite(value) || value < 0) {
            why = origin(fluxgateBandSetting, *text) +
                  " is not a percentage of the total field, 0 or more (0: off)";
            return false;
        }
        // Given in percent, kept as a fraction: 5 becomes 0.05.
        out.fluxgateBand = value / 100;
    }
    if (const auto text = layered.get(zeroAxisSetting)) {
        // The field can be passed directly because parseSwitch writes it only for a word it knows.
        if (!parseSwitch(*text, out.zeroAxis)) {
            why = origin(zeroAxisSetting, *text) + " is neither on nor off";
            return false;
        }
    }
    if (const auto text = layered.get(stuckFluxgateSetting)) {
        std::int32_t records = 0;
        if (!parseWholeNumber(*text, records) || records < 0) {
            why = origin(stuckFluxgateSetting, *text) +
                  " is not a whole number of records, 0 or more (0: off)";
            return false;
        }
        out.stuckRecords = records;
    }
    if (const auto text = layered.get(attitudeStepSetting)) {
        double value = 0;
        // NaN passes both range comparisons, so the finite test is what refuses it.
        if (!parseNumber(*text, value) || !std::isfinite(value) || value < 0 || value > 180) {
            why = origin(attitudeStepSetting, *text) +
                  " is not an angle in degrees, 0 to 180 (0: off)";
            return false;
        }
        out.attitudeStep = value;
    }
    if (const auto text = layered.get(turnSetting)) {
        double value = 0;
        if (!parseNumber(*text, value) || !std::isfinite(value) || value < 0 || value > 180) {
            why = origin(turnSetting, *text) + " is not an angle in degrees, 0 to 180 (0: off)";
            return false;
        }
        out.turn = value;
    }
    if (const auto text = layered.get(levelStepSetting)) {
        double value = 0;
        if (!parseNumber(*text, value) || !std::isfinite(value) || value < 0) {
            why = origin(levelStepSetting, *text) + " is not a number of nT, 0 or more (0: off)";
            return false;
        }
        out.levelStep = value;
    }
    return true;
}

} // namespace ventrix
