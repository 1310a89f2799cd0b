#include "cli/coefficient_file.h"

#include "frontend/messages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace ventrix {

namespace {

// The report's key of every coefficient, in term order.
// clang-format off
const struct { const char* group; const char* key; } coefficientKeys[16] = {
    {"hard", "x"}, {"hard", "y"}, {"hard", "z"},
    {"soft", "xy"}, {"soft", "yy"}, {"soft", "zx"}, {"soft", "zy"}, {"soft", "zz"},
    {"dynamic", "dxy"}, {"dynamic", "dxz"}, {"dynamic", "dyx"}, {"dynamic", "dyy"},
    {"dynamic", "dyz"}, {"dynamic", "dzx"}, {"dynamic", "dzy"}, {"dynamic", "dzz"}};
// clang-format on

// The field divides the soft and dynamic parts of every record: one far from the Earth's
// field multiplies them into nonsense (1e-300 nT gives values of 1e306).
bool usableField(double v, std::string& error) {
    if (!std::isfinite(v) || !(v > 0)) {
        error = "the normalising field must be a positive number of nT";
        return false;
    }
    if (v < earthFieldMinimum || v > earthFieldMaximum) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the normalising field %.6g nT lies outside the Earth's field, %.0f to "
                      "%.0f nT",
                      v, earthFieldMinimum, earthFieldMaximum);
        error = text;
        return false;
    }
    return true;
}

// A number of the JSON report at `where`.
bool jsonNumber(const nlohmann::json& value, const std::string& where, double& out,
                std::string& error) {
    if (value.is_null()) {
        error = where + " is null: the report was not valid";
        return false;
    }
    if (!value.is_number()) {
        error = where + " is not a number";
        return false;
    }
    out = value.get<double>();
    if (!std::isfinite(out)) {
        error = where + " is not finite";
        return false;
    }
    return true;
}

// The text between the first and the last single quote of `what`: the number the JSON
// parser names when one is out of range.
std::string quotedPart(const char* what) {
    const std::string_view text(what);
    const std::size_t open = text.find('\'');
    const std::size_t close = text.rfind('\'');
    if (open == std::string_view::npos || close <= open + 1 || close - open > 40) {
        return {};
    }
    return std::string(text.substr(open + 1, close - open - 1));
}

// Parses `text` into `j`; false with `error` in the program's own words.
bool parseJsonText(std::string_view text, nlohmann::json& j, std::string& error) {
    try {
        j = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        // The usual cause is a file copied or written only in part.
        error = e.byte >= text.size()
                    ? "not a report: the JSON ends before it is complete (" +
                          std::to_string(text.size()) + " bytes); the file may be cut short"
                    : "not a report: the JSON does not parse at byte " + std::to_string(e.byte) +
                          " of " + std::to_string(text.size()) + "; the file may be cut short";
    } catch (const nlohmann::json::out_of_range& e) {
        // Thrown for a number beyond the range of a double, such as 1e309.
        const std::string number = quotedPart(e.what());
        error = "not a report: a number of the JSON" +
                (number.empty() ? std::string() : " (" + number + ")") +
                " is out of the range of a double";
    } catch (const nlohmann::json::exception&) {
        error = "not a report: the JSON cannot be read";
    }
    return false;
}

// format.name and format.version say which program wrote the JSON and in which layout.
bool knownFormat(const nlohmann::json& j, std::string& error) {
    const auto format = j.find("format");
    if (format == j.end() || !format->is_object() || !format->contains("name") ||
        !format->contains("version")) {
        error = std::string("not a report: no format.name and format.version (a report of "
                            "'ventrix compute --json' has format.name '") +
                coefficientFormatName + "')";
        return false;
    }
    const nlohmann::json& name = (*format)["name"];
    if (!name.is_string() || name.get<std::string>() != coefficientFormatName) {
        error = std::string("not a report of this program: format.name is ") +
                (name.is_string() ? "'" + name.get<std::string>().substr(0, 60) + "'"
                                  : std::string("not a text")) +
                ", not '" + coefficientFormatName + "'";
        return false;
    }
    const nlohmann::json& version = (*format)["version"];
    if (!version.is_number_integer() ||
        version.get<std::int64_t>() < oldestCoefficientFormatVersion ||
        version.get<std::int64_t>() > coefficientFormatVersion) {
        error = "format.version " +
                (version.is_number() ? version.dump() : std::string("(not a number)")) +
                " is not one this program reads (it reads versions " +
                std::to_string(oldestCoefficientFormatVersion) + " to " +
                std::to_string(coefficientFormatVersion) + ")";
        return false;
    }
    return true;
}

