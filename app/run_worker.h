#pragma once

namespace ventrix {

class CMainDialog;

// The worker thread of one run of `dialog`: streams the survey file, finalises the
// coefficients (the service exchange included) and writes the report, then shows it in the
// report box, editable, returns the progress bar to 0 and enables "Go". A file that cannot be
// opened gives the box "No input file" and an empty report. When the service gave no
// complete answer, a box after the report says the hard terms are not finished. The dialog is
// changed only on its own thread, through blocking queued calls. Returns 0.
int RunWorker(CMainDialog& dialog);

// Waits 100 ms, then moves the progress bar of `dialog` to `percent` (0 to 100) and returns
// once the bar shows it. Callable from any thread.
void SetProgress(CMainDialog& dialog, int percent);

} // namespace ventrix
