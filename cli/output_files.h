#pragma once

#include <string>
#include <string_view>

namespace ventrix {

// Writes `bytes` to what `path` names, without damaging anything else there:
// - a regular file, or a path that does not exist yet, is replaced atomically through a
//   temporary file `.NAME.ventrix-XXXXXX` in the same folder (a failed write leaves the old
//   file whole); a replaced file keeps its permission bits and, where allowed, its owner;
//   temporary files of this name left by a killed run are removed first;
// - a symbolic link is followed and its final target written as above; the link stays;
// - any other existing file (a device, a FIFO) is opened and written directly.
// False with `error` in words (the path and the reason) when it cannot be written.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

// Whether `a` and `b` name the same file: the same device and inode when both exist (links
// followed), otherwise the same absolute path once symbolic links are resolved.
bool sameFile(const std::string& a, const std::string& b);

} // namespace ventrix
