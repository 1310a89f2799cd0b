// A whole survey file, as fuzzed bytes, through the run, the finalisation and the report.
// The first three bytes choose the modes and small widths; the rest is the file.

#include "report/report_writer.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using ventrix::testing::MemoryFile;

constexpr std::size_t settingBytes = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ventrix;
    if (size < settingBytes) {
        return 0;
    }
    RunState run;
    resetRunState(run);
    RunSettings& settings = run.settings;
    settings.coordinateMode = static_cast<CoordinateMode>(data[0] & 3);
    settings.outputLevel = static_cast<OutputLevel>((data[0] >> 2) % 3);
    settings.averageField = (data[0] & 0x80) != 0 ? 50000.0 : -1.0;
    // Windows of 18 to 72 rows keep every stretch of a small file busy.
    settings.coordinateWidth = 18 * (1 + data[1] % 4);
    settings.dataWidth = data[2] % (settings.coordinateWidth * 9 / 10);
    const MemoryFile file(
        std::string_view(reinterpret_cast<const char*>(data) + settingBytes, size - settingBytes));
    settings.inputPath = file.path();
    if (checkRunSettings(settings) != SettingsProblem::None) {
        return 0;
    }
    const RunConfig config;
    if (!runCompensation(run, config, nullptr)) {
        return 0;
    }
    finaliseCoefficients(run, config, nullptr);
    writeReport(run);
    // Every report line ends with CR LF, whatever the file held.
    const std::string& report = run.report;
    if (report.size() < 2 || report.compare(report.size() - 2, 2, "\r\n") != 0) {
        std::abort();
    }
    for (std::size_t at = report.find('\n'); at != std::string::npos;
         at = report.find('\n', at + 1)) {
        if (at == 0 || report[at - 1] != '\r') {
            std::abort();
        }
    }
    return 0;
}
