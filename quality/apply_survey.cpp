#include "quality/apply_survey.h"

#include "input/record_reader.h"
#include "quality/survey_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ventrix {

namespace {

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
                int decimals, const ColumnMap& columns, const RecordChecks& checks,
                ApplyResult& result, OnRecord onRecord, OnBreak onBreak) {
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
    SurveyWriter writer(text, columns.active ? &mapped : nullptr, decimals);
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
    const bool read =
        walkSurvey(path, sinks.survey, sinks.decimals, columns, checks, result, onRecord, onBreak);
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
    const bool read =
        walkSurvey(path, {}, exactDecimals, columns, checks, result, onRecord, onBreak);
    openError = result.openError;
    return read;
}

} // namespace ventrix
