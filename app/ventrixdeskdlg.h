#pragma once

#include "app/desk_prompts.h"
#include "app/run_worker.h"
#include "frontend/service_connection.h"
#include "frontend/settings.h"
#include "solver/run_state.h"

#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ventrix {

// The notice in the report box before the first run and while a run is under way: 14 lines,
// each ended by CR LF. True with and without a network: only a configured service needs one.
extern const char WelcomeText[];

// The application icon, a horseshoe magnet struck through by a black cross (16, 32, 48 px).
QIcon applicationIcon();
// The picture of "Go" (104 x 98 px), its background colour made transparent.
QPixmap goPicture();

// The About box: the icon, "VentrixApp Version 1.0" and the maker's notice; OK ends it.
class CAboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};

// The main dialog: the survey file, the two modes, the filter widths and the optional
// normalising field; "Go" runs the computation on a worker thread and shows the report.
class CMainDialog final : public QDialog, private RunListener {
    Q_OBJECT
public:
    // Builds the dialog and initialises it, which opens the internet session and, when
    // `settings` names no service address, starts the embedded coefficient service. `prompts`
    // shows the message boxes and the file picker and must outlive the dialog.
    CMainDialog(FrontEndSettings settings, DeskPrompts& prompts, QWidget* parent = nullptr);
    // Waits for a worker that has finished its run. Must not be called while runUnderWay().
    ~CMainDialog() override;

    // The handler of "Go": reads and checks the fields, then starts a run on a worker thread.
    void OnGo();
    // The handler of "Load XYZ": puts the full path of the chosen file into the path field.
    void OnLoadXyz();
    // The handler of "Plot..." in the context menu: the last run's compensation, judged on a
    // worker thread with the progress bar, then shown in a plot window (or why not in a box).
    void OnPlot();
    // The handler of "Save report..." in the context menu (Ctrl+S): writes the last run's report
    // as it was made, CR LF line ends, to a file the user chooses.
    void OnSaveReport();

    // True from a valid press of "Go" or "Plot..." until the worker thread has ended.
    bool runUnderWay() const;

    // The state of the last run; read it only while no run is under way.
    const RunState& runState() const { return m_run; }
    // The coefficient service, or null when it could not be started (serviceProblem says why).
    CoefficientService* service() const;
    const std::string& serviceProblem() const { return m_serviceProblem; }

signals:
    // "Go" has been enabled again after a run.
    void runEnded();
    // "Go" has been enabled again after "Plot...", its window or its box shown.
    void plotEnded();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void createControls();
    void OnInitDialog();
    void showAbout();
    void showWelcome();
    // Starts `job` on a new worker thread; false, with a box, when no thread can be had.
    bool startWorker(std::function<void()> job);
    void showPlot(bool done, const JudgedRun& judged, const QString& why);

    // What the worker tells, each served on the dialog's own thread before it goes on.
    void progress(int percent) override;
    void message(const QString& text, QMessageBox::Icon icon, const QString& details) override;
    void report(const QString& text) override;

    FrontEndSettings m_settings;
    DeskPrompts& m_prompts;
    std::unique_ptr<ServiceConnection> m_connection;
    std::string m_serviceProblem;
    // OnGo writes the run state before the worker starts; after that only the worker touches
    // it until "Go" is enabled again. A plot's worker only reads it.
    RunState m_run;
    ValidationResult m_validation; // the run's held-out check, kept as m_run is
    std::unique_ptr<QThread> m_worker;

    QLineEdit* m_inputPath = nullptr;
    QComboBox* m_inputMode = nullptr;
    QComboBox* m_outputMode = nullptr;
    QLineEdit* m_lowPass = nullptr;
    QLineEdit* m_highPass = nullptr;
    QLineEdit* m_average = nullptr;
    QPlainTextEdit* m_reportBox = nullptr;
    QPushButton* m_goButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QMenu m_contextMenu;
};

} // namespace ventrix
