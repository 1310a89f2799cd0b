/*
 * Turns the user's column options into a ColumnMap of 0-based field indexes, checked against the
 * file's header. resolveColumns drives it: it copies the header's format into the map, then fills
 * the seven values from pickAutoColumns, from the first seven columns, or from a list whose
 * entries go through resolveEntry. Checks across columns come after that, since they need the
 * finished choices. The order of valueNames is shared by the list, map.valueField and the
 * messages. Users see numbers from 1 while the map counts from 0, so the step between them is made
 * where an entry is read and where a message is written.
 */
#include "input/column_map.h"

#include "input/column_auto.h"
#include "input/column_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ventrix {

using columntext::lowered;
using columntext::shown;
using columntext::stemOf;
using columntext::trimmed;

namespace {

// The position in this array is the meaning of a value throughout: 0 to 3 must be present, 4 to 6
// may be missing, and 5 and 6 form the position.
const char* const valueNames[recordValueCount] = {
    "total field", "fluxgate X", "fluxgate Y", "fluxgate Z", "altitude", "longitude", "latitude"};

// Counts the single-character insertions, deletions and replacements that turn `a` into `b`,
// keeping one row of the usual table. For "fx" and "fy" the row goes from 0 1 2 to 1 0 1 and then
// to 2 1 1, so the distance is 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's cell to the upper left, which the loop has overwritten by the
        // time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Up to five of the header's names nearest to `word`, nearest first.
std::string nearestNames(const std::string& word, const std::vector<std::string>& names) {
    std::vector<std::pair<std::size_t, std::size_t>> ranked; // distance, index
    const std::string w = lowered(word);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Cutting the name bounds the work, because a broken header can hold a very long one. Both
        // sides are lowered, so case does not count as distance.
        ranked.emplace_back(editDistance(w, lowered(names[i].substr(0, 4 * shownNameBytes))), i);
    }
    // Pairs compare by distance and then by index, so equally near names stay in file order.
    std::stable_sort(ranked.begin(), ranked.end());
    std::string out;
    for (std::size_t k = 0; k < ranked.size() && k < 5; ++k) {
        out += (k == 0 ? "" : ", ") + shown(names[ranked[k].second]);
    }
    return out;
}

// One entry of a column list: a 1-based number, '-', or a name of the header. Sets `field`
// (0-based, or ColumnMap::noField for '-').
bool resolveEntry(std::string_view entry, const std::string& what, const ColumnHeader& header,
                  bool allowNone, int& field, std::string& error) {
    // The tests below run from the narrowest form to the widest: '-', then digits alone, then a
    // name. A column whose name is all digits can therefore be chosen only by its number.
    const std::string text(trimmed(entry));
    if (text.empty()) {
        error = what + " is empty: give a column name or number";
        return false;
    }
    if (text == "-") {
        if (!allowNone) {
            error = what + " cannot be '-': the file must have it";
            return false;
        }
        field = ColumnMap::noField;
        return true;
    }
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        // strtoull reports overflow through errno and does not clear it on success, so an old
        // value would be mistaken for an overflow.
        errno = 0;
        const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
        // The records' own fields, where a record was seen: the last comment line may be
        // prose of more words than the file has columns.
        const std::size_t known = header.dataFields > 0 ? header.dataFields : header.names.size();
        // Zero has to go before the subtraction below, which would wrap. The upper limit keeps the
        // conversion to int exact even when the number of columns is unknown.
        if (number == 0 || errno == ERANGE || number > 1000000) {
            error = what + " '" + shown(text) + "' is not a column number (1 or more)";
            return false;
        }
        // With 7 known columns, 7 becomes field 6 and 8 is refused. When neither a record nor a
        // header was found, `known` is 0 and the number is accepted unchecked.
        if (known > 0 && number > known) {
            error = what + " is column " + text + ", but the file has only " +
                    std::to_string(known) + " columns";
            return false;
        }
        field = static_cast<int>(number - 1);
        return true;
    }
    if (header.names.empty()) {
        error = what + " '" + shown(text) +
                "' is a name, but the file has no header naming its columns (a comment line "
                "starting with '/' before the data, or a CSV first line); give column numbers";
        return false;
    }
    // The whole name goes first, so that "ALT (ft)" finds its own column even beside "ALT (m)". If
    // a name occurs twice, the leftmost column is taken.
    const std::string key = lowered(text);
    for (std::size_t i = 0; i < header.names.size(); ++i) {
        if (lowered(header.names[i]) == key) {
            field = static_cast<int>(i);
            return true;
        }
    }
    // Units in brackets or parentheses are no part of what a name is called by.
    const std::string stem = lowered(stemOf(text));
    // Matches are gathered rather than taken at the first hit, so that a short name fitting
    // several columns is reported instead of quietly meaning the leftmost.
    std::vector<std::size_t> byStem;
    for (std::size_t i = 0; i < header.names.size(); ++i) {
        if (lowered(stemOf(header.names[i])) == stem) {
            byStem.push_back(i);
        }
    }
    if (byStem.size() == 1) {
        field = static_cast<int>(byStem[0]);
        return true;
    }
    if (byStem.size() > 1) {
        error = what + " '" + shown(text) +
                "' names several columns of the file: " + shown(header.names[byStem[0]]) + ", " +
                shown(header.names[byStem[1]]) + (byStem.size() > 2 ? ", ..." : "") +
                "; give the whole name or the number";
        return false;
    }
    // Names far longer than any channel's are not compared: the distance costs their product.
    error = what + " '" + shown(text) + "' is not a column of the file; nearest names: " +
            nearestNames(text.substr(0, 4 * shownNameBytes), header.names);
    return false;
}

