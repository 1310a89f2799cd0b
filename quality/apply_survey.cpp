#include "quality/apply_survey.h"

#include "input/record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ventrix {

namespace {

// Appends the shortest text that reads back to exactly `value`.
void appendNumber(std::string& text, double value, bool decimalComma = false) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    std::replace(digits, decimalComma ? result.ptr : digits, '.', ',');
    text.append(digits, result.ptr);
}

// Builds the compensated survey in file order from what the reads decide. A line waits, with
// the lines after it, until the rules have decided its record: delivered, it gets its two
// fields before its line end; set aside, the missing marker in their place. A line that is no
// record is decided as soon as it is read, and written once the next line shows that no more
// of it follows. Only the lines from the first undecided one on are held, in a ring whose
// room is reused.
class SurveyWriter {
public:
    SurveyWriter(std::string& text, const MappedReader* mapped) : m_text(text), m_mapped(mapped) {}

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
            m_text += ' ';
            appendNumber(m_text, line.magCr);
            m_text += ' ';
            appendNumber(m_text, line.interference);
        } else if (line.state == State::SetAside) {
            // The file's own mark of a missing value, which a reader skips as no reading.
            m_text += " * *";
        }
        m_text += line.end;
    }
    // Two fields in the file's separator and decimal mark; missing: empty in CSV, '*' by blanks.
    void writeMappedFields(const Line& line) {
        const char blank = line.body.find('\t') != std::string::npos ? '\t' : ' ';
        const char separator = m_mapped->map().csv ? m_mapped->map().separator() : blank;
        if (line.state == State::Delivered) {
            m_text += separator;
            appendNumber(m_text, line.magCr, m_mapped->map().decimalComma);
            m_text += separator;
            appendNumber(m_text, line.interference, m_mapped->map().decimalComma);
        } else if (line.state == State::SetAside) {
            m_text += separator;
            m_text += m_mapped->map().csv ? "" : "*";
            m_text += separator;
            m_text += m_mapped->map().csv ? "" : "*";
        } else if (line.number == m_mapped->map().headerLine) {
            m_text += separator;
            m_text += "magCr";
            m_text += separator;
            m_text += "interference";
        }
    }

    std::string& m_text;
    const MappedReader* m_mapped;
    std::vector<Line> m_ring;
    std::string m_longStart; // the start of a long line held until the lines before it are decided
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

bool finiteReadings(const SurveySample& s) {
    return std::isfinite(s.mag) && std::isfinite(s.fluxX) && std::isfinite(s.fluxY) &&
           std::isfinite(s.fluxZ);
}

// Counts a record whose readings are numbers but whose correction is not.
void countOverflow(const SurveySample& sample, const CorrectedRecord& r, std::int64_t lineNumber,
                   ApplyResult& result) {
    if (finiteReadings(sample) && !(std::isfinite(r.magCr) && std::isfinite(r.interference))) {
        if (result.overflowRecords++ == 0) {
            result.firstOverflowLine = lineNumber;
        }
    }
}

} // namespace

