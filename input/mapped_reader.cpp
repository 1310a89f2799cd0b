#include "input/mapped_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fast_float/fast_float.h>
#include <type_traits>

namespace ventrix {

namespace {

constexpr std::size_t firstLineCapacity = 4096;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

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

MappedReader::MappedReader(const ColumnMap& map, std::size_t maxLineBytes)
    : m_map(map), m_neededFields(static_cast<std::size_t>(map.lastField() + 1)),
      m_maxLineBytes(std::max<std::size_t>(maxLineBytes, 16)) {
    m_line.resize(std::min(firstLineCapacity, m_maxLineBytes));
    m_fields.resize(m_neededFields);
}

bool MappedReader::readWholeLine(SurveyFile& file) {
    const std::int64_t before = file.position();
    std::size_t count = 0;
    std::size_t handed = 0; // bytes of a long line given to the sink
    m_tooLong = false;
    for (;;) {
        const std::size_t room = m_line.size() - count;
        const std::size_t got = file.readLine(m_line.data() + count, room);
        count += got;
        if (got == 0 || m_line[count - 1] == '\n' || got + 1 < room) {
            break; // the line's end, or the file's
        }
        if (m_line.size() >= m_maxLineBytes) {
            // Hand on what is held and read the rest over it: the line stays whole for a
            // writer, and the memory bounded.
            m_tooLong = true;
            if (m_longLineSink) {
                m_longLineSink({m_line.data(), count});
            }
            handed += count;
            count = 0;
            continue;
        }
        m_line.resize(m_line.size() * 2);
    }
    if (count == 0 && handed == 0) {
        m_length = 0;
        m_line[0] = '\0';
        return false;
    }
    const bool lineFeed = count > 0 && m_line[count - 1] == '\n';
    m_length = lineFeed ? count - 1 : count;
    m_line[m_length] = '\0';
    // The reader drops a CR before an LF; one byte more in the file than read is that CR.
    const std::int64_t stored = file.position() - before;
    m_lineEnd = !lineFeed                                                 ? ""
                : stored == static_cast<std::int64_t>(handed + count) + 1 ? "\r\n"
                                                                          : "\n";
    return true;
}

// Finds the fields up to the last selected one, from `i` on (past a byte order mark). False
// when the line has fewer, or a CSV line not the count of its header's names.
bool MappedReader::splitFields(std::size_t i) {
    const char* text = m_line.data();
    const std::size_t length = m_length;
    std::size_t n = 0;
    m_fieldsFound = 0;
    if (!m_map.csv && !m_map.tabs) {
        while (n < m_neededFields) {
            while (i < length && isBlank(text[i])) {
                ++i;
            }
            if (i == length) {
                m_fieldsFound = n;
                return false;
            }
            const std::size_t begin = i;
            while (i < length && !isBlank(text[i])) {
                ++i;
            }
            m_fields[n++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i)};
        }
        m_fieldsFound = n;
        return true;
    }
    const char separator = m_map.separator();
    const auto padding = [&](char c) {
        return c == ' ' || c == '\r' || (c == '\t' && !m_map.tabs);
    };
    for (;;) {
        while (i < length && padding(text[i])) {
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
            const void* next = std::memchr(text + end, separator, length - end);
            i = next != nullptr ? static_cast<std::size_t>(static_cast<const char*>(next) - text)
                                : length;
        } else {
            const void* next = std::memchr(text + i, separator, length - i);
            i = next != nullptr ? static_cast<std::size_t>(static_cast<const char*>(next) - text)
                                : length;
            end = i;
            while (end > begin && padding(text[end - 1])) {
                --end;
            }
        }
        if (n < m_neededFields) {
            m_fields[n] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
        }
        ++n;
        // Without a count to keep, the fields after the last one needed are not looked at.
        if ((n == m_neededFields && m_map.fieldCount == 0) || i >= length) {
            break;
        }
        ++i; // the separator
    }
    m_fieldsFound = n;
    return n >= m_neededFields && (m_map.fieldCount == 0 || n == m_map.fieldCount);
}

std::string_view MappedReader::field(int index) const {
    const Field f = m_fields[static_cast<std::size_t>(index)];
    return {m_line.data() + f.begin, f.end - f.begin};
}

// A line whose first field is a number, a missing value, a quoted field or an empty CSV
// field: a record was meant, where "Line 1010" or free text was not.
bool MappedReader::startsLikeRecord(const char* first) const {
    const char c = *first;
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == '*' || c == '"' ||
           (m_map.csv && c == m_map.separator()) || (m_map.tabs && c == '\t');
}

template <typename T>
bool MappedReader::convertMappedField(std::string_view text, T& value, bool time) const {
    const auto convert = [time](std::string_view t, T& v) {
        if constexpr (std::is_same_v<T, double>) {
            return time ? convertTime(t, v) : convertField(t, v);
        } else {
            return convertField(t, v);
        }
    };
    if (!m_map.semicolons || text.find(',') == std::string_view::npos) {
        return convert(text, value);
    }
    // A decimal comma: the number as it would be written with a point.
    m_pointed.assign(text);
    std::replace(m_pointed.begin(), m_pointed.end(), ',', '.');
    return convert(m_pointed, value);
}

MappedReader::Kind MappedReader::classify(std::int64_t physicalLine) {
    m_unreadable = false;
    std::size_t start = 0;
    if (physicalLine == 1 && lineText().starts_with(byteOrderMark)) {
        start = byteOrderMark.size();
    }
    const char* first = m_line.data() + start;
    while (isBlank(*first) && !(m_map.tabs && *first == '\t')) {
        ++first;
    }
    m_comment = *first == '/';
    // The line that names the columns is never a record, whatever its names look like.
    if (m_comment || physicalLine == m_map.headerLine) {
        return Kind::Text;
    }
    // A rule under the names ("-------") starts like a negative number but is none.
    if ((*first == '-' || *first == '=') && isRuleLine(first)) {
        return Kind::Text;
    }
    const bool meant = m_tooLong || startsLikeRecord(first);
    m_badColumn = 0;
    if (m_tooLong || m_length > UINT32_MAX || !splitFields(start)) {
        m_unreadable = meant;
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
        if (!convertMappedField(text, value)) {
            m_badColumn = index + 1;
            return false;
        }
        return true;
    };
    const auto& v = m_map.valueField;
    if (!take(v[0], m_values.mag) || !take(v[1], m_values.fluxX) || !take(v[2], m_values.fluxY) ||
        !take(v[3], m_values.fluxZ) || !take(v[4], m_values.altitude) ||
        !take(v[5], m_values.longitude) || !take(v[6], m_values.latitude)) {
        m_unreadable = meant;
        return Kind::Text;
    }
    if (m_map.timeField != ColumnMap::noField) {
        const std::string_view text = field(m_map.timeField);
        if (isMissing(text)) {
            kind = Kind::Missing;
        } else if (!convertMappedField(text, m_time, true)) {
            m_badColumn = m_map.timeField + 1;
            m_unreadable = meant;
            return Kind::Text;
        }
    }
    return kind;
}

void MappedReader::noteUnreadable(SurveyNotices& notices) const {
    if (m_tooLong) {
        notices.overlongLines.note(notices.physicalLine);
        return;
    }
    if (notices.unreadableLines.count == 0) {
        notices.firstUnreadableColumn = m_badColumn;
        notices.firstUnreadableFields = static_cast<std::int64_t>(m_fieldsFound);
    }
    notices.unreadableLines.note(notices.physicalLine);
}

int MappedReader::read(SurveyFile& file, SurveySample& sample, RunTotals& totals, LineTable& lines,
                       Values values) {
    m_virtual = false;
    if (m_pending) {
        m_pending = false;
        return finish(sample, totals, lines, values);
    }
    if (!readWholeLine(file)) {
        return endOfInput;
    }
    ++totals.notices.physicalLine;
    m_kind = classify(totals.notices.physicalLine);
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
    return finish(sample, totals, lines, values);
}

int MappedReader::finish(SurveySample& sample, RunTotals& totals, LineTable& lines, Values values) {
    m_lastWasData = false;
    sample = SurveySample{};
    if (m_kind == Kind::Text) {
        // A comment names columns ("/ LINE FLT ..."), never a survey line.
        if (m_comment) {
            ++totals.lineCounter;
        } else {
            if (m_unreadable) {
                noteUnreadable(totals.notices);
            }
            // Exports head a tie line's records with "Tie 9010", a survey line of its own.
            if (isTieHeader(lineText())) {
                recordLineHeader(m_line.data(), totals, lines);
            } else {
                recordTextLine(m_line.data(), totals, lines);
            }
        }
        return notData;
    }
    ++totals.lineCounter;
    if (m_kind == Kind::Missing) {
        noteMissingValueLine(totals.notices);
        return notData;
    }
    sample = m_values;
    if (values == Values::Taken && acceptSurveyValues(sample, totals) != dataRecord) {
        sample = SurveySample{};
        return notData;
    }
    m_lastWasData = true;
    m_previousTime = m_time;
    return dataRecord;
}

} // namespace ventrix
