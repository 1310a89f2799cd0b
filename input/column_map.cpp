#include "input/column_map.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace ventrix {

namespace {

constexpr const char* valueNames[recordValueCount] = {
    "total field", "fluxgate X", "fluxgate Y", "fluxgate Z", "altitude", "longitude", "latitude"};

// Enough to pass the comment lines of any export and reach its first data line.
constexpr std::size_t headerSearchBytes = 4 << 20;
constexpr std::size_t headerSearchLines = 10000;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Lower case, letters and digits only: "FLUXB_X" and "flux b x" compare alike.
std::string folded(std::string_view text) {
    std::string out;
    for (const char c : lowered(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> blankSeparatedWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.emplace_back(line.substr(start, i - start));
        }
    }
    return words;
}

// A line that starts like a record: a number, or a missing value, as its first field.
bool looksLikeData(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (t.empty()) {
        return false;
    }
    const char c = t[0];
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == '*';
}

// A name or entry as a message shows it: at most shownNameBytes (not cutting a UTF-8
// character), control characters as '?', so a file's text cannot flood or drive a terminal.
std::string shown(std::string_view name) {
    std::size_t length = name.size();
    const bool cut = length > shownNameBytes;
    if (cut) {
        length = shownNameBytes;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::string out(name.substr(0, length));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return cut ? out + "..." : out;
}

// Whether `line` holds `separator` outside double quotes.
bool holdsUnquoted(std::string_view line, char separator) {
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            return true;
        }
    }
    return false;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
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
        ranked.emplace_back(editDistance(w, lowered(names[i].substr(0, 4 * shownNameBytes))), i);
    }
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
        errno = 0;
        const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
        // The records' own fields, where a record was seen: the last comment line may be
        // prose of more words than the file has columns.
        const std::size_t known = header.dataFields > 0 ? header.dataFields : header.names.size();
        if (number == 0 || errno == ERANGE || number > 1000000) {
            error = what + " '" + shown(text) + "' is not a column number (1 or more)";
            return false;
        }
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
    const std::string key = lowered(text);
    for (std::size_t i = 0; i < header.names.size(); ++i) {
        if (lowered(header.names[i]) == key) {
            field = static_cast<int>(i);
            return true;
        }
    }
    // Names far longer than any channel's are not compared: the distance costs their product.
    error = what + " '" + shown(text) + "' is not a column of the file; nearest names: " +
            nearestNames(text.substr(0, 4 * shownNameBytes), header.names);
    return false;
}

// The usual channel names of each value, best first; a value is picked from the first tier
// that names any column, and only when that tier names exactly one.
struct AutoRule {
    std::vector<std::vector<std::string>> exact; // folded names, by tier
    const char* contains = nullptr;              // a folded part, as the last tier
    const char* excludes = nullptr;
};

bool matchesContains(const std::string& name, const AutoRule& rule) {
    // "mag_5_uc": an uncompensated magnetometer channel.
    if (rule.contains != nullptr && name.size() > 5 && name.starts_with("mag") &&
        name.ends_with("uc") && std::string_view(rule.contains) == "uncomp") {
        return true;
    }
    return rule.contains != nullptr && name.find(rule.contains) != std::string::npos &&
           (rule.excludes == nullptr || name.find(rule.excludes) == std::string::npos);
}

// The fields that tier `tier` of `rule` names (the contains-tier after the exact ones).
std::vector<int> autoCandidates(const AutoRule& rule, const std::vector<std::string>& names,
                                std::size_t tier) {
    std::vector<int> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = folded(names[i]);
        const bool hit = tier < rule.exact.size()
                             ? std::find(rule.exact[tier].begin(), rule.exact[tier].end(), name) !=
                                   rule.exact[tier].end()
                             : matchesContains(name, rule);
        if (hit) {
            found.push_back(static_cast<int>(i));
        }
    }
    return found;
}

const AutoRule autoRules[recordValueCount] = {
    {{{"mag", "tmi", "totalfield", "rawmag", "magraw", "uncompmag", "magu", "maguc"}},
     "uncomp",
     nullptr},
    {{{"fluxx", "fluxbx", "fluxgatex", "fx", "bx", "magx"}}, nullptr, nullptr},
    {{{"fluxy", "fluxby", "fluxgatey", "fy", "by", "magy"}}, nullptr, nullptr},
    {{{"fluxz", "fluxbz", "fluxgatez", "fz", "bz", "magz"}}, nullptr, nullptr},
    {{{"altitude", "alt", "baro", "baroalt", "gpsalt", "gpsheight", "height"}}, nullptr, nullptr},
    {{{"longitude", "long", "lon", "lng", "gpslon", "gpslong"}}, nullptr, nullptr},
    {{{"latitude", "lat", "gpslat"}}, nullptr, nullptr},
};

