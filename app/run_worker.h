#pragma once

#include "app/plot_window.h"
#include "solver/run_state.h"

#include <QMessageBox>
#include <QString>

#include <string>

namespace ventrix {

class CoefficientService;

// Words of the front ends ("the file ...") as a sentence for a box: capital first, full stop.
QString sentence(const std::string& words);

// Text of the report buffer as the report box shows it: CR LF becomes one line break.
QString reportBoxText(const std::string& text);

// What a worker tells the one who started it, called on the worker's thread. Each call returns
// once the listener has dealt with it (a box answered, the bar moved), so the worker's pace is
// the one the user sees.
class RunListener {
public:
    virtual ~RunListener() = default;
    // Moves the progress bar to `percent` (0 to 100).
    virtual void progress(int percent) = 0;
    // Shows a box with the program's caption.
    virtual void message(const QString& text, QMessageBox::Icon icon, const QString& details) = 0;
    // Shows `text` as the run's report, editable.
    virtual void report(const QString& text) = 0;
};

// What a run reads besides its state: the configuration, the coefficient service (null when it
// could not be started) and, if so, why not.
struct RunInputs {
    const RunConfig& config;
    CoefficientService* service;
    const std::string& serviceProblem;
    // When given, a valid run is also checked on held-out parts as `ventrix compute` checks it
    // (10 records a second); the figures go here, no parts when there was no check.
    ValidationResult* validation = nullptr;
};

// One run on a worker thread: streams the survey file, finalises the coefficients (the service
// exchange included) and writes the report into `run`, then gives it to `listener`, and the bar
// back to 0. A file that cannot be opened gives the box "No input file" and an empty report.
// When the service gave no complete answer, a box after the report says the hard terms are not
// finished. Every move of the bar is paced for the eye. Returns 0.
int RunWorker(RunState& run, const RunInputs& inputs, RunListener& listener);

// "Plot..." on a worker thread: applies the coefficients of the finished run `run` to its survey
// and judges them (judgeFinishedRun), moving the bar as it goes and back to 0 at the end.
bool PlotWorker(const RunState& run, double taperExponent, JudgedRun& judged, QString& why,
                RunListener& listener);

} // namespace ventrix
