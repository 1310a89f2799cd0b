#include "cli/output_files.h"

#include "quality/scratch_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ventrix {

namespace {

// As many links as the kernel itself follows before it gives up with ELOOP.
constexpr int maxLinkHops = 40;

// Six characters that mkstemp replaces.
constexpr std::size_t uniqueSuffixLength = 6;

std::string cannotWrite(const std::string& path, int code) {
    return "cannot write '" + path + "': " + std::strerror(code);
}

// Follows `path` through symbolic links to the file that would be written. A path that does
// not exist (yet) is its own target. False with `code` on a loop or an unreadable link.
bool resolveLinks(const std::string& path, std::string& target, int& code) {
    target = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return true;
            }
            code = errno;
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(target.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
            code = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        std::string link(text.data(), static_cast<std::size_t>(length));
        if (!link.empty() && link[0] != '/') {
            // A relative link is relative to the folder that holds it.
            const std::filesystem::path folder = std::filesystem::path(target).parent_path();
            if (!folder.empty()) {
                link = (folder / link).string();
            }
        }
        target = link;
    }
    code = ELOOP;
    return false;
}

bool writeAll(int fd, std::string_view bytes, int& code) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            code = errno;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Removes temporary files of `base` in `folder` that a killed run left behind. Only regular
// files of exactly the temporary name and of this user are touched.
void removeLeftovers(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + uniqueSuffixLength || name.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

// Makes the temporary file that replaces (or creates) the regular file `target`, with its
// permissions and owner. `existing` is the file's status when it exists, null for a new
// file. Returns its descriptor, or -1 with `error` set.
int beginReplacement(const std::string& shown, const std::string& target,
                     const struct stat* existing, std::string& temporary, std::string& folder,
                     std::string& error) {
    const std::filesystem::path where(target);
    folder = where.parent_path().string();
    if (folder.empty()) {
        folder.assign(1, '.');
    }
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + string at -O3.
    std::string prefix(1, '.');
    prefix.append(where.filename().string()).append(".ventrix-");
    removeLeftovers(folder, prefix);

    temporary = folder;
    temporary.append("/").append(prefix).append(uniqueSuffixLength, 'X');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = cannotWrite(shown, errno);
        return -1;
    }
    mode_t mode = 0;
    if (existing != nullptr) {
        mode = existing->st_mode & 07777;
        // Keep the owner too where this user may (root replacing another user's report);
        // elsewhere the new file is simply this user's.
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, existing->st_uid, existing->st_gid);
        }
    } else {
        // mkstemp makes the file private; give it the permissions any new file would get.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        error = cannotWrite(shown, errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    return fd;
}

// Makes the written temporary file durable and renames it over `target`; the descriptor is
// closed and, on failure, the temporary file removed.
bool finishReplacement(const std::string& shown, const std::string& target, int fd,
                       const std::string& temporary, const std::string& folder,
                       std::string& error) {
    int code = 0;
    if (::fsync(fd) != 0) {
        code = errno;
        ::close(fd);
    } else if (::close(fd) != 0) {
        code = errno;
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        code = errno;
    }
    if (code != 0) {
        ::unlink(temporary.c_str());
        error = cannotWrite(shown, code);
        return false;
    }
    // The rename is durable once the folder is.
    if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Replaces (or creates) the regular file `target` through a temporary file and a rename.
bool replaceRegularFile(const std::string& shown, const std::string& target,
                        const struct stat* existing, std::string_view bytes, std::string& error) {
    std::string temporary;
    std::string folder;
    const int fd = beginReplacement(shown, target, existing, temporary, folder, error);
    if (fd < 0) {
        return false;
    }
    int code = 0;
    if (!writeAll(fd, bytes, code)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        error = cannotWrite(shown, code);
        return false;
    }
    return finishReplacement(shown, target, fd, temporary, folder, error);
}

// What a path to be written names: its final target, links followed, and that file's status
// (`exists` false when there is none yet). False with `error` in words.
bool examineTarget(const std::string& path, std::string& target, struct stat& info, bool& exists,
                   std::string& error) {
    int code = 0;
    if (!resolveLinks(path, target, code)) {
        error = cannotWrite(path, code);
        return false;
    }
    exists = ::stat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        error = cannotWrite(path, errno);
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        error = cannotWrite(path, EISDIR);
        return false;
    }
    return true;
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
    std::string target;
    struct stat info {};
    bool exists = false;
    if (!examineTarget(path, target, info, exists, error)) {
        return false;
    }
    if (!exists || S_ISREG(info.st_mode)) {
        return replaceRegularFile(path, target, exists ? &info : nullptr, bytes, error);
    }
    // A device or a FIFO is written as it is: replacing it with a file would destroy it.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = cannotWrite(path, errno);
        return false;
    }
    int code = 0;
    const bool written = writeAll(fd, bytes, code);
    if (::close(fd) != 0 && written) {
        code = errno;
        error = cannotWrite(path, code);
        return false;
    }
    if (!written) {
        error = cannotWrite(path, code);
    }
    return written;
}

