#pragma once

#include "support/run_program.h"
#include "support/temp_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the command-line tool as a user would, for the tests of this folder.
namespace ventrix::testing {

inline const std::string cli = VENTRIX_CLI;
inline const std::string examples = VENTRIX_EXAMPLES;
inline const std::string sample = examples + "/sample.xyz";

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `ventrix` with a private configuration folder and no VENTRIX_* variables of the caller.
inline ProgramResult ventrix(std::vector<std::string> args, std::vector<std::string> env = {}) {
    static TempFile home("", "unused");
    args.insert(args.begin(), cli);
    env.push_back("XDG_CONFIG_HOME=" + home.dir().string());
    return runProgram(args, env,
                      {"VENTRIX_SERVICE_ADDRESS", "VENTRIX_TAPER_EXPONENT",
                       "VENTRIX_CONNECT_TIMEOUT", "VENTRIX_TIMEOUT", "XDG_CONFIG_HOME"});
}

// The report without its "Input:" line, which names the file.
inline std::string withoutInput(const std::string& report) {
    const std::size_t at = report.find("Input:");
    if (at == std::string::npos) {
        return report;
    }
    return report.substr(0, at) + report.substr(report.find('\n', at) + 1);
}

inline ProgramResult computeFile(const std::string& path, std::vector<std::string> extra) {
    std::vector<std::string> args = {"compute",     path, "--low-pass", "360",
                                     "--high-pass", "9",  "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ventrix(args);
}

} // namespace ventrix::testing