namespace {

// Reads the survey at `path` through the record reader (through `columns` when they are
// active) by the record rules `checks`, hands each data record it delivers to
// `onRecord(status, current, previous, record, headers)` (previous null for the first of a
// stretch; `record` its index among the data records the rules deliver, as a computation
// counts them; `headers` the headers before it), which returns its correction, and tells
// `onBreak(headerAdded)` of every other read. With a `surveySink` the compensated survey text
// is made and handed to it in pieces of about surveyPieceBytes.
template <class OnRecord, class OnBreak>
bool walkSurvey(const std::string& path, const std::function<void(std::string_view)>& surveySink,
                const ColumnMap& columns, const RecordChecks& checks, ApplyResult& result,
                OnRecord onRecord, OnBreak onBreak) {
    const bool keepSurvey = static_cast<bool>(surveySink);
    result = ApplyResult{};
    SurveyFile file;
    result.openError = file.open(path);
    if (result.openError != 0) {
        return false;
    }
    ReaderState reader;
    reader.designRows = false; // the samples are all a correction needs
    reader.checks = &checks;
    RunTotals totals;
    LineTable headers;
    RecordSource source{file, reader, totals, headers};
    MappedReader mapped(columns);
    if (columns.active) {
        reader.mapped = &mapped;
    }
    DesignRow row{};
    // One piece of the text at a time: a piece grows past surveyPieceBytes by at most the
    // lines still held.
    std::string text;
    if (keepSurvey) {
        text.reserve(surveyPieceBytes + lineBufferSize * 2);
    }
    SurveyWriter writer(text, columns.active ? &mapped : nullptr);
    const auto handOn = [&](std::size_t least) {
        if (text.size() >= least && !text.empty()) {
            surveySink(text);
            text.clear();
        }
    };

    // Every piece is written back as read, each count of bytes taken from after the last.
    std::int64_t before = file.position();
    const auto stored = [&] {
        const std::int64_t after = file.position();
        const std::int64_t bytes = after - before;
        before = after;
        return bytes;
    };
    if (keepSurvey) {
        reader.onLine = [&](std::int64_t number, const char* piece, std::size_t length) {
            writer.addLine(number, piece, length, columns.active ? 0 : stored());
        };
        reader.onTail = [&](const char* piece, std::size_t length) {
            writer.addTail(piece, length, stored());
        };
        reader.onRecordRead = [&](std::int64_t number) { writer.awaitRecord(number); };
        reader.onSetAside = [&](std::int64_t number) { writer.setAside(number); };
        // A line too long to be read is still written back whole, as it is read.
        mapped.setLongLineSink([&](std::string_view start) {
            writer.addLongStart(start);
            handOn(surveyPieceBytes);
        });
    }
    std::size_t headersSeen = 0;
    for (;;) {
        if (keepSurvey) {
            handOn(surveyPieceBytes);
        }
        const ReadStatus status = readRecord(source, row);
        if (status == ReadStatus::EndOfInput) {
            break;
        }
        const bool opens = status == ReadStatus::FirstAfterBreak;
        if (!opens && status != ReadStatus::RowReady) {
            const bool headerAdded = headers.lineEntryCount() > headersSeen;
            headersSeen = headers.lineEntryCount();
            onBreak(headers, headerAdded);
        } else {
            // The headers before the record: those whose reads have returned (a read may have
            // gone past the next header to decide the record).
            const CorrectedRecord r =
                onRecord(opens, reader.currentSample, opens ? nullptr : &reader.previousSample,
                         totals.dataRecordCount - 1, headersSeen);
            countOverflow(reader.currentSample, r, reader.deliveredLine, result);
            if (keepSurvey) {
                writer.deliver(reader.deliveredLine, r.magCr, r.interference);
            }
            ++result.dataRecords;
        }
        if (keepSurvey) {
            writer.flush(false);
        }
    }
    if (keepSurvey) {
        writer.flush(true);
        handOn(1);
    }
    result.textLines = totals.lineCounter;
    result.totals = totals;
    return true;
}

// Keeps what the headings, the manoeuvres and their figures are found from: the direction
// cosines, the altitudes and the first and last position of the line.
void keepAttitude(LineRecords& line, const SurveySample& sample) {
    line.cosines.push_back({sample.fluxX, sample.fluxY, sample.fluxZ});
    line.altitudes.push_back(sample.altitude);
    if (std::isfinite(sample.longitude) && std::isfinite(sample.latitude)) {
        if (!std::isfinite(line.startLongitude)) {
            line.startLongitude = sample.longitude;
            line.startLatitude = sample.latitude;
        }
        line.endLongitude = sample.longitude;
        line.endLatitude = sample.latitude;
    }
}

// Adds one record's field before and after to `line`, opening a stretch when `stretch` is null
// (from `spare` when it holds one); a value that is not a number ends the stretch instead.
void addToStretch(LineRecords& line, LineRecords::Stretch*& stretch, double mag, double magCr,
                  std::vector<LineRecords::Stretch>* spare = nullptr) {
    if (!std::isfinite(mag) || !std::isfinite(magCr)) {
        stretch = nullptr;
    } else {
        if (stretch == nullptr) {
            if (spare != nullptr && !spare->empty()) {
                line.stretches.push_back(std::move(spare->back()));
                spare->pop_back();
            } else {
                line.stretches.push_back({});
            }
            stretch = &line.stretches.back();
            stretch->firstRecord = line.records;
        }
        stretch->before.push_back(mag);
        stretch->after.push_back(magCr);
    }
    ++line.records;
}

} // namespace

