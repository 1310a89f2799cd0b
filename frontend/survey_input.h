#pragma once

#include <string>

namespace ventrix {

// A survey as the user named it, made readable as often as a run needs: the held-out check,
// apply's passes, tune and compare read the survey more than once, and the column header is
// read before the records. A regular file is read where it is. Standard input ("-"), a FIFO,
// a device (/dev/stdin on a pipe) and a gzip-compressed file are copied, decompressed, into a
// private temporary file in $TMPDIR (else /tmp), unlinked as soon as it is made, so nothing
// is left behind however the run ends; it needs the room of the survey's text.
class SurveyInput {
public:
    SurveyInput() = default;
    ~SurveyInput();
    SurveyInput(const SurveyInput&) = delete;
    SurveyInput& operator=(const SurveyInput&) = delete;

    // Prepares `name`. False with `error` in words when the survey cannot be made readable:
    // a gzip stream that is corrupt or cut short, a file compressed another way (xz, bzip2,
    // zstd, zip: named, with the command that decompresses it), a copy that does not fit.
    // A survey that cannot be opened at all is left for the run to report as it always has.
    bool open(const std::string& name, std::string& error);

    // The path the readers open: the survey itself, or its private copy.
    const std::string& readPath() const { return m_readPath; }
    // Whether the survey was copied (read from a stream or decompressed).
    bool copied() const { return m_copy >= 0; }

private:
    bool copyFrom(int source, std::string& error);

    std::string m_readPath;
    int m_copy = -1;
};

} // namespace ventrix
