/*
 * Appends worked command lines to the help that the command-line parser prints. A table pairs a
 * subcommand name with a ready-made block of text, and one walk over it puts each block at the end
 * of the footer of the command it belongs to. The walk has to come after the subcommands are
 * registered, and once per app, since a second one would append the same blocks again.
 */
#include "cli/help_examples.h"

#include <string>

namespace ventrix {

namespace {

// clang-format off
const struct {
    const char* command; // empty: the program's own help
    // Printed as it stands: commands are indented by two spaces and their explanations by six, and
    // each line but the last of a block carries its own line end.
    const char* examples;
} helpExamples[] = {
    {"",
     "  ventrix compute flight.xyz --low-pass 360 --high-pass 9 -o report.txt --json report.json\n"
     "      the coefficients of a calibration flight at 10 Hz, as a report and as JSON\n"
     "  ventrix apply line1010.xyz --coefficients report.json -o line1010-comp.xyz --no-fom\n"
     "      a production line compensated with them, judged by its figures alone\n"
     "  ventrix compare march.json june.json\n"
     "      whether the aircraft changed between two calibrations"},
    {"compute",
     "  ventrix compute flight.xyz --low-pass 360 --high-pass 9 -o report.txt --json report.json\n"
     "      the report of a calibration flight at 10 Hz, and its JSON for apply and compare\n"
     "  ventrix compute flight.xyz --low-pass 360 --high-pass 9 --apply comp.xyz --plot fit.png\n"
     "      the report on standard output, then the flight compensated, judged and plotted\n"
     "  ventrix compute export.csv --columns auto --line-column LINE --low-pass 360 --high-pass 9\n"
     "      a multi-column export read by its column names, its survey lines from column LINE"},
    {"apply",
     "  ventrix apply flight.xyz --coefficients report.json -o comp.xyz --plot comp.png\n"
     "      a calibration flight compensated, with its figure of merit, verdict and plot\n"
     "  ventrix apply line1010.xyz --coefficients report.json -o line1010-comp.xyz --no-fom\n"
     "      a production line (no manoeuvres) compensated, judged by its figures alone\n"
     "  ventrix apply day2/*.xyz --coefficients report.json --output-dir day2-comp --no-fom\n"
     "      every line of a day's production flight, two or more at once"},
    {"tune",
     "  ventrix tune flight.xyz\n"
     "      the fits tried, best first, and the 'ventrix compute' command line to run\n"
     "  ventrix tune flight.xyz --rate 20 --json tune.json\n"
     "      the same for a flight sampled at 20 Hz, the table also as JSON"},
    {"compare",
     "  ventrix compare march.json june.json\n"
     "      the terms side by side, each change with its standard error and significance\n"
     "  ventrix compare march.json june.json --survey june.xyz\n"
     "      and how well each set compensates the newer flight"},
};
// clang-format on

} // namespace

void addHelpExamples(CLI::App& app) {
    for (const auto& e : helpExamples) {
        // get_subcommand throws for a name the app does not have, so a subcommand that is renamed
        // or dropped must be changed in the table too.
        CLI::App* command = *e.command == '\0' ? &app : app.get_subcommand(e.command);
        const std::string footer = command->get_footer();
        // footer() replaces the text, so what was there is put back in front, with a blank line
        // between; an empty footer gets no leading blank line.
        command->footer(footer + (footer.empty() ? "" : "\n\n") + "Examples:\n" + e.examples);
    }
}

} // namespace ventrix