bool applyStreaming(const std::string& path, const CorrectionModel& model, const ColumnMap& columns,
                    const RecordChecks& checks, const ApplySinks& sinks, ApplyResult& result) {
    LineRecords line;
    bool lineOpen = false;
    LineRecords::Stretch* stretch = nullptr;
    // The next line reuses the room of the last one's series (those the sink left): the lines
    // of a survey are much alike in length.
    std::vector<LineRecords::Stretch> spare;
    const auto endLine = [&] {
        if (lineOpen && sinks.line) {
            sinks.line(line);
        }
        for (LineRecords::Stretch& s : line.stretches) {
            s.before.clear();
            s.after.clear();
            spare.push_back(std::move(s));
        }
        auto cosines = std::move(line.cosines);
        auto altitudes = std::move(line.altitudes);
        line = LineRecords{};
        cosines.clear();
        altitudes.clear();
        line.cosines = std::move(cosines);
        line.altitudes = std::move(altitudes);
        lineOpen = false;
    };
    // Any other line ends the stretch; a header ends the survey line and starts a new one.
    const auto onBreak = [&](const LineTable& headers, bool headerAdded) {
        stretch = nullptr;
        if (headerAdded) {
            endLine();
            line.name = headers.entries.back().text.data();
            lineOpen = true;
        }
    };
    const auto onRecord = [&](bool opens, const SurveySample& current, const SurveySample* previous,
                              std::int64_t, std::size_t) {
        const CorrectedRecord r = correctRecord(model, current, previous);
        if (!lineOpen) {
            line.name = recordsBeforeFirstHeader;
            lineOpen = true;
        }
        if (line.records == 0) {
            line.firstFileRecord = result.dataRecords;
        }
        if (sinks.line) {
            keepAttitude(line, current);
            if (opens) {
                stretch = nullptr;
            }
            addToStretch(line, stretch, current.mag, r.magCr, &spare);
        } else {
            ++line.records;
        }
        return r;
    };
    const bool read = walkSurvey(path, sinks.survey, columns, checks, result, onRecord, onBreak);
    if (read) {
        endLine();
    }
    return read;
}

bool applyCorrection(const std::string& path, const CorrectionModel& model, bool keepSurvey,
                     ApplyResult& result, const ColumnMap& columns, const RecordChecks& checks) {
    std::string survey;
    std::vector<LineRecords> lines;
    ApplySinks sinks;
    if (keepSurvey) {
        sinks.survey = [&](std::string_view piece) { survey.append(piece); };
    }
    sinks.line = [&](LineRecords& line) { lines.push_back(std::move(line)); };
    const bool read = applyStreaming(path, model, columns, checks, sinks, result);
    result.survey = std::move(survey);
    result.lines = std::move(lines);
    return read;
}

bool applyByRecord(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                   const RecordRouter& route, int& openError) {
    // Each series continues its stretch only while its records follow one another unbroken.
    struct Open {
        LineRecords* series;
        LineRecords::Stretch* stretch;
        std::int64_t lastRecord;
    };
    std::vector<Open> open;
    const auto onBreak = [&](const LineTable&, bool) { open.clear(); };
    const auto onRecord = [&](bool opens, const SurveySample& current, const SurveySample* previous,
                              std::int64_t record, std::size_t headers) {
        if (opens) {
            open.clear();
        }
        RecordTarget targets[maxRecordTargets];
        const int count = route(record, headers, targets);
        CorrectedRecord first;
        for (int t = 0; t < count; ++t) {
            const CorrectedRecord r = correctRecord(*targets[t].model, current, previous);
            if (t == 0) {
                first = r;
            }
            auto it = std::find_if(open.begin(), open.end(),
                                   [&](const Open& o) { return o.series == targets[t].series; });
            if (it == open.end()) {
                open.push_back({targets[t].series, nullptr, record});
                it = open.end() - 1;
            } else if (it->lastRecord != record - 1) {
                it->stretch = nullptr;
            }
            it->lastRecord = record;
            addToStretch(*targets[t].series, it->stretch, current.mag, r.magCr);
        }
        return first;
    };
    ApplyResult result;
    const bool read = walkSurvey(path, {}, columns, checks, result, onRecord, onBreak);
    openError = result.openError;
    return read;
}

} // namespace ventrix
