#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

// The values of a record in their order: total field, fluxgate X, Y, Z, altitude, longitude,
// latitude.
constexpr std::size_t recordValueCount = 7;

// Which fields of a multi-column survey file hold the record's values. Field indices are
// 0-based; noField marks a value the file does not have (it reads as 0).
struct ColumnMap {
    static constexpr int noField = -1;
    bool active = false; // false: the file is read as seven columns
    std::array<int, recordValueCount> valueField{noField, noField, noField, noField,
                                                 noField, noField, noField};
    int lineField = noField; // a change of its text starts a survey line
    int timeField = noField; // seconds, or hh:mm:ss
    double rate = 10;        // records per second, for the time steps
    bool csv = false;        // fields separated by commas (else blanks and tabs)
    bool tabs = false;       // fields separated by single tabs, an empty field between two
    // Fields every line of a CSV or tab-separated file must have (its first line's names), 0
    // when any count will do: a line with more or fewer has a shifted or lost value.
    std::size_t fieldCount = 0;
    // The file's line that names the columns (1-based physical line), 0 when none.
    std::int64_t headerLine = 0;

    // The highest field a data record must have.
    int lastField() const;
    bool hasAltitude() const { return valueField[4] != noField; }
    bool hasPosition() const { return valueField[5] != noField && valueField[6] != noField; }
};

// What the user asked for, as given: "--columns", "--line-column", "--time-column", "--rate".
struct ColumnRequest {
    std::string columns; // seven entries, or "auto"; empty: seven-column file
    std::string lineColumn;
    std::string timeColumn;
    std::string rate; // empty: 10
    bool any() const { return !columns.empty() || !lineColumn.empty() || !timeColumn.empty(); }
};

// The names of a file's columns: the words of the last comment line ('/') before the first
// data line, or the fields of the first line when it holds a comma (CSV) or a tab and is no
// comment. A UTF-8 byte order mark before the first line is no part of it.
struct ColumnHeader {
    bool csv = false;
    bool tabs = false; // the first line's names are separated by tabs
    // What makes the file unreadable through columns, found before any name is resolved:
    // fields separated by ';' (line 1), or lines ended by CR alone.
    bool semicolons = false;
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

// Resolves `request` against the file's header into `map`. False with `error` in words (what
// was wrong, the file's nearest names; a name longer than shownNameBytes cut with "...") when
// an entry cannot be used, when two values name the same column, or when the file's
// separators or line ends cannot be read. `chosen` receives the
// mapping "--columns auto" picked, in words, and is empty otherwise.
bool resolveColumns(const ColumnRequest& request, const ColumnHeader& header, ColumnMap& map,
                    std::string& error, std::string& chosen);

// Bytes of a column name or entry a message shows before "...".
constexpr std::size_t shownNameBytes = 40;

// The mapping in words for messages: "total field = MAG (column 12), ...".
std::string describeColumns(const ColumnMap& map, const ColumnHeader& header);

} // namespace ventrix
