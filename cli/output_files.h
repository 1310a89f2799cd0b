#pragma once

#include <string>
#include <string_view>

namespace ventrix {

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed over
// it, so that a failed write never leaves a half-written file. False with `error` in words.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

} // namespace ventrix
