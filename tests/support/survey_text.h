#pragma once

#include <sstream>
#include <string>
#include <vector>

// Taking a survey record apart and putting it back, for tests that change one of its values.
namespace ventrix::testing {

// The blank-separated fields of a record.
inline std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) {
        out.push_back(f);
    }
    return out;
}

// The fields joined by single blanks.
inline std::string joined(const std::vector<std::string>& f) {
    std::string out;
    for (const std::string& v : f) {
        out += (out.empty() ? "" : " ") + v;
    }
    return out;
}

} // namespace ventrix::testing
