/*
 * Turns a command line that the parser refused into words for the user. The names collected from a
 * command serve as the candidates from which describeExtras picks a suggestion for a mistyped
 * option, and usageHint supplies the closing pointer to the help.
 */
#include "cli/option_words.h"

#include "frontend/settings.h"

namespace ventrix {

std::vector<std::string> optionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

std::vector<std::string> describeExtras(const std::vector<std::string>& extras,
                                        const std::vector<std::string>& known) {
    std::vector<std::string> complaints;
    std::string stray;
    for (const std::string& word : extras) {
        // A lone "-" is too short to be an option and counts as a stray word.
        if (word.size() > 1 && word[0] == '-') {
            // The value is cut off before the search: "--low-pas=360" is looked up and reported as
            // "--low-pas". Without '=', find gives npos and the whole word is kept.
            const std::string name = word.substr(0, word.find('='));
            const std::string near = nearestName(name, known);
            complaints.push_back("unknown option '" + name + "'" +
                                 (near.empty() ? "" : "; did you mean '" + near + "'?"));
        } else {
            stray += (stray.empty() ? "" : " ") + word;
        }
    }
    // Stray words share one complaint, added after those about options wherever they stood.
    if (!stray.empty()) {
        complaints.push_back("not expected: " + stray);
    }
    return complaints;
}

std::string usageHint(const std::string& subcommand) {
    // The help of the subcommand that was given, not of another one.
    if (subcommand == "apply") {
        return "Run 'ventrix apply --help'.\n";
    }
    return "Run 'ventrix --help' or 'ventrix compute --help'.\n";
}

} // namespace ventrix
