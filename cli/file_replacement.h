#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

// How a file is replaced whole: through a temporary file beside it, locked while its writer
// lives, renamed over it when complete. The steps writeFileAtomically and StagedOutput share.
namespace ventrix {

// A temporary file being written to replace another: its descriptor, which holds the writer's
// lock, the folder and name prefix of its temporaries, and its own name there once it has one
// (a file made unnamed gets it only when complete). Used by StagedOutput.
struct FileReplacement {
    int fd = -1;
    std::string folder;
    std::string prefix;
    std::string temporary;
};

// "cannot write 'PATH': REASON" for the errno value `code`.
std::string cannotWrite(const std::string& path, int code);

// Writes all of `bytes` to `fd`, again after an interruption. False with `code` (errno).
bool writeAll(int fd, std::string_view bytes, int& code);

// What a path to be written names: its final target, links followed, and that file's status
// (`exists` false when there is none yet). False with `error` in words.
bool examineTarget(const std::string& path, std::string& target, struct stat& info, bool& exists,
                   std::string& error);

// Makes the temporary file that replaces (or creates) the regular file `target`, with its
// permissions and owner. `existing` is the file's status when it exists, null for a new
// file. False with `error` set.
bool beginReplacement(const std::string& shown, const std::string& target,
                      const struct stat* existing, FileReplacement& r, std::string& error);

// Makes the written temporary file durable and puts it in place of `target`; the descriptor is
// closed and, on failure, the temporary file removed. The writer's lock is held, on a copy of
// the descriptor, until the file has its final name: no other run takes it for a leftover.
bool finishReplacement(const std::string& shown, const std::string& target, FileReplacement& r,
                       std::string& error);

// Closes the replacement and removes its temporary file, if any.
void abandonReplacement(FileReplacement& r);

// Replaces (or creates) the regular file `target` through a temporary file and a rename.
bool replaceRegularFile(const std::string& shown, const std::string& target,
                        const struct stat* existing, std::string_view bytes, std::string& error);

} // namespace ventrix
