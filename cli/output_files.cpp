/*
 * Puts finished output where a path or a stream says, choosing the way by what is already there.
 * Regular files and new paths go through the replacement functions, while devices, FIFOs and
 * streams receive the bytes directly. StagedOutput spreads this over open, write and commit: the
 * bytes gather in one descriptor, and commit either renames that file into place or copies it out.
 * sameFile stands apart and only compares two paths.
 */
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
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ventrix {

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
    std::string target;
    struct stat info {};
    bool exists = false;
    if (!examineTarget(path, target, info, exists, error)) {
        return false;
    }
    // `info` is filled in only when the target exists, so `exists` is tested first and a null
    // status is passed for a new file.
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
    // A close error counts only after a complete write; otherwise `code` keeps the write's error,
    // which came first.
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

// Harmless to repeat: abandonReplacement resets the descriptor to -1 and clears the temporary
// name, so a second call finds nothing to close or remove.
void StagedOutput::discard() {
    abandonReplacement(m_output);
    m_replacing = false;
}

bool StagedOutput::open(const std::string& path, std::string& error) {
    // Drops an output begun earlier and not committed, so one object can be opened again.
    discard();
    m_shown = path;
    struct stat info {};
    bool exists = false;
    if (!path.empty()) {
        if (!examineTarget(path, m_target, info, exists, error)) {
            return false;
        }
        if (!exists || S_ISREG(info.st_mode)) {
            // Stays false when the temporary file could not be made, so commit then stops at the
            // missing descriptor.
            m_replacing =
                beginReplacement(path, m_target, exists ? &info : nullptr, m_output, error);
            return m_replacing;
        }
    }
    m_output.fd = openScratchFile();
    if (m_output.fd < 0) {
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
    // Without an open descriptor writeAll is not called and `code` stays 0, which the message
    // below turns into EBADF.
    if (m_output.fd >= 0 && writeAll(m_output.fd, bytes, code)) {
        return true;
    }
    error = m_shown.empty() ? std::string("cannot write the survey for standard output: ") +
                                  std::strerror(code != 0 ? code : EBADF)
                            : cannotWrite(m_shown, code != 0 ? code : EBADF);
    return false;
}

bool StagedOutput::commit(std::ostream* stream, std::string& error) {
    if (m_output.fd < 0) {
        error = cannotWrite(m_shown, EBADF);
        return false;
    }
    if (m_replacing) {
        // Cleared first because finishReplacement closes the descriptor whether it succeeds or
        // fails, leaving nothing to replace.
        m_replacing = false;
        return finishReplacement(m_shown, m_target, m_output, error);
    }
    // Copy the scratch file to the stream, or to the device or FIFO the path names.
    int to = -1;
    if (!m_shown.empty()) {
        // The device or FIFO is opened only now, so an output abandoned before commit never
        // touches it.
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
        // pread takes its own offset, so the file position that the writes left at the end does
        // not matter and no rewind is needed.
        const ssize_t n = ::pread(m_output.fd, chunk.data(), chunk.size(), offset);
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
        // `stream` is used only when the path is empty, and must not be null then.
        if (to >= 0 ? !writeAll(to, piece, code)
                    : !stream->write(piece.data(), static_cast<std::streamsize>(n))) {
            // A failed stream sets no code of its own, so EIO stands in and marks the failure.
            code = code != 0 ? code : EIO;
            break;
        }
    }
    if (to >= 0) {
        if (::close(to) != 0 && code == 0) {
            code = errno;
        }
    } else if (code == 0 && !stream->flush()) {
        // Buffered bytes can still fail to go out here, so success is not reported before the
        // flush.
        code = EIO;
    }
    // The scratch file goes on success and failure alike; a second commit without a new open fails
    // with EBADF.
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
    // Device and inode also match two hard links to one file, which a comparison of paths would
    // miss.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    std::error_code ignored;
    const auto canonical = [&](const std::string& p) {
        // weakly_canonical resolves the part of the path that exists and tidies the rest, so an
        // output not yet made can be compared.
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ignored), ignored);
    };
    return canonical(a) == canonical(b);
}

} // namespace ventrix
