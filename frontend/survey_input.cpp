/*
 * Decides from a survey's file type and first bytes whether it can be read in place or needs a
 * plain copy, and makes that copy. open sorts the input with fstat: a regular file is judged by
 * packingOf and copied only when it is gzip, while a pipe or device goes straight to copyFrom,
 * which judges the bytes itself once it has read some. copyFrom sends gzip data through
 * inflateInto and passes plain data on unchanged. The results m_copy and m_readPath belong
 * together: the path names the open descriptor, so the object must live until the readers have
 * opened it.
 */
#include "frontend/survey_input.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace ventrix {

namespace {

constexpr std::size_t copyBlockBytes = 1 << 16;
// Enough of a file's start to tell the compressed formats apart.
constexpr std::size_t magicBytes = 6;

// Refused comes with the error text already set; the other two leave it alone.
enum class Packing { Plain, Gzip, Refused };

struct OtherPacking {
    // No longer than magicBytes, or it could not match the few bytes that open looks at.
    std::string_view magic;
    const char* name;
    const char* command;
};
// The xz magic is split into two literals because a hex escape takes in the hex digits that follow
// it, and the 7 would become part of it.
const OtherPacking otherPackings[] = {{"\xFD"
                                       "7zXZ",
                                       "xz", "unxz"},
                                      {"BZh", "bzip2", "bunzip2"},
                                      {"\x28\xB5\x2F\xFD", "zstd", "unzstd"},
                                      {"PK\x03\x04", "zip", "unzip"}};

// A start shorter than a magic does not match it, so an empty or very short input counts as Plain.
Packing packingOf(std::string_view start, std::string& error) {
    if (start.starts_with("\x1F\x8B")) {
        return Packing::Gzip;
    }
    for (const OtherPacking& p : otherPackings) {
        if (start.starts_with(p.magic)) {
            error = std::string("it is compressed with ") + p.name + ", which is not read; " +
                    "decompress it first (" + p.command + ") or compress it with gzip";
            return Packing::Refused;
        }
    }
    return Packing::Plain;
}

// Repeats a read that a signal interrupted, so callers see data, 0 at the end, or a negative
// result with errno set.
ssize_t readSome(int fd, unsigned char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// write may take fewer bytes than asked: if it takes 40000 of 65536, the next round offers the
// other 25536. Size 0 succeeds at once, which inflateInto needs when a call gave no output.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the copy's path would begin at the root folder.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Inflates gzip members from `source` (whose first `have` bytes are in `in`) into `copy`.
// Concatenated members read as one text, as gzip -d gives them.
bool inflateInto(int source, int copy, std::array<unsigned char, copyBlockBytes>& in,
                 std::size_t have, std::string& error) {
    z_stream stream{};
    // 15 is zlib's largest window; adding 16 makes it expect a gzip wrapper.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        error = "the gzip decoder cannot start";
        return false;
    }
    std::array<unsigned char, copyBlockBytes> out;
    bool ended = false; // the last member read is whole
    bool ok = true;
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(have);
    while (ok) {
        if (stream.avail_in == 0) {
            const ssize_t got = readSome(source, in.data(), in.size());
            if (got < 0) {
                error = std::string("it cannot be read: ") + std::strerror(errno);
                ok = false;
                break;
            }
            if (got == 0) {
                break;
            }
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        // The reset waits until more input is at hand, so a file that stops right after a member
        // leaves `ended` true. inflateReset keeps next_in and avail_in, so the next member may
        // begin in the middle of a block.
        if (ended) {
            inflateReset(&stream);
            ended = false;
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR says only that this call could make no progress; the next round brings fresh
        // room or more input.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            error = std::string("its gzip data is damaged (") +
                    (stream.msg != nullptr ? stream.msg : "unreadable") + ")";
            ok = false;
            break;
        }
        if (!writeAll(copy, out.data(), out.size() - stream.avail_out)) {
            error = std::string("its decompressed copy cannot be written in ") + temporaryFolder() +
                    ": " + std::strerror(errno);
            ok = false;
        }
        ended = status == Z_STREAM_END;
    }
    inflateEnd(&stream);
    // The input ran out inside a member, so what was written is only part of the text.
    if (ok && !ended) {
        error = "its gzip data ends early: the file is cut short";
        return false;
    }
    return ok;
}

} // namespace

SurveyInput::~SurveyInput() {
    if (m_copy >= 0) {
        ::close(m_copy);
    }
}

bool SurveyInput::open(const std::string& name, std::string& error) {
    // Set before anything can fail, so a survey that cannot be opened still has its own name as
    // the path.
    m_readPath = name;
    const bool standardInput = name == "-";
    const int source = standardInput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return true; // the run says why it cannot be opened
    }
    struct stat info {};
    bool ready = true;
    if (::fstat(source, &info) != 0 || S_ISDIR(info.st_mode)) {
        // Left to the run, which names a folder as such.
    } else if (S_ISREG(info.st_mode)) {
        char start[magicBytes] = {};
        // pread leaves the file offset alone, so copyFrom still meets a newly opened file's first
        // bytes. A failed read gives an empty start, hence Plain, and the file is left for the
        // readers.
        const ssize_t got = ::pread(source, start, sizeof start, 0);
        const Packing packing =
            packingOf({start, got > 0 ? static_cast<std::size_t>(got) : 0}, error);
        if (packing == Packing::Refused) {
            ready = false;
        } else if (packing == Packing::Gzip) {
            ready = copyFrom(source, error);
        } else if (standardInput) {
            // Standard input redirected from a file is that file, read as often as needed.
            m_readPath = "/proc/self/fd/0";
        }
    } else {
        // A stream gives its bytes once, so it is copied even when it is plain text.
        ready = copyFrom(source, error);
    }
    // Descriptor 0 belongs to the process, and /proc/self/fd/0 needs it open.
    if (!standardInput) {
        ::close(source);
    }
    return ready;
}

