/*
 * Turns a saved report into a correction model, and separately reads the standard errors of its
 * terms. The file reader limits the size and hands the bytes to the text parser, which chooses
 * between JSON and the text report by the first character that is not blank. The JSON path checks
 * syntax, format, validity, normalising field and coefficients in that order, and the first
 * failure ends it with a reason in `error`. The model is filled along the way, so its content
 * counts only when the result is true. One key table gives the term order for both coefficients
 * and standard errors.
 */
#include "cli/coefficient_file.h"

#include "cli/report_text_reader.h"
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
#include <limits>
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

// A number of the JSON report at `where`.
bool jsonNumber(const nlohmann::json& value, const std::string& where, double& out,
                std::string& error) {
    // Null is tested before the general type check, which would refuse it as well, but with a
    // message that hides the cause.
    if (value.is_null()) {
        error = where + " is null: the report was not valid";
        return false;
    }
    if (!value.is_number()) {
        error = where + " is not a number";
        return false;
    }
    // The value is stored before it is checked, so `out` may have changed even when the result is
    // false.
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
    // A lone quote makes open equal to close and is refused here, as is an empty pair. For '1e309'
    // in quotes at the start, open is 0 and close is 6, which returns the five characters between
    // them. Long quotations are dropped to keep the message short.
    if (open == std::string_view::npos || close <= open + 1 || close - open > 40) {
        return {};
    }
    return std::string(text.substr(open + 1, close - open - 1));
}

// Parses `text` into `j`; false with `error` in the program's own words.
bool parseJsonText(std::string_view text, nlohmann::json& j, std::string& error) {
    try {
        // A parse error at or past the last byte means that the parser ran out of text, which is
        // reported as an incomplete file; an earlier position is reported as a syntax error at
        // that byte.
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
        // Takes the remaining exception types of the library. It has to stay the last handler,
        // since the two above derive from the same base class.
        error = "not a report: the JSON cannot be read";
    }
    return false;
}

// format.name and format.version say which program wrote the JSON and in which layout.
bool knownFormat(const nlohmann::json& j, std::string& error) {
    const auto format = j.find("format");
    // Both keys are proved present here because the lookups below go through a const object, where
    // operator[] must not be given a missing key.
    if (format == j.end() || !format->is_object() || !format->contains("name") ||
        !format->contains("version")) {
        error = std::string("not a report: no format.name and format.version (a report of "
                            "'ventrix compute --json' has format.name '") +
                coefficientFormatName + "')";
        return false;
    }
    const nlohmann::json& name = (*format)["name"];
    if (!name.is_string() || name.get<std::string>() != coefficientFormatName) {
        // At most 60 bytes of a foreign name are quoted, so a huge one cannot flood the message.
        error = std::string("not a report of this program: format.name is ") +
                (name.is_string() ? "'" + name.get<std::string>().substr(0, 60) + "'"
                                  : std::string("not a text")) +
                ", not '" + coefficientFormatName + "'";
        return false;
    }
    const nlohmann::json& version = (*format)["version"];
    // The version must be stored as an integer: 3 passes, while 3.0 and "3" are refused. The type
    // test comes first so that get is not called on a text, and both ends of the range are
    // accepted.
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

// The format is checked before the content, so a report of another version is refused for its
// version and not for some key it lacks. The valid flag comes before the numbers for the same
// reason: its message tells more than a complaint about a null.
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
    // Only an explicit false refuses the report; one without the key goes on to the other checks.
    if (const auto valid = j.find("valid"); valid != j.end() && *valid == false) {
        error = "the report is not valid";
        // Only a text is quoted: anything else may be nested without bound.
        if (const auto w = j.find("warnings");
            w != j.end() && w->is_array() && !w->empty() && w->front().is_string()) {
            // Dumping the text adds quotes and escapes control characters, which keeps the message
            // on one line. The replace mode substitutes bytes that are not valid UTF-8 instead of
            // throwing.
            error += " (" +
                     w->front().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     ")";
        }
        return false;
    }
    // Since `j` is not const, operator[] would insert a null for a missing key, and the refusal
    // would then wrongly speak of a null value.
    if (!j.contains("normalisingField")) {
        error = "not a report: no normalisingField";
        return false;
    }
    // The order matters: usableField judges the number that jsonNumber has just stored.
    if (!jsonNumber(j["normalisingField"], "normalisingField", model.normalisingField, error) ||
        !usableField(model.normalisingField, error)) {
        return false;
    }
    const auto coefficients = j.find("coefficients");
    if (coefficients == j.end() || !coefficients->is_object()) {
        error = "not a report: no coefficients object";
        return false;
    }
    // The index serves the key table and the model alike, so entry 3, soft.xy, fills
    // coefficients[3]. Reordering the table would silently swap terms. No term has a default: one
    // missing key refuses the whole report.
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
        // The loop above has shown that both groups exist as objects. A missing xx or dxx is
        // accepted, as is 0 or 0.0; 0.1, null or a text is refused, because dropping a real term
        // would change the correction.
        const auto& g = (*coefficients)[group];
        if (g.contains(key) && !(g[key].is_number() && g[key].get<double>() == 0.0)) {
            error = std::string("coefficients.") + group + "." + key +
                    " must be 0: the model has no such term";
            return false;
        }
    }
    return true;
}

} // namespace

