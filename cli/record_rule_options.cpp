#include "cli/record_rule_options.h"

#include "frontend/record_check_settings.h"

#include <ostream>

namespace ventrix {

RecordRuleOptions::RecordRuleOptions(CLI::App& command) {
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
    m_spikeOption =
        command
            .add_option("--spike", m_spike,
                        "A record whose total field stands more than NT nT off the straight "
                        "line through its two neighbours, while they agree with each other to "
                        "within NT, is skipped as a spike (and ends its stretch); 0 turns the "
                        "rule off. Default: 20")
            ->type_name("NT");
}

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
            joined += (joined.empty() ? "" : ",") + v;
        }
        layered.set(list.name, joined, std::string("--") + list.name);
    }
    if (m_spikeOption->count() > 0) {
        layered.set(spikeSetting, m_spike, std::string("--") + spikeSetting);
    }
}

bool readCommandRecordChecks(const RecordRuleOptions& options, RecordChecks& checks,
                             std::ostream& err) {
    LayeredSettings layered;
    std::string error;
    if (!loadSettingsLayers(layered, {}, error)) {
        err << "ventrix: " << error << "\n";
        return false;
    }
    options.addTo(layered);
    if (!readRecordChecks(layered, checks, error)) {
        err << "ventrix: Wrong parameters: " << error << "\n";
        return false;
    }
    return true;
}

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
        {"starValue", rule(r.starValues.count, r.starValues.firstLine)}};
}

} // namespace ventrix
