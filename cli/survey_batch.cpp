/*
 * Runs one command over several surveys at once and prints the results in the order given.
 * planAndRunBatch first has planBatch name the outputs and refuse clashes, then hands the plan to
 * runSurveyBatch, whose worker threads claim surveys by index, run each into string buffers and
 * build its summary row from the JSON the run wrote. The calling thread waits on a condition
 * variable, reports progress, writes the held text and, last, the table. Workers and caller share
 * the results under one mutex, the done flag marking an entry as final. Both summaries rely on the
 * JSON being the second output name.
 */
#include "cli/survey_batch.h"

#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/progress_meter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ventrix {

namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// What one survey's run gave.
struct BatchResult {
    // Set under the lock together with the other fields, so a reader that sees it true sees the
    // whole result.
    bool done = false;
    int exitCode = 0;
    std::string out;
    std::string err;
    SummaryRow row;
};

// The first thing the run said went wrong: its first message that is not a notice.
std::string firstComplaint(const std::string& err, int exitCode) {
    const std::string prefix = "ventrix: ";
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        // A line "ventrix: notice: x" is passed over, as are lines without the prefix; "ventrix:
        // cannot read a.xyz" gives "cannot read a.xyz".
        if (line.rfind(prefix, 0) == 0 && line.rfind(prefix + "notice:", 0) != 0) {
            return line.substr(prefix.size());
        }
    }
    return "failed with exit status " + std::to_string(exitCode);
}

// The JSON a run wrote; null when it cannot be read.
nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    // With exceptions turned off, malformed text gives a discarded value, not null; the callers'
    // is_object() test turns both away.
    return nlohmann::json::parse(in, nullptr, false);
}

// A number of a JSON document in the given format, or "-" when it is not there.
std::string cell(const nlohmann::json& json, const nlohmann::json::json_pointer& at,
                 const char* format) {
    // The contains test comes first because at() throws on a missing path.
    if (!json.contains(at) || !json.at(at).is_number()) {
        return "-";
    }
    char text[64];
    // Integers are printed in full whatever the format: "%g" would show 1234567 records as
    // 1.23457e+06.
    if (json.at(at).is_number_integer()) {
        std::snprintf(text, sizeof text, "%lld", json.at(at).get<long long>());
    } else {
        std::snprintf(text, sizeof text, format, json.at(at).get<double>());
    }
    return text;
}

// Gives 0 when the value is missing or not an integer; 12.0 is a floating-point number to the JSON
// library, so it gives 0 too.
std::int64_t count(const nlohmann::json& json, const nlohmann::json::json_pointer& at) {
    return json.contains(at) && json.at(at).is_number_integer() ? json.at(at).get<std::int64_t>()
                                                                : 0;
}

// The error_code overload keeps a missing survey from throwing here; it weighs 0 in the progress
// total, and its own run reports the failure.
std::int64_t fileBytes(const std::string& path) {
    std::error_code unknown;
    const auto bytes = std::filesystem::file_size(path, unknown);
    return unknown ? 0 : static_cast<std::int64_t>(bytes);
}

// The summary table: survey, exit status, the command's figures, and the words.
void writeSummary(const std::vector<BatchSurvey>& plan, const std::vector<BatchResult>& results,
                  const BatchSummary& summary, std::ostream& out) {
    std::vector<std::string> heads = {"survey", "exit"};
    heads.insert(heads.end(), summary.heads.begin(), summary.heads.end());
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        std::vector<std::string> row = {plan[i].survey, std::to_string(results[i].exitCode)};
        const std::vector<std::string>& cells = results[i].row.cells;
        for (std::size_t c = 0; c < summary.heads.size(); ++c) {
            // Rows are padded or cut to the number of heads, since the width loop below indexes
            // each row by head. A failed run with no cells shows "-" throughout.
            row.push_back(c < cells.size() ? cells[c] : "-");
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::size_t> widths(heads.size());
    for (std::size_t c = 0; c < heads.size(); ++c) {
        widths[c] = heads[c].size();
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    auto line = [&](const std::vector<std::string>& row, const std::string& words) {
        std::string text = row[0] + std::string(widths[0] - row[0].size(), ' ');
        for (std::size_t c = 1; c < row.size(); ++c) {
            // The first column is aligned left, the others right with a gap of two: in a column 6
            // wide, the cell "12" gets 2 + 6 - 2 = 6 spaces before it.
            text.append(2 + widths[c] - row[c].size(), ' ').append(row[c]);
        }
        out << text << "  " << words << "\n";
    };
    out << "summary of " << plan.size() << (plan.size() == 1 ? " survey" : " surveys") << "\n";
    line(heads, summary.wordsHead);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        line(rows[i], results[i].row.words);
    }
    out << std::flush;
}

// Writes what a survey's run printed, whole, under a heading on the stream that comes first;
// a blank line parts it from the survey before.
void writeHeld(const BatchSurvey& survey, const BatchResult& result, bool firstSurvey,
               std::ostream& out, std::ostream& err) {
    // A run that printed nothing to `out` gets its heading on `err`, so that its messages do not
    // stand there without a name.
    std::ostream& first = result.out.empty() ? err : out;
    first << (firstSurvey ? "" : "\n") << "==> " << survey.survey << " <==\n";
    // Flushed before `err` is written, so the two texts keep this order when both streams reach
    // the same terminal.
    out << result.out << std::flush;
    err << result.err << std::flush;
}

} // namespace