StagedOutput::~StagedOutput() {
    discard();
}

void StagedOutput::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.empty()) {
            ::unlink(m_temporary.c_str());
        }
    }
}

bool StagedOutput::open(const std::string& path, std::string& error) {
    discard();
    m_shown = path;
    m_temporary.clear();
    struct stat info {};
    bool exists = false;
    if (!path.empty()) {
        if (!examineTarget(path, m_target, info, exists, error)) {
            return false;
        }
        if (!exists || S_ISREG(info.st_mode)) {
            m_fd = beginReplacement(path, m_target, exists ? &info : nullptr, m_temporary, m_folder,
                                    error);
            return m_fd >= 0;
        }
    }
    m_fd = openScratchFile();
    if (m_fd < 0) {
        error = "cannot make a scratch file for " +
                (path.empty() ? std::string("standard output") : "'" + path + "'") + " in " +
                (std::getenv("TMPDIR") != nullptr ? "$TMPDIR" : "/tmp") + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

bool StagedOutput::write(std::string_view bytes, std::string& error) {
    int code = 0;
    if (m_fd >= 0 && writeAll(m_fd, bytes, code)) {
        return true;
    }
    error = m_shown.empty() ? std::string("cannot write the survey for standard output: ") +
                                  std::strerror(code != 0 ? code : EBADF)
                            : cannotWrite(m_shown, code != 0 ? code : EBADF);
    return false;
}

bool StagedOutput::commit(std::ostream* stream, std::string& error) {
    if (m_fd < 0) {
        error = cannotWrite(m_shown, EBADF);
        return false;
    }
    if (!m_temporary.empty()) {
        const int fd = m_fd;
        m_fd = -1;
        return finishReplacement(m_shown, m_target, fd, m_temporary, m_folder, error);
    }
    // Copy the scratch file to the stream, or to the device or FIFO the path names.
    int to = -1;
    if (!m_shown.empty()) {
        to = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (to < 0) {
            error = cannotWrite(m_shown, errno);
            discard();
            return false;
        }
    }
    std::vector<char> chunk(std::size_t{1} << 20);
    off_t offset = 0;
    int code = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, chunk.data(), chunk.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            code = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        offset += n;
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
        if (to >= 0 ? !writeAll(to, piece, code)
                    : !stream->write(piece.data(), static_cast<std::streamsize>(n))) {
            code = code != 0 ? code : EIO;
            break;
        }
    }
    if (to >= 0) {
        if (::close(to) != 0 && code == 0) {
            code = errno;
        }
    } else if (code == 0 && !stream->flush()) {
        code = EIO;
    }
    discard();
    if (code != 0) {
        error = m_shown.empty() ? "cannot write the survey to standard output"
                                : cannotWrite(m_shown, code);
        return false;
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    std::error_code ignored;
    const auto canonical = [&](const std::string& p) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ignored), ignored);
    };
    return canonical(a) == canonical(b);
}

} // namespace ventrix
