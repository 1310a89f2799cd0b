#include "service/server/line_limit.h"

#include <cstdio>

namespace ventrix {

namespace {

// Refusals and 4xx answers are lines any client makes at will: at most this many of them are
// logged in each period, the rest counted and told in one line once the period is over. A flood
// of bad requests or refused connections from any number of addresses then costs the log about
// eleven lines a second.
constexpr std::size_t limitedLinesPerPeriod = 10;
constexpr std::int64_t limitPeriodMs = 1000;
// Addresses told apart in the count of lines left out; beyond, they are only counted.
constexpr std::size_t maxCountedAddresses = 4096;

} // namespace

bool isLimitedLine(const AccessRecord& entry) {
    return (entry.status >= 400 && entry.status < 500) ||
           (entry.status == 0 && entry.method.empty() && !entry.remoteAddress.empty());
}

bool LineLimit::admit(const AccessRecord& entry, std::int64_t now,
                      std::optional<AccessRecord>& summary) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    summary = roll(now, false);
    if (m_logged < limitedLinesPerPeriod) {
        ++m_logged;
        return true;
    }
    ++m_leftOut;
    ++(entry.status > 0 ? m_byStatus[entry.status] : m_refused);
    if (const auto it = m_byAddress.find(entry.remoteAddress); it != m_byAddress.end()) {
        ++it->second;
    } else if (m_byAddress.size() < maxCountedAddresses) {
        m_byAddress.emplace(entry.remoteAddress, 1);
    } else {
        ++m_otherAddresses;
    }
    return false;
}

std::optional<AccessRecord> LineLimit::leftOut(std::int64_t now, bool final) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return roll(now, final);
}

std::optional<AccessRecord> LineLimit::roll(std::int64_t now, bool final) {
    if (!final && m_periodMs != 0 && now - m_periodMs < limitPeriodMs) {
        return std::nullopt;
    }
    std::optional<AccessRecord> summary;
    if (m_leftOut > 0) {
        summary = AccessRecord{"", 0, "", "", "", 0, 0, describe(now)};
    }
    m_periodMs = now;
    m_logged = 0;
    m_leftOut = 0;
    m_refused = 0;
    m_byStatus.clear();
    m_byAddress.clear();
    m_otherAddresses = 0;
    return summary;
}

// "... 3990 more lines left out (refusals and 4xx answers) in 1.0 s: 3000 answered 404,
// 990 refused or closed; from 1000 addresses, most from 127.0.0.3 (2990)"
std::string LineLimit::describe(std::int64_t now) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(now - m_periodMs) / 1000.0);
    std::string text = "... " + std::to_string(m_leftOut) +
                       " more lines left out (refusals and 4xx answers) in " + seconds + " s:";
    const char* separator = " ";
    for (const auto& [status, count] : m_byStatus) {
        text += separator + std::to_string(count) + " answered " + std::to_string(status);
        separator = ", ";
    }
    if (m_refused > 0) {
        text += separator + std::to_string(m_refused) + " refused or closed";
    }
    auto most = m_byAddress.begin();
    for (auto it = m_byAddress.begin(); it != m_byAddress.end(); ++it) {
        if (it->second > most->second) {
            most = it;
        }
    }
    text += "; from " + std::to_string(m_byAddress.size()) +
            (m_otherAddresses > 0 ? " or more" : "") +
            (m_byAddress.size() == 1 ? " address, most from " : " addresses, most from ") +
            most->first + " (" + std::to_string(most->second) + ")";
    return text;
}

} // namespace ventrix
