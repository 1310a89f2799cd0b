#pragma once

#include "input/column_map.h"
#include "input/design_row.h"
#include "input/survey_record.h"
#include "input/taper_window.h"
#include "solver/coefficient_exchange.h"
#include "solver/coefficients.h"

#include <array>
#include <cstdint>
#include <string>

namespace ventrix {

class HeldOutSums;

// How many model terms are solved for: 3, 8 or 16.
enum class OutputLevel : int {
    HardOnly = 0,
    HardSoft = 1,
    Dynamic = 2,
};

// What the user chose for one run.
struct RunSettings {
    CoordinateMode coordinateMode = CoordinateMode::None;
    OutputLevel outputLevel = OutputLevel::HardOnly;
    std::int32_t coordinateWidth = 0; // segment window, rows; rounded down to a multiple of 18
    std::int32_t dataWidth = 0;       // data filter taps
    std::string inputPath;            // what the run reads
    // The survey as the user named it ("-": standard input), when inputPath is a private copy
    // of it; empty: inputPath. Reports and messages show it.
    std::string inputName;
    const std::string& surveyName() const { return inputName.empty() ? inputPath : inputName; }
    double averageField = -1.0; // normalising field, nT; used only when greater than 0
    // Tikhonov weight on the kept terms, relative to each term's own diagonal; 0: none.
    double ridge = 0;
    // The soft and dynamic columns are fitted multiplied by mag / (the first record's field),
    // as the correction formula applies them (by mag / v).
    bool fieldScaled = false;
    ColumnMap columns;         // the file's columns; inactive: seven columns
    RecordChecks recordChecks; // what a record must look like to be taken as a reading
};

// Settings that hold for the whole process, read once at start.
struct RunConfig {
    double taperExponent = defaultTaperExponent;
    std::string serviceAddress; // empty: the front end decides (embedded service or none)
    // Threads streaming the file: 1 reads, filters and accumulates in the calling thread; 2 or
    // more read, filter and form windows in a second thread while the calling thread works the
    // windows out and adds them up (the reader sharing the windows when it runs ahead); 0 takes
    // 2 when the machine has two cores or more. The report is the same for every value.
    int threads = 0;
};

// Values derived from the settings when a run starts.
struct RunValues {
    int nuisanceCount = 0;
    int keptTerms = 0;
    const char* modeName = "";
    std::int64_t fileLength = 0;  // bytes
    std::int64_t windowCount = 0; // segment windows summed into the normal totals
};

constexpr std::size_t solvedTerms = 16;
constexpr std::size_t solvedTermsWithAltitude = 17;

// Normal equations summed over every segment window of the run. The 17-term system, with the
// altitude column at index 16, is filled only when altitude is a column.
struct NormalTotals {
    std::array<std::array<double, solvedTerms>, solvedTerms> matrix16{};
    std::array<double, solvedTerms> rhs16{};
    std::array<std::array<double, solvedTermsWithAltitude>, solvedTermsWithAltitude> matrix17{};
    std::array<double, solvedTermsWithAltitude> rhs17{};
};

// The last solve: unknowns left unsolved, product of the pivots, smallest pivot magnitude.
struct SolveDiagnostics {
    int remaining = 0;
    double pivotProduct = 0;
    double smallestPivot = 0;
};

// Why runCompensation returned false.
enum class RunFailure : int {
    None = 0,
    CannotOpen = 1,  // openError holds the errno value
    BadWidths = 2,   // a window below 18 rows or a negative filter width
    OutOfMemory = 3, // the buffers for the widths could not be allocated
};

// Receives progress while a file is streamed.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Percentage of the file read, 0 to 100; called only when it changes.
    virtual void setProgress(int percent) = 0;
    // Bytes read so far, for input whose length is not known (a pipe, a device); called as
    // blocks are read. Ignored unless overridden.
    virtual void setBytesRead(std::int64_t /*bytes*/) {}
};

// Smallest and largest altitude, longitude and latitude of the data records read, so that a
// front end can tell a position column that never changes.
struct ColumnRanges {
    std::int64_t records = 0;
    double lowest[3] = {0, 0, 0}; // altitude, longitude, latitude
    double highest[3] = {0, 0, 0};

    void add(const SurveySample& sample) {
        const double values[3] = {sample.altitude, sample.longitude, sample.latitude};
        for (int i = 0; i < 3; ++i) {
            if (records == 0 || values[i] < lowest[i]) {
                lowest[i] = values[i];
            }
            if (records == 0 || values[i] > highest[i]) {
                highest[i] = values[i];
            }
        }
        ++records;
    }
};

// All state of one computation. A front end keeps one for as long as it lives; resetRunState
// clears what a new run must not inherit.
struct RunState {
    RunSettings settings;
    RunValues values;
    RunTotals totals; // sums (means after finalising), bases, line count
    LineTable lines;
    NormalTotals normal;
    SolveDiagnostics diagnostics;   // the last solve, as the report prints it
    SolveDiagnostics diagnostics16; // the solve the coefficients come from
    Coefficients coefficients{};
    Coefficients reportCoefficients{};
    double altitudeGradient = 0; // nT per altitude unit, when altitude is a column
    double normalisingField = 0; // nT
    ExchangeResult exchange;
    RunFailure failure = RunFailure::None;
    int openError = 0;
    int lastProgress = 0; // not reset between runs: the next run reports only changes
    std::string report;
    // When set, the run also keeps its windows apart by survey line and position for a
    // held-out check. Not owned.
    HeldOutSums* heldOut = nullptr;
    ColumnRanges ranges; // of the run's data records
};

} // namespace ventrix
