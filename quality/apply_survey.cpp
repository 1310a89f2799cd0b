#include "quality/apply_survey.h"

#include "input/record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ventrix {

namespace {

// Appends the shortest text that reads back to exactly `value`.
void appendNumber(std::string& text, double value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

// Builds the compensated survey piece by piece. A data record's two columns go before the end
// of its physical line, which for a line longer than a piece is the end of a later piece.
class SurveyWriter {
public:
    explicit SurveyWriter(std::string& text) : m_text(text) {}

    // `piece` is the text the reader read (a CR before its LF dropped), `stored` the bytes it
    // took in the file.
    void addPiece(const char* piece, std::size_t length, std::int64_t stored) {
        const bool endsLine = length > 0 && piece[length - 1] == '\n';
        if (!endsLine) {
            m_text.append(piece, length);
            return;
        }
        m_text.append(piece, length - 1);
        m_text += m_pending;
        m_pending.clear();
        // One byte more in the file than in the piece is the CR of a CR LF end.
        m_text += stored == static_cast<std::int64_t>(length) + 1 ? "\r\n" : "\n";
    }
    void addColumns(double magCr, double interference) {
        m_pending += ' ';
        appendNumber(m_pending, magCr);
        m_pending += ' ';
        appendNumber(m_pending, interference);
    }
    // The last line of a file without a final line end.
    void finish() {
        m_text += m_pending;
        m_pending.clear();
    }

private:
    std::string& m_text;
    std::string m_pending;
};

// Length of the piece in the reader's buffer: the bytes the file advanced, less a CR dropped
// before the LF. Text after an embedded NUL byte is kept that way.
// A line of a survey read through its columns, written back whole: the two fields after a
// data record, their names after the header, in the file's own separator.
void addMappedLine(std::string& text, const MappedReader& mapped, std::int64_t physicalLine,
                   const CorrectedRecord* record) {
    // Commas in CSV; in a file of tab-separated fields a tab, else a blank.
    const char separator = mapped.map().csv                                         ? ','
                           : mapped.lineText().find('\t') != std::string_view::npos ? '\t'
                                                                                    : ' ';
    text += mapped.lineText();
    if (record != nullptr) {
        text += separator;
        appendNumber(text, record->magCr);
        text += separator;
        appendNumber(text, record->interference);
    } else if (physicalLine == mapped.map().headerLine) {
        text += separator;
        text += "magCr";
        text += separator;
        text += "interference";
    }
    text += mapped.lineEnd();
}

std::size_t pieceLength(const char* buffer, std::size_t capacity, std::int64_t stored) {
    if (stored <= 0 || static_cast<std::size_t>(stored) > capacity) {
        return std::strlen(buffer);
    }
    const auto bytes = static_cast<std::size_t>(stored);
    if (buffer[bytes - 1] == '\n') {
        return bytes;
    }
    if (bytes >= 2 && buffer[bytes - 2] == '\n') {
        return bytes - 1;
    }
    return std::min(bytes, capacity - 1);
}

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
// active), hands each data record to `onRecord(status, current, previous, record, headers)`
// (previous null for the first of a stretch; `record` its index among the data records,
// `headers` the headers read so far), which returns its correction, and tells
// `onBreak(headerAdded)` of every other line. With a `surveySink` the compensated survey text
// is made and handed to it in pieces of about surveyPieceBytes.
template <class OnRecord, class OnBreak>
bool walkSurvey(const std::string& path, const std::function<bool(std::string_view)>& surveySink,
                const ColumnMap& columns, ApplyResult& result, OnRecord onRecord, OnBreak onBreak) {
    const bool keepSurvey = static_cast<bool>(surveySink);
    result = ApplyResult{};
    SurveyFile file;
    result.openError = file.open(path);
    if (result.openError != 0) {
        return false;
    }
    ReaderState reader;
    reader.designRows = false; // the samples are all a correction needs
    RunTotals totals;
    LineTable headers;
    RecordSource source{file, reader, totals, headers};
    MappedReader mapped(columns);
    if (columns.active) {
        reader.mapped = &mapped;
    }
    DesignRow row{};
    // One piece of the text at a time: a piece grows past surveyPieceBytes by at most a line.
    std::string text;
    if (keepSurvey) {
        text.reserve(surveyPieceBytes + lineBufferSize * 2);
    }
    SurveyWriter writer(text);
    const auto handOn = [&](std::size_t least) {
        if (text.size() >= least && !text.empty()) {
            if (!surveySink(text)) {
                result.stopped = true;
            }
            text.clear();
        }
        return !result.stopped;
    };

    std::size_t headersSeen = 0;
    std::int64_t before = file.position();
    // The tails of a long line are skipped inside the reader; they are written back as read,
    // and the next piece's bytes counted from after them.
    reader.onTail = [&](const char* piece, std::size_t length) {
        const std::int64_t after = file.position();
        if (keepSurvey) {
            writer.addPiece(piece, length, after - before);
        }
        before = after;
    };
    if (keepSurvey) {
        // A line too long to be read is still written back whole, as it is read.
        mapped.setLongLineSink([&](std::string_view start) {
            if (!result.stopped) {
                text += start;
                handOn(surveyPieceBytes);
            }
        });
    }
    while (!keepSurvey || handOn(surveyPieceBytes)) {
        const ReadStatus status = readRecord(source, row);
        if (status == ReadStatus::EndOfInput) {
            break;
        }
        const std::int64_t after = file.position();
        const std::int64_t stored = after - before;
        before = after;
        const char* piece = reader.lineBuffer();
        const std::size_t length = pieceLength(piece, lineBufferSize, stored);

        // A line of the file as read, with the record's two fields when it is one.
        const auto write = [&](const CorrectedRecord* record) {
            if (!keepSurvey) {
                return;
            }
            if (columns.active) {
                if (!mapped.lastWasVirtual()) {
                    addMappedLine(text, mapped, totals.notices.physicalLine, record);
                }
                return;
            }
            if (record != nullptr) {
                writer.addColumns(record->magCr, record->interference);
            }
            writer.addPiece(piece, length, stored);
        };
        const bool opens = status == ReadStatus::FirstAfterBreak;
        if (!opens && status != ReadStatus::RowReady) {
            write(nullptr);
            const bool headerAdded = headers.lineEntryCount() > headersSeen;
            headersSeen = headers.lineEntryCount();
            onBreak(headers, headerAdded);
            continue;
        }
        const CorrectedRecord r =
            onRecord(opens, reader.currentSample, opens ? nullptr : &reader.previousSample,
                     totals.dataRecordCount - 1, headersSeen);
        countOverflow(reader.currentSample, r, totals.lineCounter, result);
        write(&r);
        ++result.dataRecords;
    }
    if (!result.stopped) {
        writer.finish();
        if (keepSurvey) {
            handOn(1);
        }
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
                    const ApplySinks& sinks, ApplyResult& result) {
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
    const bool read = walkSurvey(path, sinks.survey, columns, result, onRecord, onBreak);
    if (read && !result.stopped) {
        endLine();
    }
    return read;
}

bool applyCorrection(const std::string& path, const CorrectionModel& model, bool keepSurvey,
                     ApplyResult& result, const ColumnMap& columns) {
    std::string survey;
    std::vector<LineRecords> lines;
    ApplySinks sinks;
    if (keepSurvey) {
        sinks.survey = [&](std::string_view piece) {
            survey.append(piece);
            return true;
        };
    }
    sinks.line = [&](LineRecords& line) { lines.push_back(std::move(line)); };
    const bool read = applyStreaming(path, model, columns, sinks, result);
    result.survey = std::move(survey);
    result.lines = std::move(lines);
    return read;
}

bool applyByRecord(const std::string& path, const ColumnMap& columns, const RecordRouter& route,
                   int& openError) {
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
    const bool read = walkSurvey(path, {}, columns, result, onRecord, onBreak);
    openError = result.openError;
    return read;
}

} // namespace ventrix