// Two values read from one column are a mistake in the list, never a reading.
bool distinctValueColumns(const std::vector<std::string_view>& entries, const ColumnMap& map,
                          const ColumnHeader& header, std::string& error) {
    // Each pair is compared once, and two absent values do not clash. `entries` must hold one item
    // per value, which the caller checks before resolving them.
    for (std::size_t v = 0; v < recordValueCount; ++v) {
        for (std::size_t w = v + 1; w < recordValueCount; ++w) {
            const int f = map.valueField[v];
            if (f == ColumnMap::noField || f != map.valueField[w]) {
                continue;
            }
            const auto index = static_cast<std::size_t>(f);
            // Appended, not added to a literal: g++ 12 sees a false overlap in " " + string.
            std::string name;
            // Columns given by number may have no name, either because the file has no header or
            // because it names fewer columns.
            if (index < header.names.size()) {
                name.append(" ").append(shown(header.names[index]));
            }
            error = "--columns entries " + std::to_string(v + 1) + " (" + valueNames[v] + ", '" +
                    shown(trimmed(entries[v])) + "') and " + std::to_string(w + 1) + " (" +
                    valueNames[w] + ", '" + shown(trimmed(entries[w])) + "') are the same column" +
                    name + " (" + std::to_string(f + 1) + "); give each value its own column";
            return false;
        }
    }
    return true;
}

bool parseRate(const std::string& text, double& rate, std::string& error) {
    const std::string t(trimmed(text));
    // No rate given is no error: `rate` keeps its value.
    if (t.empty()) {
        return true;
    }
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    // The end pointer catches trailing text: for "10Hz" it stops at the H. The isfinite test is
    // needed for NaN, which passes both comparisons after it.
    if (end != t.c_str() + t.size() || !std::isfinite(value) || value <= 0 || value > 1e6) {
        error = "--rate '" + t + "' is not a sample rate in Hz (a number above 0)";
        return false;
    }
    rate = value;
    return true;
}

} // namespace

const char* columnValueName(std::size_t v) {
    // An index past the last value gets the last name instead of reading outside the array.
    return valueNames[std::min(v, recordValueCount - 1)];
}

// The highest 0-based index among the line, time and value fields. A result of 8 means that a
// record needs at least nine fields.
int ColumnMap::lastField() const {
    int last = std::max(lineField, timeField);
    for (const int f : valueField) {
        last = std::max(last, f);
    }
    return last;
}

