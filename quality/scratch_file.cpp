/*
 * Creates a uniquely named hidden file, then unlinks it so that only the descriptor reaches it.
 */
#include "quality/scratch_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace ventrix {

int openScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
    name += "/.ventrix-scratch-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::unlink(name.c_str()) != 0) {
        // close may overwrite errno, so unlink's code is kept across it.
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

} // namespace ventrix
