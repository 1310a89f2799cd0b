/*
 * Turns a list of words into the run of one subcommand and its exit code. The words pass three
 * stages: a spelling check of the first word after the program name, the parser, and a look at the
 * extra words a lenient subcommand kept. The stage that objects writes its reason to `err` and
 * ends with ExitBadParameters, while help and version requests print to `out` and end with
 * ExitValid. The command objects are built before parsing, because building them is what registers
 * their options, and the same objects are asked and run afterwards.
 */
#include "cli/command_line.h"

#include "cli/apply_command.h"
#include "cli/compare_command.h"
#include "cli/compute_command.h"
#include "cli/exit_codes.h"
#include "cli/help_examples.h"
#include "cli/option_words.h"
#include "cli/tune_command.h"
#include "frontend/settings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <ostream>

namespace ventrix {

namespace {

// A subcommand as the command line knows it: registered on the parser, asked whether it was
// the one given, run.
class Subcommand {
public:
    virtual ~Subcommand() = default;
    virtual bool chosen() const = 0;
    virtual int run(std::ostream& out, std::ostream& err) const = 0;
};

// Fits a command type to Subcommand without making it derive from anything: it needs a constructor
// from the parser, chosen() and run().
template <class Command> class Registered final : public Subcommand {
public:
    explicit Registered(CLI::App& app) : m_command(app) {}
    bool chosen() const override { return m_command.chosen(); }
    int run(std::ostream& out, std::ostream& err) const override { return m_command.run(out, err); }

private:
    // Held by value inside a heap object, so its address stays fixed while the parser writes
    // option values into its members.
    Command m_command;
};

template <class Command> std::unique_ptr<Subcommand> registerOn(CLI::App& app) {
    return std::make_unique<Registered<Command>>(app);
}

// Every subcommand, in the order the help lists them: a new one is a line here.
const struct {
    // Must equal the name the command registers on the parser, because refuseUnknownSubcommand()
    // compares the typed word with this list before any command is registered.
    const char* name;
    std::unique_ptr<Subcommand> (*add)(CLI::App& app);
} subcommands[] = {
    {"compute", registerOn<ComputeCommand>},
    {"apply", registerOn<ApplyCommand>},
    {"tune", registerOn<TuneCommand>},
    {"compare", registerOn<CompareCommand>},
};

// A misspelt subcommand is caught before the parser calls it a missing one. Returns 0 or the
// exit code with the reason on `err`.
int refuseUnknownSubcommand(const std::vector<std::string>& args, std::ostream& err) {
    // With no word, an empty one or an option such as --version, there is no subcommand name to
    // check, and the parser decides.
    if (args.size() < 2 || args[1].empty() || args[1][0] == '-') {
        return ExitValid;
    }
    std::vector<std::string> names;
    for (const auto& s : subcommands) {
        names.emplace_back(s.name);
    }
    if (std::find(names.begin(), names.end(), args[1]) != names.end()) {
        return ExitValid;
    }
    const std::string near = nearestName(args[1], names);
    err << "ventrix: unknown subcommand '" << args[1] << "'"
        << (near.empty() ? "" : "; did you mean '" + near + "'?") << "\n"
        << usageHint(args[1]);
    return ExitBadParameters;
}

// Complaints about the words a subcommand that takes unknown options kept aside.
std::vector<std::string> describeKeptExtras(const CLI::App& app) {
    std::vector<std::string> complaints;
    // The empty filter asks for all registered subcommands, not just the parsed ones; one that was
    // not given has no remaining words and adds no complaint.
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_allow_extras()) {
            for (std::string& complaint :
                 describeExtras(command->remaining(), optionNames(*command))) {
                complaints.push_back(std::move(complaint));
            }
        }
    }
    return complaints;
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app("Magnetic compensation coefficients of a survey aircraft.", "ventrix");
    app.set_version_flag("--version", std::string("ventrix ") + VENTRIX_VERSION);
    // Exactly one subcommand: none at all makes parse() throw a ParseError.
    app.require_subcommand(1);
    app.get_formatter()->column_width(34);
    if (const int refused = refuseUnknownSubcommand(args, err); refused != ExitValid) {
        return refused;
    }
    std::vector<std::unique_ptr<Subcommand>> commands;
    for (const auto& s : subcommands) {
        commands.push_back(s.add(app));
    }
    addHelpExamples(app);
    const std::string hint = usageHint(args.size() > 1 ? args[1] : "");
    // CLI11 takes a vector of words last first and consumes it from the back: ventrix, compute,
    // a.txt becomes a.txt, compute, ventrix, and dropping the back removes the program name.
    // `args` must therefore hold at least that name.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.pop_back(); // the program name
    try {
        // The help and version requests are themselves kinds of ParseError, so their handlers must
        // stand before the general one, or both would end as bad parameters.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return ExitValid;
    } catch (const CLI::CallForVersion&) {
        out << "ventrix " << VENTRIX_VERSION << "\n";
        return ExitValid;
    } catch (const CLI::ParseError& e) {
        // An unknown option may be the cause of a different parse error, so the first complaint
        // about a kept word replaces the parser's own text.
        const std::vector<std::string> complaints = describeKeptExtras(app);
        err << "ventrix: " << (complaints.empty() ? e.what() : complaints.front()) << "\n" << hint;
        return ExitBadParameters;
    }
    // A subcommand that allows extras parses successfully in spite of unknown words, so success is
    // checked as well; here all complaints are told, not just the first.
    if (const auto complaints = describeKeptExtras(app); !complaints.empty()) {
        for (const std::string& complaint : complaints) {
            err << "ventrix: " << complaint << "\n";
        }
        err << hint;
        return ExitBadParameters;
    }
    for (const auto& command : commands) {
        if (command->chosen()) {
            return command->run(out, err);
        }
    }
    return ExitBadParameters;
}

} // namespace ventrix
