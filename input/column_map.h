#pragma once

#include "input/column_header.h"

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
// Value `v` in words for messages: "total field", "fluxgate X", ... "latitude".
const char* columnValueName(std::size_t v);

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
    bool semicolons = false; // a CSV file whose fields are separated by ';' (csv is set too)
    // Numbers of a ';'-separated file read with ',' as their decimal mark (a '.' reads too),
    // and written back so.
    bool decimalComma = false;
    // Fields every line of a CSV or tab-separated file must have (its first line's names), 0
    // when any count will do: a line with more or fewer has a shifted or lost value.
    std::size_t fieldCount = 0;
    // The file's line that names the columns (1-based physical line), 0 when none.
    std::int64_t headerLine = 0;

    // The highest field a data record must have.
    int lastField() const;
    // The character between fields of a CSV or tab-separated file.
    char separator() const { return tabs ? '\t' : semicolons ? ';' : ','; }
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

// Resolves `request` against the file's header into `map`. False with `error` in words (what
// was wrong, the file's nearest names; a name longer than shownNameBytes cut with "...") when
// an entry cannot be used, when two values name the same column, or when the file's line
// ends cannot be read. A name matches in any case, or by its stem when no name matches
// whole ("MAG" is "MAG[nT]"). `chosen` receives the mapping "--columns auto" picked, in
// words, and is empty otherwise.
bool resolveColumns(const ColumnRequest& request, const ColumnHeader& header, ColumnMap& map,
                    std::string& error, std::string& chosen);

// Bytes of a column name or entry a message shows before "...".
constexpr std::size_t shownNameBytes = 40;

// The mapping in words for messages: "total field = MAG (column 12), ...".
std::string describeColumns(const ColumnMap& map, const ColumnHeader& header);

} // namespace ventrix
