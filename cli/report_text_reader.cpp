#include "cli/report_text_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

namespace ventrix {

namespace {

// Splits text into lines, each without its LF and a CR before it.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The blank-separated numbers of a line; false when a word is not a whole finite number.
bool lineNumbers(std::string_view line, std::vector<double>& numbers) {
    numbers.clear();
    std::istringstream words{std::string(line)};
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(word.c_str(), &end);
        if (end != word.c_str() + word.size() || !std::isfinite(v)) {
            return false;
        }
        numbers.push_back(v);
    }
    return true;
}

// A term of the correction formula: its name there, its place among the block's values and
// the words for a message.
struct FormulaTerm {
    const char* name;
    std::size_t place;
    const char* words;
};

// clang-format off
const FormulaTerm hardTerms[] = {{"@x", 1, "hard term x"}, {"@y", 2, "hard term y"}, {"@z", 3, "hard term z"}};
const FormulaTerm softTerms[] = {
    {"@x*@x", 4, "soft term x*x"}, {"@x*@y", 5, "soft term x*y"}, {"@y*@y", 6, "soft term y*y"},
    {"@z*@x", 7, "soft term z*x"}, {"@z*@y", 8, "soft term z*y"}, {"@z*@z", 9, "soft term z*z"}};
const FormulaTerm dynamicTerms[] = {
    {"@dx*@y", 11, "dynamic term dx*y"}, {"@dx*@z", 12, "dynamic term dx*z"},
    {"@dy*@x", 13, "dynamic term dy*x"}, {"@dy*@y", 14, "dynamic term dy*y"},
    {"@dy*@z", 15, "dynamic term dy*z"}, {"@dz*@x", 16, "dynamic term dz*x"},
    {"@dz*@y", 17, "dynamic term dz*y"}, {"@dz*@z", 18, "dynamic term dz*z"}};
// clang-format on

// The statement of the formula that starts with `head` (such as "  @hard="), last found in
// lines [from, to): its text up to the ';' that ends it, across the lines it continues on,
// blanks removed, with the line number of each character kept. Survey-line names in the report
// are indented further, so they never match.
bool formulaStatement(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
                      std::string_view head, std::string& body,
                      std::vector<std::size_t>& lineOfChar) {
    std::size_t start = to;
    for (std::size_t i = from; i < to; ++i) {
        if (lines[i].rfind(head, 0) == 0) {
            start = i;
        }
    }
    if (start == to) {
        return false;
    }
    body.clear();
    lineOfChar.clear();
    for (std::size_t i = start; i < to; ++i) {
        const std::string_view line = i == start ? lines[i].substr(head.size()) : lines[i];
        for (const char c : line) {
            if (c == ';') {
                return true;
            }
            if (c != ' ' && c != '\t') {
                body += c;
                lineOfChar.push_back(i + 1);
            }
        }
    }
    return false;
}

// Decimals written after the point of a number's text.
int decimalsOf(std::string_view number) {
    const std::size_t point = number.find('.');
    if (point == std::string_view::npos) {
        return 0;
    }
    std::size_t end = point + 1;
    while (end < number.size() && number[end] >= '0' && number[end] <= '9') {
        ++end;
    }
    return static_cast<int>(end - point - 1);
}

// Checks one statement's terms against the block: every term once, each within a unit of the
// formula's last decimal of the block's value (both are roundings of the same coefficient,
// the formula's to fewer decimals).
bool statementAgrees(const std::string& body, const std::vector<std::size_t>& lineOfChar,
                     const FormulaTerm* terms, std::size_t count, const std::vector<double>& values,
                     std::string& error) {
    std::vector<bool> seen(count, false);
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::string where =
            "line " + std::to_string(lineOfChar.empty()
                                         ? 0
                                         : lineOfChar[std::min(start, lineOfChar.size() - 1)]);
        // A term ends at a '+' that starts the next term's name.
        std::size_t end = body.find("+@", start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string term = body.substr(start, end - start);
        start = end + 1;
        const std::size_t star = term.rfind('*');
        const std::string name = star == std::string::npos ? term : term.substr(0, star);
        std::size_t k = 0;
        while (k < count && name != terms[k].name) {
            ++k;
        }
        if (star == std::string::npos || k == count || seen[k]) {
            error = "not a report: " + where + " of the correction formula holds '" +
                    term.substr(0, 40) + "', not a term of the block";
            return false;
        }
        seen[k] = true;
        const std::string number = term.substr(star + 1);
        char* stop = nullptr;
        const double formulaValue = std::strtod(number.c_str(), &stop);
        if (number.empty() || stop != number.c_str() + number.size() ||
            !std::isfinite(formulaValue)) {
            error = "not a report: " + where + " of the correction formula gives the " +
                    terms[k].words + " as '" + number.substr(0, 40) + "', not a number";
            return false;
        }
        const double blockValue = values[terms[k].place];
        const double unit = std::pow(10.0, -decimalsOf(number));
        if (!(std::fabs(formulaValue - blockValue) <=
              unit * (1 + 1e-9) + 1e-12 * std::fabs(blockValue))) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the coefficient block and the correction formula disagree on the %s: "
                          "%.9g in the block, %s in the formula (%s)",
                          terms[k].words, blockValue, number.substr(0, 40).c_str(), where.c_str());
            error = text;
            return false;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (!seen[k]) {
            error = "not a report: the correction formula has no " + std::string(terms[k].words);
            return false;
        }
    }
    return true;
}

