/*
 * Cuts the link to the running executable after its last slash.
 */
#include "common/program_folder.h"

#include <climits>
#include <unistd.h>

namespace ventrix {

std::string programFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    // readlink adds no terminator, so the length comes from n.
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace ventrix
