#include "quality/plot_file.h"

#include "common/program_folder.h"
#include "quality/plot_drawing.h"

#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace ventrix {

namespace {

using VersionEntry = const char* (*)();
using DrawEntry = bool (*)(const QualityReport*, const FigureOfMerit*, const char*, PlotSink*,
                           std::string*);

// Loads the plotting module once, from where it is installed relative to the program (the
// build tree has it beside the program), and checks that it belongs to this build.
DrawEntry loadDrawEntry(std::string& error) {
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
        if (version == nullptr || draw == nullptr || std::string(version()) != VENTRIX_VERSION) {
            failure = "the plotting module does not belong to this version of the program";
            return;
        }
        entry = draw;
    });
    error = failure;
    return entry;
}

} // namespace

bool writePlotFile(const QualityReport& report, const FigureOfMerit* fom, const std::string& path,
                   PlotSink& sink, std::string& error) {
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
    return draw(&report, fom, path.c_str(), &sink, &error);
}

} // namespace ventrix