// Both limits of the Earth's field are themselves accepted. Not-a-number is caught by the first
// test; it would pass the range test, where its comparisons are false.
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

// An opening '[' also counts as JSON, so an array is refused as JSON that is not an object instead
// of being searched for report lines. Empty or blank text goes to the text report's parser.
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
    // A failed stat is no refusal in itself: the early size check is skipped and the limited read
    // below still applies. The file type is tested first because st_size is a byte count to rely
    // on for regular files only.
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) > coefficientFileLimit) {
        error = "coefficients file '" + path + "' is " + std::to_string(status.st_size) +
                " bytes; a report is at most " + limitText + ": not read";
        return false;
    }
    // The one extra byte tells a file at the limit from a longer one: 1048576 bytes are accepted,
    // while a filled buffer of 1048577 proves that there is more.
    std::string text(coefficientFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only the bad bit means a read error.
    if (in.bad()) {
        error = "cannot read coefficients file '" + path + "'";
        return false;
    }
    // Cuts off the unused zero bytes, which would otherwise be parsed as part of the report.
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

// Each failure returns the array as filled so far, which starts as not-a-number throughout. Unlike
// the coefficients, the terms are independent: a missing one is skipped and the rest are still
// read.
Coefficients readStandardErrors(const std::string& path) {
    Coefficients errors;
    errors.fill(std::numeric_limits<double>::quiet_NaN());
    std::ifstream in(path, std::ios::binary);
    std::string text(coefficientFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that did not open gives a count of 0, so the text becomes empty, does not parse, and
    // ends in the early return below.
    text.resize(static_cast<std::size_t>(in.gcount()));
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text, nullptr, false);
    } catch (const nlohmann::json::exception&) {
        return errors;
    }
    // The size is tested as well as the type, because a text cut at the buffer's end could still
    // parse, for instance when only blanks follow the object.
    if (text.size() > coefficientFileLimit || !j.is_object()) {
        return errors;
    }
    const auto given = j.find("standardErrors");
    if (given == j.end() || !given->is_object()) {
        return errors;
    }
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const auto group = given->find(coefficientKeys[i].group);
        if (group == given->end() || !group->is_object()) {
            continue;
        }
        const auto value = group->find(coefficientKeys[i].key);
        // A negative number cannot be a standard error and is left as not-a-number; 0 is accepted.
        if (value != group->end() && value->is_number() && value->get<double>() >= 0) {
            errors[i] = value->get<double>();
        }
    }
    return errors;
}

} // namespace ventrix
