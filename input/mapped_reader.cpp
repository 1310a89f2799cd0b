#include "input/mapped_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fast_float/fast_float.h>

namespace ventrix {

namespace {

// No export has lines this long; the rest of a longer line is skipped and the line is text.
constexpr std::size_t maxLineBytes = 1 << 20;
constexpr std::size_t firstLineCapacity = 4096;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool isMissing(std::string_view text) {
    return text.empty() || text == "*";
}

// The C library's conversion, for what the fast one does not take: a leading '+', hex floats,
// values beyond the normal range. The same rules as the seven-column reader's fallback.
template <typename T> bool convertWithLibrary(std::string_view text, T& value) {
    char small[64];
    std::string large;
    char* start = small;
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
    } else {
        large.assign(text);
        start = large.data();
    }
    if (isBlank(*start)) {
        return false;
    }
    char* end = nullptr;
    if constexpr (sizeof(T) == sizeof(double)) {
        value = std::strtod(start, &end);
    } else {
        value = std::strtof(start, &end);
    }
    return end == start + text.size() && end != start;
}

template <typename T> bool convertNumber(std::string_view text, T& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = fast_float::from_chars(first, last, value);
    if (result.ec == std::errc() && result.ptr == last && first != last) {
        return true;
    }
    return convertWithLibrary(text, value);
}

} // namespace

bool convertField(std::string_view text, double& value) {
    return convertNumber(text, value);
}

bool convertField(std::string_view text, float& value) {
    return convertNumber(text, value);
}

bool convertTime(std::string_view text, double& seconds) {
    if (text.find(':') == std::string_view::npos) {
        return convertField(text, seconds);
    }
    double total = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t colon = text.find(':');
        if ((colon == std::string_view::npos) != (part == 2)) {
            return false;
        }
        double value = 0;
        if (!convertField(text.substr(0, colon), value) || value < 0) {
            return false;
        }
        total = total * 60 + value;
        if (colon != std::string_view::npos) {
            text.remove_prefix(colon + 1);
        }
    }
    seconds = total;
    return true;
}

MappedReader::MappedReader(const ColumnMap& map)
    : m_map(map), m_neededFields(static_cast<std::size_t>(map.lastField() + 1)) {
    m_line.resize(firstLineCapacity);
    m_fields.resize(m_neededFields);
}

bool MappedReader::readWholeLine(SurveyFile& file) {
    const std::int64_t before = file.position();
    std::size_t count = 0;
    m_tooLong = false;
    for (;;) {
        const std::size_t room = m_line.size() - count;
        const std::size_t got = file.readLine(m_line.data() + count, room);
        count += got;
        if (got == 0 || m_line[count - 1] == '\n' || got + 1 < room) {
            break; // the line's end, or the file's
        }
        if (m_line.size() >= maxLineBytes) {
            m_tooLong = true;
            count = m_line.size() / 2; // keep the start; read the rest over the second half
            continue;
        }
        m_line.resize(m_line.size() * 2);
    }
    if (count == 0) {
        m_length = 0;
        m_line[0] = '\0';
        return false;
    }
    const bool lineFeed = m_line[count - 1] == '\n';
    m_length = lineFeed ? count - 1 : count;
    m_line[m_length] = '\0';
    // The reader drops a CR before an LF; one byte more in the file than read is that CR.
    const std::int64_t stored = file.position() - before;
    m_lineEnd = !lineFeed                                                      ? ""
                : !m_tooLong && stored == static_cast<std::int64_t>(count) + 1 ? "\r\n"
                                                                               : "\n";
    return true;
}

// Finds the fields up to the last selected one. False when the line has fewer.
bool MappedReader::splitFields() {
    const char* text = m_line.data();
    const std::size_t length = m_length;
    std::size_t i = 0;
    std::size_t n = 0;
    if (!m_map.csv) {
        while (n < m_neededFields) {
            while (i < length && isBlank(text[i])) {
                ++i;
            }
            if (i == length) {
                return false;
            }
            const std::size_t begin = i;
            while (i < length && !isBlank(text[i])) {
                ++i;
            }
            m_fields[n++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i)};
        }
        return true;
    }
    for (;;) {
        while (i < length && isBlank(text[i])) {
            ++i;
        }
        std::size_t begin = i;
        std::size_t end = 0;
        if (i < length && text[i] == '"') {
            begin = ++i;
            while (i < length && !(text[i] == '"' && (i + 1 == length || text[i + 1] != '"'))) {
                i += text[i] == '"' ? 2 : 1;
            }
            end = std::min(i, length);
            const void* comma = std::memchr(text + end, ',', length - end);
            i = comma != nullptr ? static_cast<std::size_t>(static_cast<const char*>(comma) - text)
                                 : length;
        } else {
            const void* comma = std::memchr(text + i, ',', length - i);
            i = comma != nullptr ? static_cast<std::size_t>(static_cast<const char*>(comma) - text)
                                 : length;
            end = i;
            while (end > begin && isBlank(text[end - 1])) {
                --end;
            }
        }
        m_fields[n++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
        if (n == m_neededFields) {
            return true;
        }
        if (i >= length) {
            return false;
        }
        ++i; // the comma
    }
}

