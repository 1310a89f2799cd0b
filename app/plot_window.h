#pragma once

#include "app/desk_prompts.h"
#include "quality/figure_of_merit.h"
#include "quality/held_out.h"
#include "solver/run_state.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QChartView;

namespace ventrix {

// What the plot window shows of a judged run.
struct JudgedRun {
    QualityReport report;
    FigureOfMerit fom;
    std::string verdictLine; // at the default limit of the figure of merit
    // The run's held-out check; no parts when the run had none.
    ValidationResult validation;
};

// Why the finished run `run` cannot be plotted: no run yet, or a report that is not valid. Empty
// when it can. Quick: it reads nothing.
QString plotRefusal(const RunState& run, double taperExponent);

// Applies the coefficients of the finished run `run` to its own survey file and judges them at
// 10 records a second: the figures, the manoeuvres and the verdict, telling `progress` (may be
// empty) how far it is in percent. False with `why` in words when there is nothing to apply
// (plotRefusal) or the survey cannot be read again.
bool judgeFinishedRun(const RunState& run, double taperExponent, JudgedRun& judged, QString& why,
                      const std::function<void(int)>& progress = {});

// The window of "Plot...": for each survey line the band-passed total field before and after
// compensation against time, each on an axis of its own (before left, after right), one chart
// per line titled with its name, heading (000 to 359) and improvement ratio, the manoeuvres'
// stretches shaded and named once each in the legend; the figures, figure-of-merit table and
// verdict below (and the held-out table when the run had the check), and "Save report..." (Ctrl+S),
// "Copy report" and "Close". The report saved or copied is the run's report followed by the
// figures. Resizable; it deletes itself when closed.
class CPlotWindow final : public QDialog {
    Q_OBJECT
public:
    // `prompts` shows the message boxes and must outlive the window.
    CPlotWindow(const JudgedRun& judged, const std::string& runReport, DeskPrompts& prompts,
                QWidget* parent = nullptr);

    // The text that "Save report..." writes and "Copy report" copies.
    const QString& reportText() const { return m_reportText; }
    // The file picker of "Save report...": takes the window, returns a path or an empty text
    // when cancelled. A save-file dialog unless replaced (tests answer it themselves).
    void setSavePicker(std::function<QString(QWidget*)> picker) {
        m_savePicker = std::move(picker);
    }

    void OnSaveReport();
    void OnCopyReport();

private:
    DeskPrompts& m_prompts;
    QString m_reportText;
    std::function<QString(QWidget*)> m_savePicker;
};

} // namespace ventrix
