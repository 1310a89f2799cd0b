#include "input/column_header.h"

#include "input/column_text.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace ventrix {

using columntext::blankSeparatedWords;
using columntext::lowered;
using columntext::trimmed;

namespace {

// Enough to pass the comment lines of any export and reach its first data line.
constexpr std::size_t headerSearchBytes = 4 << 20;
constexpr std::size_t headerSearchLines = 10000;

// A names line holds many channels; "//Flight 12" or "//Date 2024/03/15" hold two words.
constexpr std::size_t fewestNamesOfAHeader = 3;

// A line that starts like a record: a number, or a missing value, as its first field.
bool looksLikeData(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (t.empty() || isRuleLine(t)) {
        return false;
    }
    const char c = t[0];
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == '*';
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

// The names of a comment's text: its words, a unit standing alone joined to the name before.
std::vector<std::string> commentNames(std::string_view body) {
    std::vector<std::string> names;
    for (std::string& word : blankSeparatedWords(body)) {
        const bool unit = word.size() >= 2 && (word.front() == '(' || word.front() == '[') &&
                          (word.back() == ')' || word.back() == ']');
        if (unit && !names.empty()) {
            names.back() += " " + word;
        } else {
            names.push_back(std::move(word));
        }
    }
    return names;
}

struct NamesLine {
    std::vector<std::string> names;
    std::int64_t line = 0;
};

// The comment line that names the columns (see ColumnHeader), or none.
const NamesLine* chooseNames(const std::vector<NamesLine>& comments, std::size_t dataFields) {
    const auto last = [&](auto wanted) -> const NamesLine* {
        const auto found = std::find_if(comments.rbegin(), comments.rend(), wanted);
        return found == comments.rend() ? nullptr : &*found;
    };
    if (const NamesLine* exact = last(
            [&](const NamesLine& c) { return dataFields > 0 && c.names.size() == dataFields; })) {
        return exact;
    }
    if (const NamesLine* many =
            last([](const NamesLine& c) { return c.names.size() >= fewestNamesOfAHeader; })) {
        return many;
    }
    return comments.empty() ? nullptr : &comments.back();
}

// A first line that separates its fields by ';': its names (or, when it is data, its count),
// and whether the numbers of the first data line have decimal commas.
void readSemicolonHeader(std::string_view first, std::string_view rest, ColumnHeader& header) {
    header.csv = true;
    header.semicolons = true;
    std::string_view data = first;
    if (looksLikeData(first)) {
        header.dataFields = splitCsvFields(first, ';').size();
    } else {
        header.names = splitCsvFields(first, ';');
        header.line = 1;
        data = {};
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (looksLikeData(line)) {
                data = line;
                break;
            }
        }
    }
    header.decimalComma = holdsUnquoted(data, ',');
}

} // namespace

bool isRuleLine(std::string_view line) {
    std::size_t strokes = 0;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '/')) {
        ++i;
    }
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '=' || c == '-' || c == '_' || c == '~') {
            ++strokes;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != ',' && c != ';' && c != '|') {
            return false;
        }
    }
    return strokes >= 2;
}

bool isTieHeader(std::string_view line) {
    const std::string_view t = trimmed(line);
    return t.size() > 4 && lowered(t.substr(0, 3)) == "tie" && (t[3] == ' ' || t[3] == '\t');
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
    std::vector<NamesLine> comments;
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
            readSemicolonHeader(line, text.substr(std::min(start, text.size())), header);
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
            // "//Flight 12", "// MAG FLUX_X ...": every leading '/' is the comment's mark.
            const std::string_view body = t.substr(std::min(t.find_first_not_of('/'), t.size()));
            if (!isRuleLine(body)) {
                std::vector<std::string> names = commentNames(body);
                if (!names.empty()) {
                    comments.push_back({std::move(names), lineNumber});
                }
            }
            continue;
        }
        if (looksLikeData(line)) {
            header.dataFields = blankSeparatedWords(line).size();
            break;
        }
    }
    if (const NamesLine* names = chooseNames(comments, header.dataFields)) {
        header.names = names->names;
        header.line = names->line;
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

} // namespace ventrix
