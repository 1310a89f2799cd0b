#include "quality/survey_writer.h"

#include "input/column_map.h"
#include "quality/apply_survey.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ventrix {

namespace {

// The decimals a reading is written with in the file: the digits after its point; exactDecimals
// for a number with an exponent, a hexadecimal or a word (nan, inf), or more digits than
// maxWrittenDecimals.
int writtenDecimals(std::string_view field, char mark = '.') {
    const std::size_t point = field.find(mark);
    if (field.find_first_of("eExXnNiI") != std::string_view::npos) {
        return exactDecimals;
    }
    if (point == std::string_view::npos) {
        return 0;
    }
    std::size_t digits = 0;
    while (point + 1 + digits < field.size() &&
           std::isdigit(static_cast<unsigned char>(field[point + 1 + digits]))) {
        ++digits;
    }
    return digits > maxWrittenDecimals ? exactDecimals : static_cast<int>(digits);
}

// Field `index` (from 0) of `line`: separated by `separator`, or by runs of blanks and tabs
// when it is a blank. Empty when the line has fewer fields.
std::string_view fieldAt(std::string_view line, int index, char separator) {
    constexpr std::string_view blanks = " \t\v\f\r";
    std::size_t begin = 0;
    for (int i = 0;; ++i) {
        if (separator == ' ') {
            begin = line.find_first_not_of(blanks, begin);
            if (begin == std::string_view::npos) {
                return {};
            }
        }
        const std::size_t end =
            separator == ' ' ? line.find_first_of(blanks, begin) : line.find(separator, begin);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (i == index) {
            return line.substr(begin, stop - begin);
        }
        if (end == std::string_view::npos) {
            return {};
        }
        begin = end + 1;
    }
}

} // namespace

void appendNumber(std::string& text, double value, int decimals, bool decimalComma) {
    char digits[400];
    const auto result = decimals < 0 ? std::to_chars(digits, digits + sizeof digits, value)
                                     : std::to_chars(digits, digits + sizeof digits, value,
                                                     std::chars_format::fixed, decimals);
    char* first = digits;
    if (decimals >= 0 && digits[0] == '-' &&
        std::all_of(digits + 1, result.ptr, [](char c) { return c == '0' || c == '.'; })) {
        ++first;
    }
    std::replace(first, decimalComma ? result.ptr : first, '.', ',');
    text.append(first, result.ptr);
}

int SurveyWriter::decimalsOf(std::string_view body) const {
    if (m_decimals != asInputDecimals) {
        return m_decimals;
    }
    if (m_mapped == nullptr) {
        return writtenDecimals(fieldAt(body, 0, ' '));
    }
    const ColumnMap& map = m_mapped->map();
    const int field = map.valueField[0];
    const char separator = map.csv ? map.separator() : map.tabs ? '\t' : ' ';
    const char mark = map.decimalComma ? ',' : '.';
    // A field in quotes may hold the separator: such a line is split in full.
    if (separator != ' ' && body.find('"') != std::string_view::npos) {
        const std::vector<std::string> fields = splitCsvFields(body, separator);
        return static_cast<std::size_t>(field) < fields.size()
                   ? writtenDecimals(fields[static_cast<std::size_t>(field)], mark)
                   : exactDecimals;
    }
    return writtenDecimals(fieldAt(body, field, separator), mark);
}

} // namespace ventrix
