#include "cli/coefficient_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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

bool usableField(double v, std::string& error) {
    if (!std::isfinite(v) || !(v > 0)) {
        error = "the normalising field must be a positive number of nT";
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

bool parseJson(std::string_view text, CorrectionModel& model, std::string& error) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        error = std::string("not a report: the JSON does not parse (") + e.what() + ")";
        return false;
    }
    if (!j.is_object()) {
        error = "not a report: the JSON is not an object";
        return false;
    }
    if (const auto valid = j.find("valid"); valid != j.end() && *valid == false) {
        error = "the report is not valid";
        if (const auto w = j.find("warnings"); w != j.end() && w->is_array() && !w->empty()) {
            error += " (" + w->front().dump() + ")";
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
    bool formulaFound = false;
    for (std::size_t i = index; i < lines.size() && !formulaFound; ++i) {
        if (lines[i].rfind(formula, 0) == 0) {
            formulaFound = true;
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
    if (!formulaFound) {
        error = "not a report: no correction formula line 'magCr= ...'";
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
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
        return parseJson(text, model, error);
    }
    return parseReport(text, model, error);
}

bool readCoefficientFile(const std::string& path, CorrectionModel& model, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read coefficients file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read coefficients file '" + path + "'";
        return false;
    }
    if (!parseCoefficientText(text.str(), model, error)) {
        error = "coefficients file '" + path + "': " + error;
        return false;
    }
    return true;
}

} // namespace ventrix
