/*
 * Checks the desk program's command line at two levels. The first tests call parseDeskOptions in
 * process, on argument lists made by deskArguments, and look at the filled options or the error
 * text. The later ones start the built program through runProgram with a chosen environment and
 * compare its exit code and output. Those runs fix the exit codes: 0 for an answered or completed
 * run, 1 for a missing display, 2 for a bad option.
 */
#include "app/desk_options.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

using namespace ventrix;
using ventrix::testing::runProgram;

namespace {

// Puts the program name first, as in argv. The parser must not take that entry for a survey: the
// case with no further arguments expects an empty one.
QStringList deskArguments(std::initializer_list<const char*> args) {
    QStringList list{"ventrix-desk"};
    for (const char* a : args) {
        list << a;
    }
    return list;
}

} // namespace

TEST(DeskOptions, SurveyConfigAndFields) {
    const struct {
        const char* name;
        QStringList args;
        QString survey, config, lowPass;
        bool go;
    } cases[] = {
        {"nothing", deskArguments({}), "", "", "", false},
        {"survey as argument", deskArguments({"flight.xyz"}), "flight.xyz", "", "", false},
        {"survey as option", deskArguments({"--survey", "f.xyz"}), "f.xyz", "", "", false},
        {"config and fields",
         deskArguments({"--config", "my.conf", "--low-pass", "360", "--go", "a b.xyz"}), "a b.xyz",
         "my.conf", "360", true},
    };
    // Options and error are made anew for each case, so no value carries over. A failed parse ends
    // the whole test here, since the fields would mean nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeskOptions options;
        QString error;
        ASSERT_TRUE(parseDeskOptions(c.args, options, error)) << error.toStdString();
        EXPECT_EQ(options.survey, c.survey);
        EXPECT_EQ(options.config, c.config);
        EXPECT_EQ(options.lowPass, c.lowPass);
        EXPECT_EQ(options.go, c.go);
        EXPECT_FALSE(options.help || options.version);
    }
}

// A survey given by --survey and one given as a plain argument count together, so one of each is
// already too many. The -1 after --close-after must be read as its value, not as another option,
// to reach the milliseconds message.
TEST(DeskOptions, RejectsWhatCannotBeMeant) {
    const struct {
        const char* name;
        QStringList args;
        const char* error;
    } cases[] = {
        {"unknown option", deskArguments({"--taper-exponent", "2"}), "Unknown option"},
        {"two surveys", deskArguments({"a.xyz", "b.xyz"}), "one survey file at most"},
        {"survey twice", deskArguments({"--survey", "a.xyz", "b.xyz"}), "one survey file"},
        {"empty config", deskArguments({"--config", ""}), "--config takes a file name"},
        {"config without file", deskArguments({"--config"}), "Missing value"},
        {"negative close", deskArguments({"--close-after", "-1"}), "takes milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeskOptions options;
        QString error;
        EXPECT_FALSE(parseDeskOptions(c.args, options, error));
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
    }
}

// --help and --version are answered before the program connects to a display: with the X11
// platform and no display, creating the application would abort.
TEST(DeskProgram, HelpAndVersionNeedNoDisplay) {
    // QT_QPA_PLATFORM stands in both lists: the inherited value is dropped and xcb put in its
    // place, so the setting has to win over the removal.
    const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM=xcb"};
    const std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const auto version = runProgram({VENTRIX_DESK, "--version"}, noDisplay, unset);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "ventrix-desk " VENTRIX_VERSION "\n");
    const auto help = runProgram({VENTRIX_DESK, "--help"}, noDisplay, unset);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: ventrix-desk [options] [SURVEY]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--config <FILE>"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

// Without a display and without a platform chosen by hand the program says what is missing in
// one line, where Qt would abort advising a reinstall.
TEST(DeskProgram, SaysADisplayIsNeeded) {
    const std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // A DISPLAY that is set but empty must count as no display at all.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> set;
    } cases[] = {
        {"no display", {VENTRIX_DESK}, {}},
        {"empty display", {VENTRIX_DESK, "--close-after", "0"}, {"DISPLAY="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runProgram(c.args, c.set, unset);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "ventrix-desk: a display is needed, but neither DISPLAY nor WAYLAND_DISPLAY is "
                  "set (QT_QPA_PLATFORM=offscreen runs without one)\n");
    }
    // A platform chosen by hand is left to Qt.
    const auto offscreen =
        runProgram({VENTRIX_DESK, "--close-after", "0"}, {"QT_QPA_PLATFORM=offscreen"}, unset);
    EXPECT_EQ(offscreen.exitCode, 0) << offscreen.err;
}

// Errors on standard error name the program, whether found in the options or the settings.
TEST(DeskProgram, ErrorsStartWithTheProgramName) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"unknown option", {VENTRIX_DESK, "--bogus"}, "ventrix-desk: Unknown option 'bogus'.\n"},
        {"bad close-after",
         {VENTRIX_DESK, "--close-after", "soon"},
         "ventrix-desk: --close-after takes milliseconds, not 'soon'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a platform chosen, a missing display cannot end the run with 1 before the option
        // error gives 2.
        const auto result = runProgram(c.args, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(result.exitCode, 2);
        // Qt may add its own notes about the platform; ours is the last line.
        ASSERT_GE(result.err.size(), std::string(c.message).size());
        // The size check before this keeps the subtraction from wrapping round, which would make
        // substr throw. The 'bogus' message has 38 characters, so with 50 on standard error the
        // comparison starts at 12.
        EXPECT_EQ(result.err.substr(result.err.size() - std::string(c.message).size()), c.message);
    }
}