bool parseJson(std::string_view text, CorrectionModel& model, std::string& error) {
    nlohmann::json j;
    if (!parseJsonText(text, j, error)) {
        return false;
    }
    if (!j.is_object()) {
        error = "not a report: the JSON is not an object";
        return false;
    }
    if (!knownFormat(j, error)) {
        return false;
    }
    if (const auto valid = j.find("valid"); valid != j.end() && *valid == false) {
        error = "the report is not valid";
        // Only a text is quoted: anything else may be nested without bound.
        if (const auto w = j.find("warnings");
            w != j.end() && w->is_array() && !w->empty() && w->front().is_string()) {
            error += " (" +
                     w->front().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     ")";
        }
        return false;
    }
    if (!j.contains("normalisingField")) {
        error = "not a report: no normalisingField";
        return false;
    }
    if (!jsonNumber(j["normalisingField"], "normalisingField", model.normalisingField, error) ||
        !usableField(model.normalisingField, error)) {
        return false;
    }
    const auto coefficients = j.find("coefficients");
    if (coefficients == j.end() || !coefficients->is_object()) {
        error = "not a report: no coefficients object";
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& k = coefficientKeys[i];
        const std::string where = std::string("coefficients.") + k.group + "." + k.key;
        const auto group = coefficients->find(k.group);
        if (group == coefficients->end() || !group->is_object() || !group->contains(k.key)) {
            error = "not a report: no " + where;
            return false;
        }
        if (!jsonNumber((*group)[k.key], where, model.coefficients[i], error)) {
            return false;
        }
    }
    // The model has no x*x and no dx*x term; a report prints them as 0.
    for (const auto& [group, key] : {std::pair{"soft", "xx"}, std::pair{"dynamic", "dxx"}}) {
        const auto& g = (*coefficients)[group];
        if (g.contains(key) && !(g[key].is_number() && g[key].get<double>() == 0.0)) {
            error = std::string("coefficients.") + group + "." + key +
                    " must be 0: the model has no such term";
            return false;
        }
    }
    return true;
}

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

bool parseReport(std::string_view text, CorrectionModel& model, std::string& error) {
    const std::vector<std::string_view> lines = splitLines(text);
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
    std::vector<double> values;
    std::vector<double> numbers;
    std::size_t index = 0;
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
    static constexpr char formula[] = "  magCr= mag-@hard-(@soft+@dinamic)*mag/";
    std::size_t formulaLine = lines.size();
    for (std::size_t i = index; i < lines.size() && formulaLine == lines.size(); ++i) {
        if (lines[i].rfind(formula, 0) == 0) {
            formulaLine = i;
            std::string_view rest = lines[i].substr(std::strlen(formula));
            if (rest.empty() || rest.back() != ';' ||
                !lineNumbers(rest.substr(0, rest.size() - 1), numbers) || numbers.size() != 1 ||
                std::fabs(numbers[0] - values[0]) > 0.0005 * (1 + 1e-9)) {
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

} // namespace

bool parseCoefficientText(std::string_view text, CorrectionModel& model, std::string& error) {
    // Nothing a file holds may end the program: whatever escapes the checks is a refusal.
    try {
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
            return parseJson(text, model, error);
        }
        return parseReport(text, model, error);
    } catch (const std::exception&) {
        error = "not a report: its content cannot be read as one";
        return false;
    }
}

bool readCoefficientFile(const std::string& path, CorrectionModel& model, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read coefficients file '" + path + "': " + std::strerror(errno);
        return false;
    }
    const std::string limitText = std::to_string(coefficientFileLimit / 1024 / 1024) + " MB";
    // A regular file's size is known before a byte is read; anything else (a pipe, a device)
    // is read no further than the limit.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) > coefficientFileLimit) {
        error = "coefficients file '" + path + "' is " + std::to_string(status.st_size) +
                " bytes; a report is at most " + limitText + ": not read";
        return false;
    }
    std::string text(coefficientFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        error = "cannot read coefficients file '" + path + "'";
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > coefficientFileLimit) {
        error = "coefficients file '" + path + "' holds more than " + limitText +
                "; a report is smaller: not read to its end";
        return false;
    }
    if (!parseCoefficientText(text, model, error)) {
        error = "coefficients file '" + path + "': " + error;
        return false;
    }
    return true;
}

} // namespace ventrix
