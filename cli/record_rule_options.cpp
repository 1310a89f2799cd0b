/*
 * Declares a command's record-rule options with CLI11, carries the ones that were given into the
 * layered settings, and gives as JSON how many records each rule set aside. The constructor ties
 * the options to members of the object, parsing the command line fills those members, and addTo
 * then reads them, so the order is construct, parse, addTo. The values given stay text throughout
 * and are not checked here. The JSON function at the end needs no options object, only a survey's
 * notices.
 */
#include "cli/record_rule_options.h"

#include "frontend/record_check_settings.h"

#include <cstdio>
#include <string>

namespace ventrix {

// CLI11 keeps references to m_dummies, m_steps and the value strings and writes to them when it
// parses. The object must therefore stay alive and at the same address until parsing is over.
RecordRuleOptions::RecordRuleOptions(CLI::App& command) {
    // allow_extra_args(false) makes each --dummy take one word, so that an argument after it is
    // not swallowed as a second value. A word with commas stays one string in the vector, since no
    // delimiter is set.
    command
        .add_option("--dummy", m_dummies,
                    "A value that means 'no reading' (such as 0, 99999.999, -9999): a record "
                    "holding it in any of its seven values is skipped and ends its stretch. "
                    "Repeatable, or comma-separated. Default: none")
        ->type_name("VALUE")
        ->allow_extra_args(false);
    command
        .add_option("--max-step", m_steps,
                    "Largest step between consecutive records before a new stretch starts, "
                    "as a number and its unit: m or km of ground distance (from longitude "
                    "and latitude), nT of total field; 0m or 0nT turns one off, 'none' both. "
                    "Repeatable, or comma-separated (1km,2000nT). Default: 1km,2000nT")
        ->type_name("LIMIT")
        ->allow_extra_args(false);
    // The defaults as the rules hold them, so that the help cannot say otherwise.
    const RecordChecks defaults;
    // %g drops trailing zeros, so a default of 4.0 would read '4' in the help; its six significant
    // digits keep the text well within 32 characters.
    const auto figure = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    // clang-format off
    const struct {
        // One string serves as the setting's name and, after '--', as the option's. Single keeps
        // only the pointer once this table is gone, so it must point at text that outlives the
        // options object.
        const char* name;
        const char* type;
        // Owned text and not a pointer, because some entries are joined with figure(): a pointer
        // into such a temporary would dangle once the table is built.
        std::string help;
    } singles[] = {
        {spikeSetting, "NT[,RECORDS]",
         "A run of up to RECORDS records whose total fields each stand more than NT nT off the "
         "straight line through the records around the run, while those agree with each other "
         "to within NT, is skipped as a spike or a burst of spikes (and ends its stretch); a "
         "longer run is a change of level. 0 turns the rule off. Default: 20,5"},
        {fluxgateBandSetting, "PERCENT",
         "A record whose fluxgate magnitude differs from its total field by more than PERCENT % "
         "of the total field is skipped (for a fluxgate calibrated in nT, which measures the "
         "same field); 0 turns the rule off. Default: 0 (off: only the fluxgate's direction "
         "enters the model, so a fluxgate in other units is no fault)"},
        {zeroAxisSetting, "on|off",
         "Whether a record whose fluxgate reads exactly 0 on an axis while another axis does "
         "not is skipped as a lost axis. Default: on"},
        {stuckFluxgateSetting, "RECORDS",
         "A fluxgate vector repeated unchanged by more than RECORDS records in a row while the "
         "total field changes is stuck: those records are skipped (RECORDS up to 255: every "
         "repeat; above it, the last 255 and every later one); 0 turns the rule off. "
         "Default: 300"},
        {attitudeStepSetting, "DEGREES",
         "A record whose fluxgate direction turned more than DEGREES degrees from the record "
         "before (faster than an aircraft turns: a sign flip, one axis's unit change) is "
         "skipped and ends its stretch, and so is a run of up to 255 records between such a "
         "step and the next; 0 turns the rule off. Default: 4"},
        {turnSetting, "DEGREES",
         "A turn flown inside a stretch (a survey without line headers or a line column): when "
         "the heading of the fluxgate's mean direction over the last 100 records (10 s at "
         "10 Hz) moved more than DEGREES degrees from its heading over the 100 before, or over "
         "the 100 before those, beyond what a tilt of " + figure(turnTiltDegrees) + " degrees "
         "between them accounts for (a pitch or roll moves the heading of a steep field by "
         "several times its angle), those records and the rest of the turn, until the last two "
         "windows agree within half of DEGREES, are skipped and the stretch ends. A standard-"
         "rate turn (3 degrees a second, banked 20) is found 6 to 27 s into it; a calibration's "
         "pitches, rolls and yaws come back and are not. 0 turns the rule off. Default: " +
         figure(defaults.turn)},
        {levelStepSetting, "NT",
         "A change of level of the total field that stays (a sensor's jump): when the median of "
         "20 quiet records (the fluxgate's direction moving less than 0.05 degrees a record) "
         "differs by more than NT nT from the median of the last 20 quiet records before them "
         "at the same attitude (within 1 degree; at most 150 records between them, so one "
         "manoeuvre), the stretch ends at the step: a new one starts with its first record "
         "at the new level. The survey's own field changes between the two windows too: a "
         "trend of 0.05 nT a record ends many stretches at 5. 0 turns the rule off. "
         "Default: " + figure(defaults.levelStep) + (defaults.levelStep > 0 ? "" : " (off)")},
    };
    // clang-format on
    // CLI11 keeps the address of each value: the room is made once, before any is given.
    m_singles.reserve(std::size(singles));
    // A new row in the table is all that a further one-value option needs: the reserve above takes
    // its size from the table, and addTo walks m_singles.
    for (const auto& single : singles) {
        Single& option = m_singles.emplace_back();
        option.name = single.name;
        option.option =
            command.add_option(std::string("--") + single.name, option.value, single.help);
        option.option->type_name(single.type);
    }
}

// Sets just the options that were given, so that a setting not named on the command line keeps
// what `layered` already holds for it. Before parsing, the lists are empty and the counts 0, and
// nothing would be set.
void RecordRuleOptions::addTo(LayeredSettings& layered) const {
    const struct {
        const char* name;
        const std::vector<std::string>& values;
    } lists[] = {{dummySetting, m_dummies}, {maxStepSetting, m_steps}};
    for (const auto& list : lists) {
        if (list.values.empty()) {
            continue;
        }
        std::string joined;
        for (const std::string& v : list.values) {
            // The comma goes in only once something is joined: '--dummy 0 --dummy 99999.999,5'
            // holds two strings and becomes '0,99999.999,5'.
            joined += (joined.empty() ? "" : ",") + v;
        }
        layered.set(list.name, joined, std::string("--") + list.name);
    }
    for (const Single& single : m_singles) {
        // Asks whether the option was given, not what it holds: a value of 0 turns a rule off and
        // must be set like any other.
        if (single.option->count() > 0) {
            layered.set(single.name, single.value, std::string("--") + single.name);
        }
    }
}

// Each rule has its entry even with a count of 0, so the keys of the object are fixed. The
// missing-value figures are two fields of the notices themselves; the others are pairs of count
// and first line in n.rules.
nlohmann::json recordRulesJson(const SurveyNotices& n) {
    auto rule = [](std::int64_t count, std::int64_t firstLine) {
        return nlohmann::json{{"records", count}, {"firstLine", firstLine}};
    };
    const RecordRuleCounts& r = n.rules;
    return {
        {"missingValue", rule(n.missingValueLines, n.firstMissingValueLine)},
        {"fieldOutOfRange", rule(r.fieldOutOfRange.count, r.fieldOutOfRange.firstLine)},
        {"altitudeOutOfRange", rule(r.altitudeOutOfRange.count, r.altitudeOutOfRange.firstLine)},
        {"dummyValue", rule(r.dummyValues.count, r.dummyValues.firstLine)},
        {"repeat", rule(r.repeats.count, r.repeats.firstLine)},
        {"jump", rule(r.jumps.count, r.jumps.firstLine)},
        {"spike", rule(r.spikes.count, r.spikes.firstLine)},
        {"starValue", rule(r.starValues.count, r.starValues.firstLine)},
        {"fluxgateOutOfBand", rule(r.fluxgateOutOfBand.count, r.fluxgateOutOfBand.firstLine)},
        {"zeroAxis", rule(r.zeroAxes.count, r.zeroAxes.firstLine)},
        {"stuckFluxgate", rule(r.stuckFluxgate.count, r.stuckFluxgate.firstLine)},
        {"attitudeStep", rule(r.attitudeSteps.count, r.attitudeSteps.firstLine)},
        {"turn", rule(r.turns.count, r.turns.firstLine)},
        {"levelStep", rule(r.levelSteps.count, r.levelSteps.firstLine)}};
}

} // namespace ventrix
