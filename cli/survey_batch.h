#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace ventrix {

// One survey of a command run over several, and the files its run writes.
struct BatchSurvey {
    std::string survey;
    std::vector<std::string> outputs; // in the output folder, in the order the command names them
};

// The files one survey's run writes into `folder`.
using OutputNames =
    std::function<std::vector<std::string>(const std::string& survey, const std::string& folder)>;

// What `apply` writes per survey: FOLDER/NAME (the compensated survey, under the survey's own
// name) and FOLDER/STEM.quality.json (its figures).
std::vector<std::string> applyOutputNames(const std::string& survey, const std::string& folder);
// What `compute` writes per survey: FOLDER/STEM.txt (the report) and FOLDER/STEM.json.
std::vector<std::string> computeOutputNames(const std::string& survey, const std::string& folder);

// The outputs of every survey, refused before anything is written when two surveys would write
// the same file or an output would be one of the surveys. Makes `folder` when it is missing.
// Returns 0, or the exit code with the reason on `err`.
int planBatch(const std::vector<std::string>& surveys, const std::string& folder,
              const OutputNames& names, std::vector<BatchSurvey>& plan, std::ostream& err);

// Refuses options that name a single file, given together with several surveys or an output
// folder: `given` pairs an option's name with whether it was given. Returns 0, or the exit code
// with the reason on `err`.
int refuseSingleFileOptions(const std::vector<std::pair<const char*, bool>>& given,
                            std::ostream& err);

// The default number of surveys run at once: the processors of the machine, at least 1.
unsigned defaultJobs();

// A summary row of a finished survey, from what its run wrote.
struct SummaryRow {
    std::vector<std::string> cells; // one per column head, "-" where not known
    std::string words;              // the last column: the verdict, or why it failed
    std::int64_t records = 0;       // data records read, for the progress line
};

// The summary table of a command: the heads of its figures and how a row is read.
struct BatchSummary {
    std::vector<std::string> heads; // after "survey" and "exit"
    std::string wordsHead;          // the last column's head
    // Fills `row` for `survey` whose run ended with `exitCode`; leaves it empty when its
    // figures were not written.
    std::function<void(const BatchSurvey& survey, int exitCode, SummaryRow& row)> read;
};

// The summary of `apply`: records, std before and after, IR, FOM after, verdict; read from
// each survey's quality JSON.
BatchSummary applySummary();
// The summary of `compute`: records, windows, smallest pivot, held-out IR, valid; read from
// each survey's JSON.
BatchSummary computeSummary();

// Runs one survey; writes what it prints to `out` and `err`; returns its exit code.
using SurveyRun =
    std::function<int(const BatchSurvey& survey, std::ostream& out, std::ostream& err)>;

struct BatchSettings {
    unsigned jobs = 1;     // surveys run at once
    bool progress = false; // draw the progress line on `err`
};

// Runs every survey of `plan`, `settings.jobs` at a time. What each run prints is held and
// written whole, in the order of `plan`, under a "==> SURVEY <==" heading; then the summary
// table on `out`. A survey that fails does not stop the others. Returns the worst exit code of
// the runs (see worstExitCode).
int runSurveyBatch(const std::vector<BatchSurvey>& plan, const BatchSettings& settings,
                   const SurveyRun& run, const BatchSummary& summary, std::ostream& out,
                   std::ostream& err);

// Plans the outputs of `surveys` into `folder` (see planBatch), then runs them (see
// runSurveyBatch), `jobs` at a time (0: defaultJobs()), with the progress line unless `quiet`
// or `err` is no terminal. Returns 0 or the exit code of the plan, else that of the runs.
int planAndRunBatch(const std::vector<std::string>& surveys, const std::string& folder,
                    const OutputNames& names, unsigned jobs, bool quiet, const SurveyRun& run,
                    const BatchSummary& summary, std::ostream& out, std::ostream& err);

// The exit code that tells most: any failure outranks success, and among failures the lowest
// code wins: 1 (an output not written: work lost) before 2 (refused), 3 (survey missing or
// unreadable) and 4 (a result that is not valid).
int worstExitCode(int a, int b);

} // namespace ventrix
