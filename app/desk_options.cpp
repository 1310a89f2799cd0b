/*
 * Turns the command line into a DeskOptions and words the help and version texts. DeskParser
 * declares the options once; parseDeskOptions and deskHelpText each build one, so what is parsed
 * and what is printed cannot drift apart. Parsing only records what was asked: field texts are
 * copied unchecked, and acting on help, version or an error is left to the caller. When parsing
 * returns false, out may be partly filled.
 */
#include "app/desk_options.h"

#include <QCommandLineParser>

namespace ventrix {

namespace {

// The options are members so that they can be asked for by object after parsing. They are
// initialised before the constructor body runs, which hands them to the parser.
struct DeskParser {
    QCommandLineParser parser;
    // clang-format off
    QCommandLineOption help{{"h", "help"}, "Print this help and end."};
    QCommandLineOption version{{"v", "version"}, "Print the program's version and end."};
    QCommandLineOption config{"config", "Read the settings from FILE instead of $XDG_CONFIG_HOME/ventrix/ventrix.conf.", "FILE"};
    QCommandLineOption survey{"survey", "Put FILE into the survey file field, as SURVEY does.", "FILE"};
    QCommandLineOption lowPass{"low-pass", "Put RECORDS into the low pass filter field.", "RECORDS"};
    QCommandLineOption highPass{"high-pass", "Put TAPS into the high pass filter field.", "TAPS"};
    QCommandLineOption average{"average", "Put NT into the average (optional) field.", "NT"};
    QCommandLineOption go{"go", "Press Go once the dialog is shown."};
    QCommandLineOption screenshot{"screenshot", "Save the dialog as the screen shows it to FILE (PNG) after the run (with --go) or once it is shown, then end.", "FILE"};
    QCommandLineOption plot{"plot", "Open the plot window once the run has ended (with --go); --screenshot then saves that window."};
    QCommandLineOption closeAfter{"close-after", "Close the dialog MS milliseconds after it is shown, as its close box does.", "MS"};
    // clang-format on

    DeskParser() {
        parser.setApplicationDescription(
            "The Ventrix dialog: computes the magnetic compensation coefficients of a survey\n"
            "aircraft from a calibration flight. SURVEY, when given, is put into the survey\n"
            "file field. The service address, taper exponent and time-outs come from the\n"
            "configuration file and the VENTRIX_* environment variables, as for ventrix(1).\n"
            "The options after --config fill the fields as if typed; with --go and\n"
            "--screenshot they serve scripts, such as the one that takes the dialog's picture.");
        parser.addOptions({help, version, config, survey, lowPass, highPass, average, go,
                           screenshot, plot, closeAfter});
        parser.addPositionalArgument("SURVEY", "The survey file to choose.", "[SURVEY]");
    }
};

} // namespace

bool parseDeskOptions(const QStringList& arguments, DeskOptions& out, QString& error) {
    DeskParser p;
    // parse, unlike process, neither prints nor ends the program on an error, so the message can
    // go back through error.
    if (!p.parser.parse(arguments)) {
        error = p.parser.errorText();
        return false;
    }
    out.help = p.parser.isSet(p.help);
    out.version = p.parser.isSet(p.version);
    const QStringList surveys = p.parser.positionalArguments();
    // The positional form and the option count together: SURVEY along with --survey gives 1 + 1
    // and is refused, as are two positional names.
    if (surveys.size() + (p.parser.isSet(p.survey) ? 1 : 0) > 1) {
        error = "one survey file at most";
        return false;
    }
    out.survey = surveys.isEmpty() ? p.parser.value(p.survey) : surveys.front();
    out.config = p.parser.value(p.config);
    // An empty name would later stand for the default configuration file, so an empty value is
    // refused instead of quietly reading that one.
    if (p.parser.isSet(p.config) && out.config.isEmpty()) {
        error = "--config takes a file name";
        return false;
    }
    out.lowPass = p.parser.value(p.lowPass);
    out.highPass = p.parser.value(p.highPass);
    out.average = p.parser.value(p.average);
    out.go = p.parser.isSet(p.go);
    out.screenshot = p.parser.value(p.screenshot);
    out.plot = p.parser.isSet(p.plot);
    out.closeAfterMs = -1;
    if (p.parser.isSet(p.closeAfter)) {
        bool valid = false;
        out.closeAfterMs = p.parser.value(p.closeAfter).toInt(&valid);
        // toInt yields 0 on failure, so valid is needed to tell abc from a true 0, which is
        // accepted; -5 converts but is refused.
        if (!valid || out.closeAfterMs < 0) {
            error = "--close-after takes milliseconds, not '" + p.parser.value(p.closeAfter) + "'";
            return false;
        }
    }
    return true;
}

QString deskHelpText() {
    DeskParser p;
    QString text = p.parser.helpText();
    // Qt names the program by its path, or by a placeholder before the application exists;
    // the manual and the user see the name they type.
    const qsizetype firstLineEnd = text.indexOf('\n');
    // The line break at firstLineEnd is not part of the replaced stretch, so the rest of the help
    // still starts on its own line.
    text.replace(0, firstLineEnd, "Usage: ventrix-desk [options] [SURVEY]");
    return text;
}

QString deskVersionText() {
    return QStringLiteral("ventrix-desk " VENTRIX_VERSION "\n");
}

} // namespace ventrix
