#pragma once

// The service's one rate limit of the access-log lines a client can cause at will.

#include "service/server/service_answer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ventrix {

// A refusal or a 4xx answer: a line a client can cause at will. Answers by status; lines
// without one are refused or closed connections (the service's own lines have no peer).
bool isLimitedLine(const AccessRecord& entry);

// The one rate limit of refusal and 4xx lines, whatever their address: the lines of each
// period beyond a few are counted, by kind and address, not logged.
class LineLimit {
public:
    // Whether `entry` is logged; when a period with lines left out is over, `summary` is set to
    // the line that tells them (to be logged first). `now` is the steady clock in ms.
    bool admit(const AccessRecord& entry, std::int64_t now, std::optional<AccessRecord>& summary);

    // The line telling the lines left out in a period that is over, or (`final`) in the
    // current one too; none when nothing was left out.
    std::optional<AccessRecord> leftOut(std::int64_t now, bool final);

private:
    std::optional<AccessRecord> roll(std::int64_t now, bool final);
    std::string describe(std::int64_t now) const;

    std::mutex m_mutex;
    std::int64_t m_periodMs = 0; // when the current period began (steady clock)
    std::size_t m_logged = 0;    // limited lines logged in it
    std::size_t m_leftOut = 0;
    std::size_t m_refused = 0;
    std::map<int, std::size_t> m_byStatus;
    std::unordered_map<std::string, std::size_t> m_byAddress;
    std::size_t m_otherAddresses = 0;
};

} // namespace ventrix