std::string_view MappedReader::field(int index) const {
    const Field f = m_fields[static_cast<std::size_t>(index)];
    return {m_line.data() + f.begin, f.end - f.begin};
}

MappedReader::Kind MappedReader::classify() {
    const char* first = m_line.data();
    while (isBlank(*first)) {
        ++first;
    }
    m_comment = *first == '/';
    if (m_tooLong || m_comment || m_length > UINT32_MAX || !splitFields()) {
        return Kind::Text;
    }
    // A value that is not a number makes the line text; a missing one (empty or '*') a
    // missing-value line.
    Kind kind = Kind::Record;
    m_values = SurveySample{};
    const auto take = [&](int index, auto& value) {
        if (index == ColumnMap::noField) {
            return true;
        }
        const std::string_view text = field(index);
        if (isMissing(text)) {
            kind = Kind::Missing;
            return true;
        }
        return convertField(text, value);
    };
    const auto& v = m_map.valueField;
    if (!take(v[0], m_values.mag) || !take(v[1], m_values.fluxX) || !take(v[2], m_values.fluxY) ||
        !take(v[3], m_values.fluxZ) || !take(v[4], m_values.altitude) ||
        !take(v[5], m_values.longitude) || !take(v[6], m_values.latitude)) {
        return Kind::Text;
    }
    if (m_map.timeField != ColumnMap::noField) {
        const std::string_view text = field(m_map.timeField);
        if (isMissing(text)) {
            kind = Kind::Missing;
        } else if (!convertTime(text, m_time)) {
            return Kind::Text;
        }
    }
    return kind;
}

int MappedReader::read(SurveyFile& file, SurveySample& sample, RunTotals& totals,
                       LineTable& lines) {
    m_virtual = false;
    if (m_pending) {
        m_pending = false;
        return finish(sample, totals, lines);
    }
    if (!readWholeLine(file)) {
        return endOfInput;
    }
    ++totals.notices.physicalLine;
    m_kind = classify();
    // What stands before the record: a header when the line column changes, else a break
    // when the time step is not about one period. Each is read as a line of its own.
    if (m_kind != Kind::Text && m_map.lineField != ColumnMap::noField) {
        const std::string_view value = field(m_map.lineField);
        if (!isMissing(value) && (!m_haveLineValue || value != m_lineValue)) {
            m_haveLineValue = true;
            m_lineValue.assign(value);
            recordLineHeader(("Line " + m_lineValue).c_str(), totals, lines);
            m_pending = true;
        }
    }
    if (!m_pending && m_kind == Kind::Record && m_map.timeField != ColumnMap::noField &&
        m_lastWasData) {
        const double periods = (m_time - m_previousTime) * m_map.rate;
        if (!(periods >= 0.5 && periods <= 1.5)) {
            SurveyNotices& notices = totals.notices;
            if (notices.timeBreaks++ == 0) {
                notices.firstTimeBreakLine = notices.physicalLine;
            }
            ++totals.lineCounter;
            m_pending = true;
        }
    }
    if (m_pending) {
        m_virtual = true;
        m_lastWasData = false;
        sample = SurveySample{};
        return notData;
    }
    return finish(sample, totals, lines);
}

int MappedReader::finish(SurveySample& sample, RunTotals& totals, LineTable& lines) {
    m_lastWasData = false;
    sample = SurveySample{};
    if (m_kind == Kind::Text) {
        // A comment names columns ("/ LINE FLT ..."), never a survey line.
        if (m_comment) {
            ++totals.lineCounter;
        } else {
            recordTextLine(m_line.data(), totals, lines);
        }
        return notData;
    }
    ++totals.lineCounter;
    if (m_kind == Kind::Missing) {
        noteMissingValueLine(totals.notices);
        return notData;
    }
    sample = m_values;
    if (acceptSurveyValues(sample, totals) != dataRecord) {
        sample = SurveySample{};
        return notData;
    }
    m_lastWasData = true;
    m_previousTime = m_time;
    return dataRecord;
}

} // namespace ventrix
