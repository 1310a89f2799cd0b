#pragma once

#include "cli/file_replacement.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace ventrix {

// Writes `bytes` to what `path` names, without damaging anything else there:
// - a regular file, or a path that does not exist yet, is replaced atomically through a
//   temporary file in the same folder, made unnamed where the file system allows and named
//   `.NAME.ventrix-XXXXXX` otherwise or just before its rename (a failed write leaves the old
//   file whole); a replaced file keeps its permission bits and, where allowed, its owner;
//   each temporary file is locked while its writer lives, and those of this name left by a
//   killed run (unlocked) are removed first, so runs writing the same file at once each
//   finish and the last one's file stays;
// - a symbolic link is followed and its final target written as above; the link stays;
// - any other existing file (a device, a FIFO) is opened and written directly.
// False with `error` in words (the path and the reason) when it cannot be written.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

// A file written piece by piece that appears whole or not at all, as writeFileAtomically
// writes one: a regular file (or a new path) through its temporary file beside it and a rename
// on commit; standard output, a device or a FIFO, which cannot be taken back once written,
// through an unlinked scratch file (see openScratchFile) copied there on commit. Whatever is
// not committed is removed when the object goes.
class StagedOutput {
public:
    StagedOutput() = default;
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Begins the output for `path`; empty: for a stream given to commit. False with `error`
    // in words.
    bool open(const std::string& path, std::string& error);
    bool write(std::string_view bytes, std::string& error);
    // Puts what was written in place: renamed over the path, or copied to what it names or
    // to `stream` (the one for an empty path). False with `error` in words; nothing of it is
    // left then but what a stream or a device already took.
    bool commit(std::ostream* stream, std::string& error);

private:
    void discard();

    FileReplacement m_output; // its descriptor: a scratch file to copy from unless m_replacing
    bool m_replacing = false; // a regular file replaced through a temporary beside it
    std::string m_shown;      // the path as given
    std::string m_target;     // the file it names, links followed
};

// Whether `a` and `b` name the same file: the same device and inode when both exist (links
// followed), otherwise the same absolute path once symbolic links are resolved.
bool sameFile(const std::string& a, const std::string& b);

} // namespace ventrix