bool SurveyInput::copyFrom(int source, std::string& error) {
    std::string pattern = temporaryFolder() + "/ventrix-survey-XXXXXX";
    // mkostemp writes the chosen name over the X's, so the pattern must be a modifiable string.
    const int copy = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (copy < 0) {
        error = "no private copy can be made in " + temporaryFolder() + ": " +
                std::strerror(errno) + " (set TMPDIR to a writable folder)";
        return false;
    }
    ::unlink(pattern.c_str());
    std::array<unsigned char, copyBlockBytes> block;
    // The first block tells whether the stream is compressed.
    std::size_t have = 0;
    // A pipe may hand over a byte or two at a time, so reading goes on until the longest magic
    // fits or the input ends. These bytes cannot be read again, which is why the block and its
    // length travel on to the branches below.
    while (have < magicBytes) {
        const ssize_t got = readSome(source, block.data() + have, block.size() - have);
        if (got <= 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    bool ok = true;
    const Packing packing = packingOf({reinterpret_cast<const char*>(block.data()), have}, error);
    if (packing == Packing::Refused) {
        ok = false;
    } else if (packing == Packing::Gzip) {
        ok = inflateInto(source, copy, block, have, error);
    } else {
        // Starting from `have` makes the first round write the block already read, before any
        // further read replaces it.
        ssize_t got = static_cast<ssize_t>(have);
        while (ok && got > 0) {
            if (!writeAll(copy, block.data(), static_cast<std::size_t>(got))) {
                error = "its copy cannot be written in " + temporaryFolder() + ": " +
                        std::strerror(errno);
                ok = false;
            }
            got = readSome(source, block.data(), block.size());
        }
        if (ok && got < 0) {
            error = std::string("it cannot be read: ") + std::strerror(errno);
            ok = false;
        }
    }
    if (!ok) {
        ::close(copy);
        return false;
    }
    // Kept only on success, so copied() stays false after a failure. Opening the /proc path gives
    // each reader its own offset from the start, though the file has no name left.
    m_copy = copy;
    m_readPath = "/proc/self/fd/" + std::to_string(copy);
    return true;
}

} // namespace ventrix
