#include "cli/output_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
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

// Replaces (or creates) the regular file `target` through a temporary file and a rename.
// `existing` is the file's status when it exists, null for a new file.
bool replaceRegularFile(const std::string& shown, const std::string& target,
                        const struct stat* existing, std::string_view bytes, std::string& error) {
    const std::filesystem::path where(target);
    std::string folder = where.parent_path().string();
    if (folder.empty()) {
        folder.assign(1, '.');
    }
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + string at -O3.
    std::string prefix(1, '.');
    prefix.append(where.filename().string()).append(".ventrix-");
    removeLeftovers(folder, prefix);

    std::string temporary = folder;
    temporary.append("/").append(prefix).append(uniqueSuffixLength, 'X');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = cannotWrite(shown, errno);
        return false;
    }
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        error = cannotWrite(shown, code);
        return false;
    };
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
    int code = 0;
    if (::fchmod(fd, mode) != 0) {
        return fail(errno);
    }
    if (!writeAll(fd, bytes, code)) {
        return fail(code);
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        code = errno;
        ::unlink(temporary.c_str());
        error = cannotWrite(shown, code);
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        code = errno;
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

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
    std::string target;
    int code = 0;
    if (!resolveLinks(path, target, code)) {
        error = cannotWrite(path, code);
        return false;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error = cannotWrite(path, errno);
            return false;
        }
        return replaceRegularFile(path, target, nullptr, bytes, error);
    }
    if (S_ISREG(info.st_mode)) {
        return replaceRegularFile(path, target, &info, bytes, error);
    }
    if (S_ISDIR(info.st_mode)) {
        error = cannotWrite(path, EISDIR);
        return false;
    }
    // A device or a FIFO is written as it is: replacing it with a file would destroy it.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = cannotWrite(path, errno);
        return false;
    }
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
