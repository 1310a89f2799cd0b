#pragma once

#include "input/mapped_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

// Appends `value` with `decimals` decimals (0 to maxWrittenDecimals; exactDecimals: the shortest
// text that reads back to exactly `value`). A value that rounds to zero is written unsigned.
void appendNumber(std::string& text, double value, int decimals, bool decimalComma = false);

// Builds the compensated survey in file order from what the reads decide. A line waits, with
// the lines after it, until the rules have decided its record: delivered, it gets its two
// fields before its line end; set aside, the missing marker in their place. A line that is no
// record is decided as soon as it is read, and written once the next line shows that no more
// of it follows. Only the lines from the first undecided one on are held, in a ring whose
// room is reused.
class SurveyWriter {
public:
    // `decimals` as ApplySinks holds it.
    SurveyWriter(std::string& text, const MappedReader* mapped, int decimals)
        : m_text(text), m_mapped(mapped), m_decimals(decimals) {}

    // A physical line's first piece as the reader holds it (a CR before its LF dropped), and
    // the bytes it took in the file; read through columns, the whole line without its end.
    void addLine(std::int64_t number, const char* text, std::size_t length, std::int64_t stored) {
        Line& line = push();
        line.number = number;
        line.state = State::Text;
        line.body.clear();
        line.end.clear();
        if (m_mapped != nullptr) {
            line.body.swap(m_longStart);
            line.body.append(text, length);
            line.end.assign(m_mapped->lineEnd());
            return;
        }
        addPiece(line, text, length, stored);
    }
    // A later piece of the last line read.
    void addTail(const char* piece, std::size_t length, std::int64_t stored) {
        if (m_size > 0) {
            addPiece(at(m_size - 1), piece, length, stored);
        }
    }
    // The start of a line too long to hold, handed on as it is read, before the line itself
    // is told (addLine then gives its rest): written at once when every line held is decided,
    // so that its memory stays bounded; held with them otherwise.
    void addLongStart(std::string_view start) {
        bool decided = true;
        for (std::size_t i = 0; i < m_size; ++i) {
            decided = decided && at(i).state != State::Waiting;
        }
        if (decided && m_longStart.empty()) {
            flush(true);
            m_text += start;
        } else {
            m_longStart += start;
        }
    }
    // The record on line `number` waits for the rules.
    void awaitRecord(std::int64_t number) { mark(number, State::Waiting); }
    void setAside(std::int64_t number) { mark(number, State::SetAside); }
    void deliver(std::int64_t number, double magCr, double interference) {
        if (Line* line = find(number)) {
            line->state = State::Delivered;
            line->magCr = magCr;
            line->interference = interference;
        }
    }
    // Writes the decided lines at the front; with `all`, every line (the end of the input).
    void flush(bool all) {
        while (m_size > 0) {
            Line& line = at(0);
            if (!all && (m_size == 1 || line.state == State::Waiting)) {
                break;
            }
            write(line);
            m_first = (m_first + 1) % m_ring.size();
            --m_size;
        }
    }

private:
    enum class State { Text, Waiting, Delivered, SetAside };
    struct Line {
        std::int64_t number = 0;
        State state = State::Text;
        std::string body; // the line's text without its line end
        std::string end;  // "\n", "\r\n" or none
        double magCr = 0;
        double interference = 0;
    };

    Line& at(std::size_t i) { return m_ring[(m_first + i) % m_ring.size()]; }
    Line& push() {
        if (m_size == m_ring.size()) {
            std::rotate(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_first),
                        m_ring.end());
            m_first = 0;
            m_ring.resize(std::max<std::size_t>(4, m_ring.size() * 2));
        }
        ++m_size;
        return at(m_size - 1);
    }
    // The lines held are in file order, and the rules may hold a few hundred records: found by
    // halving rather than one by one.
    Line* find(std::int64_t number) {
        std::size_t low = 0;
        std::size_t high = m_size;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (at(middle).number < number) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low < m_size && at(low).number == number ? &at(low) : nullptr;
    }
    void mark(std::int64_t number, State state) {
        if (Line* line = find(number)) {
            line->state = state;
        }
    }
    static void addPiece(Line& line, const char* piece, std::size_t length, std::int64_t stored) {
        if (length > 0 && piece[length - 1] == '\n') {
            line.body.append(piece, length - 1);
            // One byte more in the file than in the piece is the CR of a CR LF end.
            line.end = stored == static_cast<std::int64_t>(length) + 1 ? "\r\n" : "\n";
        } else {
            line.body.append(piece, length);
        }
    }
    void write(const Line& line) {
        m_text += line.body;
        if (m_mapped != nullptr) {
            writeMappedFields(line);
        } else if (line.state == State::Delivered) {
            const int decimals = decimalsOf(line.body);
            m_text += ' ';
            appendNumber(m_text, line.magCr, decimals);
            m_text += ' ';
            appendNumber(m_text, line.interference, decimals);
        } else if (line.state == State::SetAside) {
            // The file's own mark of a missing value, which a reader skips as no reading.
            m_text += " * *";
        }
        m_text += line.end;
    }
    // Two fields in the file's separator and decimal mark; missing: empty in CSV, '*' by blanks.
    void writeMappedFields(const Line& line) {
        const ColumnMap& map = m_mapped->map();
        const char blank = line.body.find('\t') != std::string::npos ? '\t' : ' ';
        const char separator = map.csv ? map.separator() : blank;
        if (line.state == State::Delivered) {
            const int decimals = decimalsOf(line.body);
            m_text += separator;
            appendNumber(m_text, line.magCr, decimals, map.decimalComma);
            m_text += separator;
            appendNumber(m_text, line.interference, decimals, map.decimalComma);
        } else if (line.state == State::SetAside) {
            m_text += separator;
            m_text += map.csv ? "" : "*";
            m_text += separator;
            m_text += map.csv ? "" : "*";
        } else if (line.number == map.headerLine) {
            m_text += separator;
            m_text += "magCr";
            m_text += separator;
            m_text += "interference";
        }
    }

    // The decimals of a delivered record's two fields, from its total field as written (the
    // first field of a seven-column file).
    int decimalsOf(std::string_view body) const;

    std::string& m_text;
    const MappedReader* m_mapped;
    int m_decimals;
    std::vector<Line> m_ring;
    std::string m_longStart; // the start of a long line held until the lines before it are decided
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

} // namespace ventrix