// Picks the seven by their usual names. False with `error` when a value has several
// candidates, or the total field or a fluxgate component has none.
bool pickAutoColumns(const ColumnHeader& header, ColumnMap& map, std::string& error) {
    if (header.names.empty()) {
        error = "--columns auto needs a header naming the columns (a comment line starting "
                "with '/' before the data, or a CSV first line)";
        return false;
    }
    for (std::size_t v = 0; v < recordValueCount; ++v) {
        const AutoRule& rule = autoRules[v];
        const std::size_t tiers = rule.exact.size() + (rule.contains != nullptr ? 1 : 0);
        std::vector<int> found;
        for (std::size_t tier = 0; tier < tiers && found.empty(); ++tier) {
            found = autoCandidates(rule, header.names, tier);
        }
        if (found.size() > 1) {
            std::string list;
            for (const int f : found) {
                list +=
                    (list.empty() ? "" : ", ") + shown(header.names[static_cast<std::size_t>(f)]);
            }
            error = std::string("--columns auto is not sure which column is the ") + valueNames[v] +
                    " (" + list + "); give the seven with --columns";
            return false;
        }
        if (found.empty() && v < 4) {
            error = std::string("--columns auto found no ") + valueNames[v] +
                    " column among the file's names; give the seven with --columns";
            return false;
        }
        map.valueField[v] = found.empty() ? ColumnMap::noField : found[0];
    }
    return true;
}

// Two values read from one column are a mistake in the list, never a reading.
bool distinctValueColumns(const std::vector<std::string_view>& entries, const ColumnMap& map,
                          const ColumnHeader& header, std::string& error) {
    for (std::size_t v = 0; v < recordValueCount; ++v) {
        for (std::size_t w = v + 1; w < recordValueCount; ++w) {
            const int f = map.valueField[v];
            if (f == ColumnMap::noField || f != map.valueField[w]) {
                continue;
            }
            const auto index = static_cast<std::size_t>(f);
            const std::string name =
                index < header.names.size() ? " " + shown(header.names[index]) : std::string();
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
    if (t.empty()) {
        return true;
    }
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(value) || value <= 0 || value > 1e6) {
        error = "--rate '" + t + "' is not a sample rate in Hz (a number above 0)";
        return false;
    }
    rate = value;
    return true;
}

} // namespace

int ColumnMap::lastField() const {
    int last = std::max(lineField, timeField);
    for (const int f : valueField) {
        last = std::max(last, f);
    }
    return last;
}

std::vector<std::string> splitCsvFields(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    for (;;) {
        std::string field;
        while (i < line.size() && (line[i] == ' ' || (line[i] == '\t' && separator != '\t'))) {
            ++i;
        }
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size(); ++i) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i];
            }
            while (i < line.size() && line[i] != separator) {
                ++i; // blanks after the closing quote
            }
        } else {
            const std::size_t comma = std::min(line.find(separator, i), line.size());
            field = std::string(trimmed(line.substr(i, comma - i)));
            i = comma;
        }
        fields.push_back(field);
        if (i >= line.size()) {
            break;
        }
        ++i; // the comma
    }
    return fields;
}

ColumnHeader columnHeaderOf(std::string_view text) {
    ColumnHeader header;
    // Spreadsheets write "CSV UTF-8" with a byte order mark before the first name.
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // The file's lines end in CR alone when the text read holds CRs and no LF at all.
    if (text.find('\n') == std::string_view::npos && text.find('\r') != std::string_view::npos) {
        header.carriageReturnEnds = true;
        return header;
    }
    std::int64_t lineNumber = 0;
    for (std::size_t count = 0; start < text.size() && count < headerSearchLines; ++count) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        start = end + 1;
        ++lineNumber;
        const std::string_view t = trimmed(line);
        const bool comment = !t.empty() && t[0] == '/';
        if (lineNumber == 1 && !comment && holdsUnquoted(line, ';') &&
            line.find('\t') == std::string_view::npos) {
            header.semicolons = true;
            return header;
        }
        const char separator = line.find(',') != std::string_view::npos    ? ','
                               : line.find('\t') != std::string_view::npos ? '\t'
                                                                           : '\0';
        // A tab-separated first line of numbers is blank-separated data as ever.
        if (lineNumber == 1 && !comment && separator != '\0' &&
            (separator == ',' || !looksLikeData(line))) {
            header.csv = separator == ',';
            header.tabs = separator == '\t';
            if (looksLikeData(line)) {
                header.dataFields = splitCsvFields(line).size();
            } else {
                header.names = splitCsvFields(line, separator);
                header.line = 1;
            }
            return header;
        }
        if (comment) {
            std::vector<std::string> words = blankSeparatedWords(t.substr(1));
            if (!words.empty()) {
                header.names = std::move(words);
                header.line = lineNumber;
            }
            continue;
        }
        if (looksLikeData(line)) {
            header.dataFields = blankSeparatedWords(line).size();
            break;
        }
    }
    return header;
}

