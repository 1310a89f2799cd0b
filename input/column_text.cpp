/*
 * Stateless helpers that normalise, trim, split and shorten names and lines of text. trimmed and
 * stemOf return views into the caller's text, which must outlive the result; the others return
 * strings of their own. Case is changed for ASCII letters alone, so the result does not depend on
 * the locale.
 */
#include "input/column_text.h"

#include "input/column_map.h"

namespace ventrix::columntext {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string folded(std::string_view text) {
    std::string out;
    for (const char c : lowered(text)) {
        // Bytes outside ASCII are dropped too, so a name without ASCII letters or digits folds to
        // an empty string.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Blank text must leave here: substr throws when it starts at npos.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view stemOf(std::string_view name) {
    const std::string_view t = trimmed(name);
    if (t.size() < 2 || (t.back() != ']' && t.back() != ')')) {
        return t;
    }
    const char open = t.back() == ']' ? '[' : '(';
    // The last opening bracket counts, so "B (x) [nT]" loses one unit and gives "B (x)".
    const std::size_t at = t.rfind(open);
    if (at == std::string_view::npos || at == 0) {
        return t;
    }
    const std::string_view stem = trimmed(t.substr(0, at));
    return stem.empty() ? t : stem;
}

std::string shown(std::string_view name) {
    std::size_t length = name.size();
    const bool cut = length > shownNameBytes;
    if (cut) {
        length = shownNameBytes;
        // Backs off while the first byte left out continues a character: with a two-byte character
        // at 39 and 40, length drops to 39.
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

} // namespace ventrix::columntext