bool resolveColumns(const ColumnRequest& request, const ColumnHeader& header, ColumnMap& map,
                    std::string& error, std::string& chosen) {
    // Starts from a fresh map, so nothing stays from an earlier call. Without any column option it
    // remains inactive and the call succeeds; after a failure it may be partly filled.
    map = ColumnMap{};
    chosen.clear();
    if (!request.any()) {
        return true;
    }
    map.active = true;
    // Has to come before names are looked up: columnHeaderOf stops early on such a file and
    // returns no names, so the user would be told of a missing header instead.
    if (header.carriageReturnEnds) {
        error = "the file's columns cannot be read: its lines end in CR alone (old Mac line "
                "ends); convert them to LF";
        return false;
    }
    map.csv = header.csv;
    map.tabs = header.tabs;
    map.semicolons = header.semicolons;
    map.decimalComma = header.decimalComma;
    map.headerLine = header.line;
    // The names give the number of fields only when they are the first line itself. A comment's
    // words may be prose, and a CSV file that starts with data has no names, with header.line at
    // 0.
    if ((header.csv || header.tabs) && header.line == 1) {
        map.fieldCount = header.names.size();
    }
    if (!parseRate(request.rate, map.rate, error)) {
        return false;
    }
    const std::string list(trimmed(request.columns));
    if (lowered(list) == "auto") {
        std::string note;
        // An explicit --line-column switches off the automatic choice, and with it the note about
        // several line columns; the entry is resolved further down.
        const bool pickLine = trimmed(request.lineColumn).empty();
        if (!pickAutoColumns(header, pickLine, map, error, note)) {
            return false;
        }
        // `chosen` is filled only here: the user did not name these columns and needs to see which
        // were taken.
        chosen = describeColumns(map, header) + (note.empty() ? "" : "; " + note);
    } else if (list.empty()) {
        // Line or time columns alone: the record is the file's first seven columns.
        for (std::size_t v = 0; v < recordValueCount; ++v) {
            map.valueField[v] = static_cast<int>(v);
        }
    } else {
        // The entries are views into `list`, which must stay unchanged while they are in use.
        // Empty items are kept, so "a,,b" gives three entries and resolveEntry can say which one
        // is empty.
        std::vector<std::string_view> entries;
        std::string_view rest = list;
        for (;;) {
            // Without a comma the position is npos, and substr then takes all that is left, which
            // makes the last entry.
            const std::size_t comma = rest.find(',');
            entries.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        // Guards the indexing by value in the loop below and in distinctValueColumns.
        if (entries.size() != recordValueCount) {
            error = "--columns needs seven comma-separated entries (total field, fluxgate X, "
                    "Y, Z, altitude, longitude, latitude; each a column name or 1-based "
                    "number, '-' for a missing altitude or position), not " +
                    std::to_string(entries.size());
            return false;
        }
        for (std::size_t v = 0; v < recordValueCount; ++v) {
            const std::string what = std::string("--columns entry ") + std::to_string(v + 1) +
                                     " (" + valueNames[v] + ")";
            // '-' is allowed from the fifth entry on: altitude, longitude and latitude.
            if (!resolveEntry(entries[v], what, header, v >= 4, map.valueField[v], error)) {
                return false;
            }
        }
        if (!distinctValueColumns(entries, map, header, error)) {
            return false;
        }
    }
    // Placed after all three branches, so an automatic choice is held to the same rule as a typed
    // list. The right side is true as soon as one of the two coordinates has a column.
    if (map.hasPosition() !=
        (map.valueField[5] != ColumnMap::noField || map.valueField[6] != ColumnMap::noField)) {
        error = "--columns: give both longitude and latitude, or '-' for both";
        return false;
    }
    // Lets both options share one path. The pointers lead into `map`, so resolving an entry writes
    // straight to its field.
    const struct {
        const std::string& text;
        const char* what;
        int* field;
    } extras[] = {{request.lineColumn, "--line-column", &map.lineField},
                  {request.timeColumn, "--time-column", &map.timeField}};
    for (const auto& e : extras) {
        // An option left empty is skipped, which keeps a line column that the automatic choice
        // found. '-' is refused here, since leaving the option out already says that there is no
        // such column.
        if (!trimmed(e.text).empty() &&
            !resolveEntry(e.text, e.what, header, false, *e.field, error)) {
            return false;
        }
    }
    // Two unset fields are equal as well, so the first test lets that ordinary case through.
    if (map.lineField != ColumnMap::noField && map.lineField == map.timeField) {
        error = "--line-column '" + shown(trimmed(request.lineColumn)) + "' and --time-column '" +
                shown(trimmed(request.timeColumn)) + "' are the same column (" +
                std::to_string(map.lineField + 1) + "); give each its own";
        return false;
    }
    return true;
}

// Writes text such as "total field = MAG (column 1), fluxgate X = FLUXX (column 2)", with "-
// (none)" for an absent value.
std::string describeColumns(const ColumnMap& map, const ColumnHeader& header) {
    std::string out;
    for (std::size_t v = 0; v < recordValueCount; ++v) {
        const int f = map.valueField[v];
        out += (v == 0 ? "" : ", ") + std::string(valueNames[v]) + " = ";
        if (f == ColumnMap::noField) {
            out += "- (none)";
            continue;
        }
        const auto index = static_cast<std::size_t>(f);
        // The name is left out when the header has none for this field; the number alone still
        // identifies it.
        if (index < header.names.size()) {
            out += shown(header.names[index]) + " ";
        }
        out += "(column " + std::to_string(f + 1) + ")";
    }
    // The cast comes before the test for noField, but the index is used only after both conditions
    // hold. A line column without a name in the header is not mentioned.
    if (const auto line = static_cast<std::size_t>(map.lineField);
        map.lineField != ColumnMap::noField && line < header.names.size()) {
        out +=
            ", line = " + shown(header.names[line]) + " (column " + std::to_string(line + 1) + ")";
    }
    return out;
}

} // namespace ventrix
