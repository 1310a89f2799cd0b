#pragma once

namespace ventrix {

// Opens a new, already unlinked file for reading and writing in the folder $TMPDIR names, else
// /tmp: scratch space that disappears with the descriptor, even when the process is killed.
// Returns the descriptor, or -1 with errno set.
int openScratchFile();

} // namespace ventrix