// For "data/a.xyz" and folder "out" this gives out/a.xyz and out/a.quality.json. applySummary
// reads the second name, so the order must stay.
std::vector<std::string> applyOutputNames(const std::string& survey, const std::string& folder) {
    const std::filesystem::path path(survey);
    return {inFolder(folder, path.filename().string()),
            inFolder(folder, path.stem().string() + ".quality.json")};
}

// Here a.xyz gives out/a.txt and out/a.json, so a.xyz and a.csv clash, which planBatch refuses.
// computeSummary reads the second name.
std::vector<std::string> computeOutputNames(const std::string& survey, const std::string& folder) {
    const std::string stem = std::filesystem::path(survey).stem().string();
    return {inFolder(folder, stem + ".txt"), inFolder(folder, stem + ".json")};
}

int planBatch(const std::vector<std::string>& surveys, const std::string& folder,
              const OutputNames& names, std::vector<BatchSurvey>& plan, std::ostream& err) {
    // After a refusal the plan may hold the surveys accepted so far, so it is fit to run only when
    // ExitValid is returned.
    plan.clear();
    std::map<std::string, std::string> writer; // output name -> the survey that writes it
    for (const std::string& survey : surveys) {
        // A path such as "data/" has an empty file name, which would leave outputs with no stem to
        // be named after.
        if (std::filesystem::path(survey).filename().empty()) {
            err << "ventrix: '" << survey << "' names a folder, not a survey file\n";
            return ExitBadParameters;
        }
        BatchSurvey entry{survey, names(survey, folder)};
        for (const std::string& output : entry.outputs) {
            // emplace leaves an existing entry as it is, so at->second is the earlier survey. The
            // same survey listed twice is refused here as well.
            const auto [at, fresh] = writer.emplace(output, survey);
            if (!fresh) {
                err << "ventrix: the surveys '" << at->second << "' and '" << survey
                    << "' would both be written to '" << output
                    << "': give surveys of different names, or run them apart\n";
                return ExitBadParameters;
            }
            // Each output is compared with all the surveys, not just its own: one run could
            // otherwise overwrite a file that another has yet to read.
            for (const std::string& input : surveys) {
                if (sameFile(output, input)) {
                    err << "ventrix: refusing to write '" << output << "' for '" << survey
                        << "': it is the survey file '" << input << "' itself\n";
                    return ExitBadParameters;
                }
            }
        }
        plan.push_back(std::move(entry));
    }
    std::error_code failed;
    // The return value is no test of success, as it is false also for a folder that already
    // exists; the error code and is_directory decide.
    std::filesystem::create_directories(folder, failed);
    if (failed || !std::filesystem::is_directory(folder)) {
        err << "ventrix: cannot make the output folder '" << folder
            << "': " << (failed ? failed.message() : "a file of that name is in the way") << "\n";
        return ExitFailure;
    }
    return ExitValid;
}

int refuseSingleFileOptions(const std::vector<std::pair<const char*, bool>>& given,
                            std::ostream& err) {
    for (const auto& [name, isGiven] : given) {
        if (isGiven) {
            err << "ventrix: " << name
                << " names a single file: with several surveys or --output-dir, every "
                   "survey's outputs are named after it in the output folder (run a survey "
                   "alone for "
                << name << ")\n";
            return ExitBadParameters;
        }
    }
    return ExitValid;
}

