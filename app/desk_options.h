#pragma once

#include <QString>
#include <QStringList>

namespace ventrix {

// What ventrix-desk was asked to do on its command line. The field texts go into the dialog's
// fields as if typed, so they are checked there, when Go is pressed.
struct DeskOptions {
    bool help = false;
    bool version = false;
    QString survey; // SURVEY or --survey FILE
    QString config; // --config FILE: the configuration file instead of the default one
    QString lowPass;
    QString highPass;
    QString average;
    bool go = false;
    QString screenshot;    // --screenshot FILE
    bool plot = false;     // --plot: open the plot window once the run has ended
    int closeAfterMs = -1; // --close-after MS; -1 when not given
};

// Parses ventrix-desk's arguments, the program name first. False with `error` in words (without
// the program's name) when an option is unknown, lacks its value or has an unusable one.
bool parseDeskOptions(const QStringList& arguments, DeskOptions& out, QString& error);

// The text of --help and of --version ("ventrix-desk VERSION"), each ending in a line break.
QString deskHelpText();
QString deskVersionText();

} // namespace ventrix
