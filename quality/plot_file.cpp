/*
 * Puts together the text and the call for a survey's plot without linking to PLplot. plotTitle and
 * plotDate build the title block's words. writePlotFile checks the file name first, then obtains
 * the drawing entry from loadDrawEntry and hands it the report, the title and the sink. The loaded
 * entry and the reason for a failure are kept for the life of the process, so every later drawing
 * reuses the outcome of the first attempt.
 */
#include "quality/plot_file.h"

#include "common/program_folder.h"
#include "quality/plot_drawing.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace ventrix {

namespace {

using VersionEntry = const char* (*)();
using DrawEntry = bool (*)(const QualityReport*, const FigureOfMerit*, const PlotTitle*,
                           const char*, PlotSink*, std::string*);

// Loads the plotting module once, from where it is installed relative to the program (the
// build tree has it beside the program), and checks that it belongs to this build.
DrawEntry loadDrawEntry(std::string& error) {
    // The lambda can use these without capturing them because they are static. They outlive the
    // call: a failed load is not tried again, and later calls report the same reason.
    static std::once_flag once;
    static DrawEntry entry = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const std::string folder = programFolder();
        if (folder.empty()) {
            failure = "the program's own folder cannot be found";
            return;
        }
        void* module = nullptr;
        std::string tried;
        // The first place where a file exists decides. One that is there but cannot be loaded ends
        // the search with an error instead of falling through to the next. Folder and place are
        // joined as they are, with no separator added.
        for (const char* place : {VENTRIX_PLOT_MODULE_INSTALLED, VENTRIX_PLOT_MODULE_NAME}) {
            const std::string path = folder + place;
            if (::access(path.c_str(), F_OK) != 0) {
                tried += (tried.empty() ? "" : ", ") + path;
                continue;
            }
            // Never closed: PLplot keeps process-wide state.
            module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                failure = std::string("the plotting module cannot be loaded: ") + ::dlerror();
                return;
            }
            break;
        }
        if (module == nullptr) {
            failure = "the plotting module is not installed (looked for " + tried + ")";
            return;
        }
        const auto version =
            reinterpret_cast<VersionEntry>(::dlsym(module, "ventrixPlotModuleVersion"));
        const auto draw = reinterpret_cast<DrawEntry>(::dlsym(module, "ventrixDrawPlotFile"));
        // Both entries must be found before version() may be called, so the null tests come first.
        // The version has to match before `draw` is handed out, since it takes C++ objects whose
        // layout both sides must share.
        if (version == nullptr || draw == nullptr || std::string(version()) != VENTRIX_VERSION) {
            failure = "the plotting module does not belong to this version of the program";
            return;
        }
        entry = draw;
    });
    // Left empty by a successful load; callers tell success by the entry, not by this text.
    error = failure;
    return entry;
}

} // namespace

PlotTitle plotTitle(const QualityReport& report, const FigureOfMerit* fom,
                    const std::string& survey, const std::string& date,
                    const std::string& verdict) {
    PlotTitle title;
    title.lines.push_back("survey " + survey + "   drawn " + date);
    title.lines.push_back("nT, band-passed " + describeBand(report));
    if (fom != nullptr && !fom->manoeuvres.empty()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "FOM (peak-to-peaks of pitch, roll and yaw on N, E, S, W) %.3g nT before, "
                      "%.3g nT after compensation",
                      fom->before, fom->after);
        title.lines.emplace_back(text);
    }
    std::string last = verdict;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) {
        last.pop_back();
    }
    if (!last.empty()) {
        title.lines.push_back(last);
    }
    return title;
}

std::string plotDate() {
    std::time_t now = std::time(nullptr);
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH"); fixed != nullptr && *fixed != '\0') {
        char* end = nullptr;
        const long long seconds = std::strtoll(fixed, &end, 10);
        // Text after the digits, as in "12x", or a negative number leaves the current time in use.
        // "86400" gives 1970-01-02.
        if (*end == '\0' && seconds >= 0) {
            now = static_cast<std::time_t>(seconds);
        }
    }
    std::tm day{};
    char text[32] = "";
    // A time whose year does not fit makes gmtime_r return null, and the date is then the empty
    // string.
    if (::gmtime_r(&now, &day) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    }
    return text;
}

bool writePlotFile(const QualityReport& report, const FigureOfMerit* fom, const PlotTitle& title,
                   const std::string& path, PlotSink& sink, std::string& error) {
    // Tested before the module is asked for, so a wrong ending is reported without loading PLplot.
    if (plotDevice(path) == nullptr) {
        error = "cannot draw '" + path + "': the name must end in .png, .svg or .pdf";
        return false;
    }
    std::string why;
    const DrawEntry draw = loadDrawEntry(why);
    if (draw == nullptr) {
        error = "cannot draw '" + path + "': " + why;
        return false;
    }
    return draw(&report, fom, &title, path.c_str(), &sink, &error);
}

} // namespace ventrix
