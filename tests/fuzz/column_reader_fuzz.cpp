// A survey read through named columns, as fuzzed bytes: the first line is the request
// ("COLUMNS|LINE|TIME", each part optional), the rest the file. The header is read from the
// text and from the file, which must agree; the request is resolved, and the file read through
// the map both ways the run reads it (values taken into the sums, and values judged by the
// record rules). No record may hold a value that is not finite, the line that names the
// columns is never a record, every line reaches a writer whole, and a refusal stays short.

#include "input/column_map.h"
#include "input/mapped_reader.h"
#include "input/survey_file.h"
#include "input/survey_record.h"
#include "support/memory_file.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using ventrix::testing::MemoryFile;

using namespace ventrix;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool finite(const SurveySample& s) {
    return std::isfinite(s.mag) && std::isfinite(s.fluxX) && std::isfinite(s.fluxY) &&
           std::isfinite(s.fluxZ) && std::isfinite(s.altitude) && std::isfinite(s.longitude) &&
           std::isfinite(s.latitude);
}

bool sameHeader(const ColumnHeader& a, const ColumnHeader& b) {
    return a.csv == b.csv && a.tabs == b.tabs && a.semicolons == b.semicolons &&
           a.carriageReturnEnds == b.carriageReturnEnds && a.names == b.names && a.line == b.line &&
           a.dataFields == b.dataFields;
}

// A line limit far below the real one, so that fuzzed inputs reach the long-line path.
constexpr std::size_t fuzzLineBytes = 64;

// Reads the whole file through `map`; `judged` reads as the record rules do.
void readThrough(const MemoryFile& file, std::string_view text, const ColumnMap& map, bool judged) {
    SurveyFile survey;
    check(survey.open(file.path()) == 0);
    MappedReader reader(map, fuzzLineBytes);
    std::string written;
    reader.setLongLineSink([&](std::string_view start) { written += start; });
    RunTotals totals;
    LineTable lines;
    const RecordChecks checks;
    for (;;) {
        CheckedRecord record;
        const int got =
            reader.read(survey, record.raw, totals, lines,
                        judged ? MappedReader::Values::AsRead : MappedReader::Values::Taken);
        if (got == MappedReader::endOfInput) {
            break;
        }
        if (!reader.lastWasVirtual()) {
            written += reader.lineText();
            written += reader.lineEnd();
        }
        if (got != MappedReader::dataRecord) {
            continue;
        }
        check(reader.lastWasVirtual() || totals.notices.physicalLine != map.headerLine ||
              map.headerLine == 0);
        if (judged) {
            if (checkSurveyValues(record, totals, checks) != 0) {
                check(finite(record.raw) && finite(record.sample));
            }
        } else {
            check(finite(record.raw));
        }
    }
    check(written == text);
    check(totals.notices.unreadableLines.count + totals.notices.overlongLines.count <=
          totals.notices.physicalLine);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos) {
        return 0;
    }
    const std::string_view requestLine = input.substr(0, newline);
    const std::string_view text = input.substr(newline + 1);
    ColumnRequest request;
    std::string* parts[] = {&request.columns, &request.lineColumn, &request.timeColumn};
    std::size_t start = 0;
    for (std::string* part : parts) {
        const std::size_t bar = std::min(requestLine.find('|', start), requestLine.size());
        if (start <= requestLine.size()) {
            part->assign(requestLine.substr(start, bar - start));
        }
        start = bar + 1;
    }

    const MemoryFile file(text);
    const ColumnHeader header = columnHeaderOf(text);
    ColumnHeader fromFile;
    check(readColumnHeader(file.path(), fromFile) == 0);
    check(sameHeader(header, fromFile));

    ColumnMap map;
    std::string error;
    std::string chosen;
    if (!resolveColumns(request, header, map, error, chosen)) {
        // A refusal names at most a few shortened names, whatever the file or the request.
        check(!error.empty() && error.size() < 2000);
        return 0;
    }
    check(chosen.size() < 2000);
    if (!map.active) {
        return 0;
    }
    readThrough(file, text, map, false);
    readThrough(file, text, map, true);
    return 0;
}