unsigned defaultJobs() {
    // hardware_concurrency() may return 0 when the number is not known.
    return std::max(1U, std::thread::hardware_concurrency());
}

int worstExitCode(int a, int b) {
    // Success is 0 and would win the min below, so it is handled first: 0 and 4 give 4, while 4
    // and 1 give 1.
    if (a == ExitValid || b == ExitValid) {
        return a == ExitValid ? b : a;
    }
    return std::min(a, b);
}

BatchSummary applySummary() {
    BatchSummary summary;
    summary.heads = {"records", "std before", "std after", "IR", "FOM after"};
    summary.wordsHead = "verdict";
    summary.read = [](const BatchSurvey& survey, int exitCode, SummaryRow& row) {
        // Only a finished run wrote this JSON; after a failure it may be an older run's.
        if (exitCode != ExitValid) {
            return;
        }
        const nlohmann::json json = readJson(survey.outputs[1]);
        if (!json.is_object()) {
            return;
        }
        using pointer = nlohmann::json::json_pointer;
        row.records = count(json, pointer("/wholeFile/records"));
        // The cells must follow the order of the heads above, because writeSummary pairs them by
        // position.
        row.cells = {cell(json, pointer("/wholeFile/records"), "%g"),
                     cell(json, pointer("/wholeFile/before/standardDeviation"), "%.6g"),
                     cell(json, pointer("/wholeFile/after/standardDeviation"), "%.6g"),
                     cell(json, pointer("/wholeFile/improvementRatio"), "%.4g"),
                     cell(json, pointer("/figureOfMerit/after"), "%.3g")};
        const pointer acceptable("/verdict/acceptable");
        // Without a boolean verdict the words stay empty, and runSurveyBatch puts "done" there.
        if (json.contains(acceptable) && json.at(acceptable).is_boolean()) {
            row.words = json.at(acceptable).get<bool>() ? "acceptable" : "not acceptable";
        }
    };
    return summary;
}

BatchSummary computeSummary() {
    BatchSummary summary;
    summary.heads = {"records", "windows", "smallest pivot", "held-out IR"};
    summary.wordsHead = "report";
    summary.read = [](const BatchSurvey& survey, int exitCode, SummaryRow& row) {
        // The JSON is written at the end of every run that got that far: valid or not.
        if (exitCode != ExitValid && exitCode != ExitNotValid &&
            exitCode != ExitNothingToCompensate) {
            return;
        }
        const nlohmann::json json = readJson(survey.outputs[1]);
        if (!json.is_object()) {
            return;
        }
        using pointer = nlohmann::json::json_pointer;
        row.records = count(json, pointer("/dataRecords"));
        row.cells = {cell(json, pointer("/dataRecords"), "%g"),
                     cell(json, pointer("/segmentWindows"), "%g"),
                     cell(json, pointer("/solver/smallestPivot"), "%.3g"),
                     cell(json, pointer("/validation/pooled/heldOutRatio"), "%.4g")};
        const auto valid = json.find("valid");
        const auto verdict = json.find("verdict");
        const auto cautions = json.find("cautions");
        // The verdict is tested before the valid flag, so a valid report with a caution shows the
        // caution. Of several cautions just the first is shown, to keep the row to one line.
        if (verdict != json.end() && *verdict == "nothingToCompensate") {
            row.words = "nothing to compensate";
        } else if (verdict != json.end() && *verdict == "caution" && cautions != json.end() &&
                   cautions->is_array() && !cautions->empty() && cautions->front().is_string()) {
            row.words = "caution: " + cautions->front().get<std::string>();
        } else if (valid != json.end() && valid->is_boolean() && valid->get<bool>()) {
            row.words = "valid";
        } else if (const auto warnings = json.find("warnings");
                   warnings != json.end() && warnings->is_array() && !warnings->empty() &&
                   warnings->front().is_string()) {
            row.words = "not valid: " + warnings->front().get<std::string>();
        }
    };
    return summary;
}