int readColumnHeader(const std::string& path, ColumnHeader& header) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return errno != 0 ? errno : ENOENT;
    }
    // Read in blocks: most files are far shorter than the search.
    std::string text;
    char block[1 << 16];
    while (text.size() < headerSearchBytes && in) {
        const std::size_t want = std::min(sizeof block, headerSearchBytes - text.size());
        in.read(block, static_cast<std::streamsize>(want));
        if (in.bad()) {
            return EIO;
        }
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    header = columnHeaderOf(text);
    return 0;
}

bool resolveColumns(const ColumnRequest& request, const ColumnHeader& header, ColumnMap& map,
                    std::string& error, std::string& chosen) {
    map = ColumnMap{};
    chosen.clear();
    if (!request.any()) {
        return true;
    }
    map.active = true;
    if (header.carriageReturnEnds) {
        error = "the file's columns cannot be read: its lines end in CR alone (old Mac line "
                "ends); convert them to LF";
        return false;
    }
    if (header.semicolons) {
        error = "the file's columns cannot be read: its fields are separated by ';' (line 1), "
                "as spreadsheets write CSV with decimal commas; export it with ',' between "
                "fields and '.' as the decimal point";
        return false;
    }
    map.csv = header.csv;
    map.tabs = header.tabs;
    map.headerLine = header.line;
    if ((header.csv || header.tabs) && header.line == 1) {
        map.fieldCount = header.names.size();
    }
    if (!parseRate(request.rate, map.rate, error)) {
        return false;
    }
    const std::string list(trimmed(request.columns));
    if (lowered(list) == "auto") {
        if (!pickAutoColumns(header, map, error)) {
            return false;
        }
        chosen = describeColumns(map, header);
    } else if (list.empty()) {
        // Line or time columns alone: the record is the file's first seven columns.
        for (std::size_t v = 0; v < recordValueCount; ++v) {
            map.valueField[v] = static_cast<int>(v);
        }
    } else {
        std::vector<std::string_view> entries;
        std::string_view rest = list;
        for (;;) {
            const std::size_t comma = rest.find(',');
            entries.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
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
            if (!resolveEntry(entries[v], what, header, v >= 4, map.valueField[v], error)) {
                return false;
            }
        }
        if (!distinctValueColumns(entries, map, header, error)) {
            return false;
        }
    }
    if (map.hasPosition() !=
        (map.valueField[5] != ColumnMap::noField || map.valueField[6] != ColumnMap::noField)) {
        error = "--columns: give both longitude and latitude, or '-' for both";
        return false;
    }
    const struct {
        const std::string& text;
        const char* what;
        int* field;
    } extras[] = {{request.lineColumn, "--line-column", &map.lineField},
                  {request.timeColumn, "--time-column", &map.timeField}};
    for (const auto& e : extras) {
        if (!trimmed(e.text).empty() &&
            !resolveEntry(e.text, e.what, header, false, *e.field, error)) {
            return false;
        }
    }
    if (map.lineField != ColumnMap::noField && map.lineField == map.timeField) {
        error = "--line-column '" + shown(trimmed(request.lineColumn)) + "' and --time-column '" +
                shown(trimmed(request.timeColumn)) + "' are the same column (" +
                std::to_string(map.lineField + 1) + "); give each its own";
        return false;
    }
    return true;
}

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
        if (index < header.names.size()) {
            out += shown(header.names[index]) + " ";
        }
        out += "(column " + std::to_string(f + 1) + ")";
    }
    return out;
}

} // namespace ventrix