// The hard, soft and dynamic statements between `from` and the magCr line must say what the
// block says: a report edited in one place and not the other is refused.
bool formulaAgrees(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
                   const std::vector<double>& values, std::string& error) {
    const struct {
        const char* head;
        const FormulaTerm* terms;
        std::size_t count;
    } statements[] = {{"  @hard=", hardTerms, std::size(hardTerms)},
                      {"  @soft=", softTerms, std::size(softTerms)},
                      {"  @dinamic=", dynamicTerms, std::size(dynamicTerms)}};
    for (const auto& s : statements) {
        std::string body;
        std::vector<std::size_t> lineOfChar;
        if (!formulaStatement(lines, from, to, s.head, body, lineOfChar)) {
            error = std::string("not a report: no correction formula statement '") + (s.head + 2) +
                    " ... ;' before the magCr line";
            return false;
        }
        if (!statementAgrees(body, lineOfChar, s.terms, s.count, values, error)) {
            return false;
        }
    }
    return true;
}

// Reads the coefficient block that opens the report into `values` (v, 3 hard, the x*x place, 5
// soft, the dx*x place, 8 dynamic); `index` ends at the line after it. False with `error`.
bool readBlock(const std::vector<std::string_view>& lines, std::vector<double>& values,
               std::size_t& index, std::string& error) {
    // What each line of the coefficient block holds: the count of numbers (-1 an empty line)
    // and, for the message, what they are.
    // clang-format off
    const struct { int count; const char* what; } block[] = {
        {1, "the normalising field (nT)"},
        {3, "the hard terms x, y, z"},
        {-1, "an empty line after the hard terms"},
        {1, "the soft x*x place, 0"},
        {2, "the soft terms x*y, y*y"},
        {3, "the soft terms z*x, z*y, z*z"},
        {-1, "an empty line after the soft terms"},
        {3, "the dynamic terms dx*x (0), dx*y, dx*z"},
        {3, "the dynamic terms dy*x, dy*y, dy*z"},
        {3, "the dynamic terms dz*x, dz*y, dz*z"},
        {-1, "an empty line after the dynamic terms"},
    };
    // clang-format on
    std::vector<double> numbers;
    for (const auto& expected : block) {
        const std::string where =
            "line " + std::to_string(index + 1) + " should hold " + expected.what;
        if (index >= lines.size()) {
            error = "not a report: the text ends before line " + std::to_string(index + 1) + " (" +
                    expected.what + ")";
            return false;
        }
        const std::string_view line = lines[index++];
        if (!lineNumbers(line, numbers)) {
            error = "not a report: " + where + ", not '" + std::string(line) + "'";
            return false;
        }
        const bool empty = line.find_first_not_of(" \t") == std::string_view::npos;
        if (expected.count < 0 ? !empty
                               : numbers.size() != static_cast<std::size_t>(expected.count)) {
            error = "not a report: " + where + ", not '" + std::string(line) + "'";
            return false;
        }
        values.insert(values.end(), numbers.begin(), numbers.end());
    }
    return true;
}

// Finds the correction formula that closes the report, from line `index` on, and checks that it
// divides by `normalisingField`. False with `error`.
bool findFormula(const std::vector<std::string_view>& lines, std::size_t index,
                 double normalisingField, std::size_t& formulaLine, std::string& error) {
    std::vector<double> numbers;
    static constexpr char formula[] = "  magCr= mag-@hard-(@soft+@dinamic)*mag/";
    formulaLine = lines.size();
    for (std::size_t i = index; i < lines.size() && formulaLine == lines.size(); ++i) {
        if (lines[i].rfind(formula, 0) == 0) {
            formulaLine = i;
            std::string_view rest = lines[i].substr(std::strlen(formula));
            if (rest.empty() || rest.back() != ';' ||
                !lineNumbers(rest.substr(0, rest.size() - 1), numbers) || numbers.size() != 1 ||
                std::fabs(numbers[0] - normalisingField) > 0.0005 * (1 + 1e-9)) {
                error = "not a report: line " + std::to_string(i + 1) +
                        ", the correction formula, does not divide by the normalising field";
                return false;
            }
        }
    }
    if (formulaLine == lines.size()) {
        error = "not a report: no correction formula line 'magCr= ...'";
        return false;
    }
    return true;
}

} // namespace

bool parseReport(std::string_view text, CorrectionModel& model, std::string& error) {
    const std::vector<std::string_view> lines = splitLines(text);
    std::vector<double> values;
    std::size_t index = 0;
    if (!readBlock(lines, values, index, error)) {
        return false;
    }
    // values: v, 3 hard, the x*x place, 5 soft, the dx*x place, 8 dynamic.
    if (values[4] != 0.0 || values[10] != 0.0) {
        error = "not a report: the x*x and dx*x places must be 0";
        return false;
    }
    if (index >= lines.size() || lines[index].rfind("Input:", 0) != 0) {
        error = "not a report: line " + std::to_string(index + 1) + " should start with 'Input:'";
        return false;
    }
    // The correction formula closes the report and divides by the same field.
    std::size_t formulaLine = 0;
    if (!findFormula(lines, index, values[0], formulaLine, error)) {
        return false;
    }
    if (!formulaAgrees(lines, index, formulaLine, values, error)) {
        return false;
    }
    model.normalisingField = values[0];
    if (!usableField(model.normalisingField, error)) {
        return false;
    }
    const std::size_t from[16] = {1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18};
    for (std::size_t i = 0; i < 16; ++i) {
        model.coefficients[i] = values[from[i]];
    }
    return true;
}

} // namespace ventrix
