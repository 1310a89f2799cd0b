#include "cli/file_replacement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ventrix {

namespace {

// As many links as the kernel itself follows before it gives up with ELOOP.
constexpr int maxLinkHops = 40;

// Six characters that mkstemp replaces.
constexpr std::size_t uniqueSuffixLength = 6;

} // namespace

std::string cannotWrite(const std::string& path, int code) {
    return "cannot write '" + path + "': " + std::strerror(code);
}

namespace {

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

} // namespace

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

namespace {

// Takes the writer's lock on a temporary file: a run that finds the file later removes it only
// when it can take the lock itself, that is when its writer is gone.
bool lockTemporary(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Removes temporary files of `prefix` in `folder` that a killed run left behind. Only regular
// files of exactly the temporary name, of this user and whose writer's lock is free are
// touched: another run writing the same file at the same time keeps its temporary.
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
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0) {
            fd = ::open(path.c_str(), O_WRONLY | flags);
        }
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            opened.st_dev == info.st_dev && opened.st_ino == info.st_ino) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

std::string uniqueSuffix() {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix(uniqueSuffixLength, 'X');
    for (char& c : suffix) {
        c = letters[random() % (sizeof letters - 1)];
    }
    return suffix;
}

// Opens an unnamed file in `folder`, locked, that gets its name only when it is complete;
// -1 where the file system (or a missing /proc) does not allow it.
int openUnnamed(const std::string& folder) {
    // The kernel links an unnamed file through /proc; only root may do so without it.
    if (::access("/proc/self/fd", F_OK) != 0 && ::geteuid() != 0) {
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 && !lockTemporary(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes a named, locked temporary file `prefix` + six characters in `folder`. Retried when a
// run clearing leftovers removed it before its lock was taken. -1 with errno on failure.
int openNamed(const std::string& folder, const std::string& prefix, std::string& temporary) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        temporary = folder;
        temporary.append("/").append(prefix).append(uniqueSuffixLength, 'X');
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        struct stat opened {};
        struct stat named {};
        if (!lockTemporary(fd) || ::fstat(fd, &opened) != 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = code;
            return -1;
        }
        if (::lstat(temporary.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

void abandonReplacement(FileReplacement& r) {
    if (r.fd >= 0) {
        ::close(r.fd);
        r.fd = -1;
    }
    if (!r.temporary.empty()) {
        ::unlink(r.temporary.c_str());
        r.temporary.clear();
    }
}

bool beginReplacement(const std::string& shown, const std::string& target,
                      const struct stat* existing, FileReplacement& r, std::string& error) {
    const std::filesystem::path where(target);
    r.folder = where.parent_path().string();
    if (r.folder.empty()) {
        r.folder.assign(1, '.');
    }
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + string at -O3.
    r.prefix.assign(1, '.');
    r.prefix.append(where.filename().string()).append(".ventrix-");
    removeLeftovers(r.folder, r.prefix);

    r.temporary.clear();
    r.fd = openUnnamed(r.folder);
    if (r.fd < 0) {
        r.fd = openNamed(r.folder, r.prefix, r.temporary);
    }
    if (r.fd < 0) {
        error = cannotWrite(shown, errno);
        r.temporary.clear();
        return false;
    }
    mode_t mode = 0;
    if (existing != nullptr) {
        mode = existing->st_mode & 07777;
        // Keep the owner too where this user may (root replacing another user's report);
        // elsewhere the new file is simply this user's.
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(r.fd, existing->st_uid, existing->st_gid);
        }
    } else {
        // The temporary file is private; give it the permissions any new file would get.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(r.fd, mode) != 0) {
        error = cannotWrite(shown, errno);
        abandonReplacement(r);
        return false;
    }
    return true;
}

namespace {

// Gives the unnamed file `fd` a temporary name in the folder. False with `code`.
bool nameUnnamed(int fd, FileReplacement& r, int& code) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = r.folder + "/" + r.prefix + uniqueSuffix();
        int linked =
            ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) {
            linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        }
        if (linked == 0) {
            r.temporary = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            code = errno;
            return false;
        }
    }
    code = EEXIST;
    return false;
}

} // namespace

bool finishReplacement(const std::string& shown, const std::string& target, FileReplacement& r,
                       std::string& error) {
    int code = 0;
    const int held = ::fsync(r.fd) == 0 ? ::dup(r.fd) : -1;
    if (held < 0) {
        code = errno;
        abandonReplacement(r);
        error = cannotWrite(shown, code);
        return false;
    }
    const int fd = r.fd;
    r.fd = held;
    if (::close(fd) != 0) {
        code = errno;
    } else if (r.temporary.empty() ? nameUnnamed(held, r, code) : true) {
        if (::rename(r.temporary.c_str(), target.c_str()) == 0) {
            r.temporary.clear();
        } else {
            code = errno;
        }
    }
    abandonReplacement(r);
    if (code != 0) {
        error = cannotWrite(shown, code);
        return false;
    }
    // The rename is durable once the folder is.
    if (const int dirFd = ::open(r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool replaceRegularFile(const std::string& shown, const std::string& target,
                        const struct stat* existing, std::string_view bytes, std::string& error) {
    FileReplacement r;
    if (!beginReplacement(shown, target, existing, r, error)) {
        return false;
    }
    int code = 0;
    if (!writeAll(r.fd, bytes, code)) {
        abandonReplacement(r);
        error = cannotWrite(shown, code);
        return false;
    }
    return finishReplacement(shown, target, r, error);
}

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

} // namespace ventrix