int runSurveyBatch(const std::vector<BatchSurvey>& plan, const BatchSettings& settings,
                   const SurveyRun& run, const BatchSummary& summary, std::ostream& out,
                   std::ostream& err) {
    std::int64_t totalBytes = 0;
    for (const BatchSurvey& survey : plan) {
        totalBytes += fileBytes(survey.survey);
    }
    BatchProgress progress(err, settings.progress, plan.size(), totalBytes);
    std::vector<BatchResult> results(plan.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to one worker only, so no survey is run twice; a worker ends
        // when it draws an index past the plan.
        for (std::size_t i; (i = next.fetch_add(1)) < plan.size();) {
            std::ostringstream heldOut;
            std::ostringstream heldErr;
            // Stands as the exit code when the run throws. The exception is caught here because
            // one leaving a thread's function would terminate the whole program.
            int code = ExitFailure;
            try {
                code = run(plan[i], heldOut, heldErr);
            } catch (const std::exception& e) {
                heldErr << "ventrix: " << plan[i].survey << ": " << e.what() << "\n";
            }
            SummaryRow row;
            // Reads the run's JSON before the lock is taken, so that file reading does not hold up
            // the other workers.
            summary.read(plan[i], code, row);
            // A failed run is described by its first complaint, whatever the summary read.
            if (code != ExitValid || row.words.empty()) {
                row.words = code == ExitValid ? "done" : firstComplaint(heldErr.str(), code);
            }
            const std::lock_guard<std::mutex> hold(lock);
            results[i] = {true, code, heldOut.str(), heldErr.str(), std::move(row)};
            finished.notify_all();
        }
    };
    // No more threads than surveys: 8 jobs for 3 surveys start 3. Jobs of 0 count as 1, and an
    // empty plan starts none and skips the loop below.
    const std::size_t threads = std::min<std::size_t>(std::max(1U, settings.jobs), plan.size());
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }

    // Each survey's text is written once it and every survey before it are done, so that the
    // tables stay whole and in the order given, whatever order the jobs end in. The results
    // of finished surveys no longer change, so they are written without the lock.
    int worst = ExitValid;
    // Marks surveys already reported to the progress line. It is kept apart from `shown` because a
    // survey may finish, and count as progress, long before its text has its turn.
    std::vector<bool> counted(plan.size(), false);
    for (std::size_t shown = 0; shown < plan.size();) {
        std::size_t ready = shown;
        {
            std::unique_lock<std::mutex> hold(lock);
            // The time limit lets the progress line be redrawn while long runs go on. A
            // notification sent while this thread is busy writing is not lost, as the condition is
            // checked under the lock before waiting.
            finished.wait_for(hold, std::chrono::milliseconds(500), [&] {
                for (std::size_t i = 0; i < plan.size(); ++i) {
                    if (results[i].done && !counted[i]) {
                        return true;
                    }
                }
                return false;
            });
            for (std::size_t i = 0; i < plan.size(); ++i) {
                if (results[i].done && !counted[i]) {
                    counted[i] = true;
                    progress.fileDone(fileBytes(plan[i].survey), results[i].row.records);
                }
            }
            // Stops at the first unfinished survey: with 0 and 2 done but 1 running, `ready`
            // becomes 1 and the text of 2 stays held.
            while (ready < plan.size() && results[ready].done) {
                ++ready;
            }
        }
        for (; shown < ready; ++shown) {
            // The progress line is on `err` too, so it must be out of the way before a survey's
            // text is written; it is redrawn after the loop.
            progress.clear();
            writeHeld(plan[shown], results[shown], shown == 0, out, err);
            worst = worstExitCode(worst, results[shown].exitCode);
        }
        progress.redraw();
    }
    // All results are in by now, so the joins are short. They are still needed: destroying a
    // joinable thread terminates the program.
    for (std::thread& worker : workers) {
        worker.join();
    }
    progress.finish();
    writeSummary(plan, results, summary, out);
    return worst;
}

int planAndRunBatch(const std::vector<std::string>& surveys, const std::string& folder,
                    const OutputNames& names, unsigned jobs, bool quiet, const SurveyRun& run,
                    const BatchSummary& summary, std::ostream& out, std::ostream& err) {
    std::vector<BatchSurvey> plan;
    // Any refusal ends the command here, before a single survey is run.
    if (const int refused = planBatch(surveys, folder, names, plan, err); refused != ExitValid) {
        return refused;
    }
    const BatchSettings settings{jobs > 0 ? jobs : defaultJobs(),
                                 !quiet && ::isatty(STDERR_FILENO) == 1};
    return runSurveyBatch(plan, settings, run, summary, out, err);
}

} // namespace ventrix
