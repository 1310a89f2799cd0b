#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

// The names of a file's columns, as exports write them: the fields of the first line when it
// holds a comma (CSV), a ';' (a spreadsheet's CSV with decimal commas) or a tab and is no
// comment; otherwise the words of a comment line ('/', '//', '/ ...') before the first data
// line: the last one with as many names as the first data line has fields, else the last one
// of more than two names, else the last one. Rules ('/ ====', '-----') and empty comments name
// nothing; a unit in brackets or parentheses standing alone ("FLUX_X (nT)") stays with the name
// before it. A UTF-8 byte order mark before the first line is no part of it.
struct ColumnHeader {
    bool csv = false;
    bool tabs = false; // the first line's names are separated by tabs
    // Fields separated by ';' (line 1), as spreadsheets write CSV where the decimal mark is a
    // comma; csv is set as well.
    bool semicolons = false;
    // The first data line of a ';'-separated file writes its numbers with decimal commas.
    bool decimalComma = false;
    // What makes the file unreadable through columns, found before any name is resolved:
    // lines ended by CR alone.
    bool carriageReturnEnds = false;
    std::vector<std::string> names;
    std::int64_t line = 0;      // 1-based physical line of the names, 0 when none were found
    std::size_t dataFields = 0; // fields of the first data line, 0 when none was found
};

// Reads the header of the survey at `path`, looking at no more than its first lines. Returns
// 0, or the errno value when the file cannot be read.
int readColumnHeader(const std::string& path, ColumnHeader& header);
// The same for text already read (the start of a file).
ColumnHeader columnHeaderOf(std::string_view text);

// Splits one CSV line into its fields: commas (or `separator`) separate, a field in double
// quotes may hold separators and doubled quotes, blanks around a field are dropped.
std::vector<std::string> splitCsvFields(std::string_view line, char separator = ',');

// A line drawn under or between names: only '=', '-', '_', '~' (two or more of them), blanks
// and separators, after any leading '/'. Never a record.
bool isRuleLine(std::string_view line);

// A tie line's header, "Tie 9010": the word Tie (any case) and a blank first on the line.
bool isTieHeader(std::string_view line);

} // namespace ventrix
