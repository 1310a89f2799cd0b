#include "app/ventrixdeskdlg.h"

#include "app/desk_fields.h"
#include "app/desk_hints.h"
#include "app/dialog_units.h"
#include "app/plot_window.h"
#include "app/run_worker.h"
#include "frontend/column_settings.h"
#include "frontend/messages.h"
#include "solver/run_driver.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstdint>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ventrix {

// clang-format off
const char WelcomeText[] =
    "Ventrix - magnetic compensation of survey aircraft\r\n"
    "Provided by the Ventrix developers\r\n"
    "\r\n"
    "Free service for calculation of the coefficients used for\r\n"
    "magnetic compensation.\r\n"
    "\r\n"
    "\r\n"
    "\r\n"
    "Please note:\r\n"
    "\r\n"
    "  1. You should hold internet connection when use this program.\r\n"
    "  2. Only a configured service address needs it; with none configured, the\r\n"
    "     built-in service answers inside this program, with no network at all.\r\n"
    "\r\n";
// clang-format on

namespace {

const char* const aboutItemText = "&About VentrixDesk...";
#ifdef Q_OS_WIN
// Command of the About item in the system menu; the system keeps the low four bits of a
// command for itself.
constexpr unsigned aboutCommand = 0x0010;
#endif

void addLabel(QWidget* parent, const char* text, Qt::Alignment alignment, QRect place) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setGeometry(place);
}

QLineEdit* addField(QWidget* parent, const char* name, QRect place) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setGeometry(place);
    return field;
}

QComboBox* addList(QWidget* parent, const char* name, const QStringList& items, QRect place) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->addItems(items);
    // The height given is that of the dropped list; the closed box is one line high.
    list->setGeometry(place.x(), place.y(), place.width(), list->sizeHint().height());
    return list;
}

} // namespace

namespace {

// Runs `action` on the dialog's thread and waits until it is done. The dialog's thread never
// waits for a worker that is still running, so this cannot deadlock; it is served inside modal
// boxes too.
template <typename Action> void onDialogThread(QObject& dialog, Action action) {
    if (QThread::currentThread() == dialog.thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(&dialog, action, Qt::BlockingQueuedConnection);
}

} // namespace

CMainDialog::CMainDialog(FrontEndSettings settings, DeskPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_settings(std::move(settings)), m_prompts(prompts) {
    // A window of its own with a caption, system menu, minimise and close box and no sizing.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle("VentrixApp ");
    setFont(dialogFont());
    createControls();
    OnInitDialog();
}

CMainDialog::~CMainDialog() {
    if (m_worker != nullptr) {
        m_worker->wait();
    }
}

void CMainDialog::createControls() {
    const DialogUnits units(font());
    setFixedSize(units.size(322, 306));

    // The controls are created in the order the tab key follows.

    // The default button is hidden and disabled, so Enter in a field ends nothing; Enter on a
    // focused button presses that button.
    auto* close = new QPushButton("Close", this);
    close->setObjectName("closeButton");
    close->setGeometry(units.rect(265, 120, 46, 10));
    close->setDefault(true);
    close->setEnabled(false);
    close->hide();
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    m_inputPath = addField(this, "inputPath", units.rect(5, 10, 163, 13));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName("progressBar");
    m_progressBar->setGeometry(units.rect(238, 110, 75, 11));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);

    m_inputMode = addList(this, "inputMode", {"X+Y+ Z", "X+Y", "Z", "fiducial only"},
                          units.rect(5, 45, 75, 65));
    m_outputMode = addList(this, "outputMode", {"with dynamic", "hard & soft", "hard only"},
                           units.rect(5, 85, 75, 70));

    auto* load = new QPushButton("Load XYZ", this);
    load->setObjectName("loadXyz");
    load->setGeometry(units.rect(177, 10, 50, 16));
    connect(load, &QPushButton::clicked, this, &CMainDialog::OnLoadXyz);

    m_lowPass = addField(this, "lowPass", units.rect(95, 45, 55, 12));
    m_highPass = addField(this, "highPass", units.rect(95, 85, 55, 12));

    m_reportBox = new QPlainTextEdit(this);
    m_reportBox->setObjectName("reportBox");
    m_reportBox->setGeometry(units.rect(5, 130, 305, 165));
    m_reportBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_reportBox->setTabChangesFocus(true);

    m_goButton = new QPushButton(this);
    m_goButton->setObjectName("goButton");
    m_goButton->setAccessibleName("Go");
    m_goButton->setGeometry(units.rect(237, 36, 75, 66));
    connect(m_goButton, &QPushButton::clicked, this, &CMainDialog::OnGo);

    addLabel(this, "high pass filter", Qt::AlignLeft, units.rect(95, 75, 55, 10));
    addLabel(this, "low pass filter", Qt::AlignLeft, units.rect(95, 35, 55, 9));
    addLabel(this, "input", Qt::AlignLeft, units.rect(5, 35, 65, 8));
    addLabel(this, "output", Qt::AlignLeft, units.rect(5, 75, 60, 10));
    addLabel(this, "average (optional) ", Qt::AlignHCenter, units.rect(155, 55, 75, 10));

    m_average = addField(this, "averageField", units.rect(165, 65, 55, 15));

    addModeTips(*m_inputMode, *m_outputMode);
    addFieldTips(*m_lowPass, *m_highPass, *m_average);

    // The plot and the save work from the keyboard anywhere in the window, and the line under
    // the report box tells so, as the context menu tells nobody that it is there.
    auto* hint = new QLabel(deskHintText, this);
    hint->setObjectName("hint");
    hint->setTextFormat(Qt::PlainText);
    hint->setGeometry(units.rect(5, 297, 305, 8));
    m_contextMenu.addAction(aboutItemText, this, &CMainDialog::showAbout);
    const struct {
        const char* text;
        const char* name;
        QKeySequence keys;
        void (CMainDialog::*handler)();
    } actions[] = {
        {"&Plot...", "plotAction", QKeySequence(Qt::CTRL | Qt::Key_P), &CMainDialog::OnPlot},
        {"&Save report...", "saveAction", QKeySequence::Save, &CMainDialog::OnSaveReport}};
    for (const auto& a : actions) {
        auto* action = new QAction(a.text, this);
        action->setObjectName(a.name);
        action->setShortcut(a.keys);
        connect(action, &QAction::triggered, this, a.handler);
        addAction(action);
        m_contextMenu.addAction(action);
    }
}

void CMainDialog::OnInitDialog() {
#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const QString item(aboutItemText);
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, aboutCommand, reinterpret_cast<LPCWSTR>(item.utf16()));
    }
#endif
    setWindowIcon(applicationIcon());
    m_inputMode->setCurrentIndex(0);
    m_outputMode->setCurrentIndex(0);
    const QPixmap picture = goPicture();
    m_goButton->setIcon(picture);
    m_goButton->setIconSize(picture.size());
    showWelcome();
    m_goButton->setEnabled(true);

    m_connection = ServiceConnection::open(m_settings, m_serviceProblem);
}

bool CMainDialog::runUnderWay() const {
    return m_worker != nullptr && m_worker->isRunning();
}

CoefficientService* CMainDialog::service() const {
    return m_connection != nullptr ? m_connection->service() : nullptr;
}

void CMainDialog::showWelcome() {
    m_reportBox->setPlainText(reportBoxText(WelcomeText));
    m_reportBox->setReadOnly(true);
}

void CMainDialog::OnGo() {
    resetRunState(m_run);
    RunSettings& settings = m_run.settings;
    settings.coordinateMode = static_cast<CoordinateMode>(3 - m_inputMode->currentIndex());
    settings.outputLevel = static_cast<OutputLevel>(2 - m_outputMode->currentIndex());
    // An empty high pass field is the default of no smoothing, as on the command line.
    const std::int32_t noSmoothing = 0;
    const FieldReading<std::int32_t> lowPass =
        readWidthField(m_lowPass->text(), "low pass filter", "records", nullptr);
    const FieldReading<std::int32_t> highPass =
        readWidthField(m_highPass->text(), "high pass filter", "taps", &noSmoothing);
    const FieldReading<double> average = readAverageField(m_average->text());
    settings.coordinateWidth = lowPass.value;
    settings.dataWidth = highPass.value;
    settings.inputPath = QFile::encodeName(m_inputPath->text()).toStdString();
    settings.averageField = average.value;

    QString reason;
    for (const QString* problem : {&lowPass.problem, &highPass.problem, &average.problem}) {
        if (reason.isEmpty()) {
            reason = *problem;
        }
    }
    if (reason.isEmpty()) {
        // What was read is shown back, so a value read otherwise than meant can be seen.
        m_lowPass->setText(lowPass.shown);
        m_highPass->setText(highPass.shown);
        m_average->setText(average.shown);
        reason = QString::fromLocal8Bit(describeSettingsProblem(checkRunSettings(settings)));
    }
    if (!reason.isEmpty()) {
        // The blanks before the name belong to this box's caption.
        m_prompts.message(this, "   Ventrix", "Wrong parameters", QMessageBox::NoIcon,
                          sentence(reason.toLocal8Bit().toStdString()));
        return;
    }
    // The columns of the configuration file, for the survey chosen and the mode.
    std::string columnProblem;
    std::string chosenColumns;
    if (!resolveRunColumns(m_settings.columns, settings.inputPath, settings.coordinateMode,
                           settings.columns, columnProblem, chosenColumns)) {
        m_prompts.message(this, "   Ventrix", "Wrong parameters", QMessageBox::NoIcon,
                          sentence(columnProblem));
        return;
    }

    settings.recordChecks = m_settings.recordChecks;

    m_goButton->setEnabled(false);
    m_progressBar->setValue(0);
    const RunInputs inputs{m_settings.run, service(), m_serviceProblem, &m_validation};
    if (!startWorker([this, inputs] {
            RunWorker(m_run, inputs, *this);
            onDialogThread(*this, [this] {
                m_goButton->setEnabled(true);
                emit runEnded();
            });
        })) {
        return;
    }
    showWelcome();
}

bool CMainDialog::startWorker(std::function<void()> job) {
    if (m_worker != nullptr) {
        m_worker->wait(); // the last run has enabled "Go": its thread is ending
    }
    // From here until "Go" is enabled again the worker alone uses the run state; this thread
    // writes none of it meanwhile, which is why there is no lock.
    m_worker.reset(QThread::create(std::move(job)));
    m_worker->start();
    if (!m_worker->isRunning() && !m_worker->isFinished()) {
        m_worker.reset();
        m_prompts.message(this, productCaption, "The computation could not be started.",
                          QMessageBox::Warning, {});
        m_goButton->setEnabled(true);
        return false;
    }
    return true;
}

void CMainDialog::OnLoadXyz() {
    const QString path = m_prompts.openSurveyFile(this);
    if (!path.isEmpty()) {
        m_inputPath->setText(path);
    }
}

void CMainDialog::OnPlot() {
    if (runUnderWay()) {
        m_prompts.message(this, productCaption,
                          "A computation is under way; plot it once it is done.",
                          QMessageBox::Information, {});
        return;
    }
    const double taperExponent = m_settings.run.taperExponent;
    const QString refusal = plotRefusal(m_run, taperExponent);
    if (!refusal.isEmpty()) {
        m_prompts.message(this, productCaption, refusal, QMessageBox::Information, {});
        return;
    }
    // Applying to a whole survey takes a while: the worker does it while the window answers,
    // and "Go" waits, as the worker reads the run state.
    m_goButton->setEnabled(false);
    startWorker([this, taperExponent] {
        JudgedRun judged;
        QString why;
        const bool done = PlotWorker(m_run, taperExponent, judged, why, *this);
        judged.validation = m_validation;
        onDialogThread(*this, [&] { showPlot(done, judged, why); });
    });
}

void CMainDialog::OnSaveReport() {
    if (runUnderWay()) {
        m_prompts.message(this, productCaption,
                          "A computation is under way; save its report once it is done.",
                          QMessageBox::Information, {});
        return;
    }
    if (m_run.report.empty()) {
        m_prompts.message(this, productCaption,
                          "There is no report to save yet: choose a survey file and press Go.",
                          QMessageBox::Information, {});
        return;
    }
    const QString path = m_prompts.saveReportFile(this);
    QString why;
    if (!path.isEmpty() && !writeReportFile(path, QByteArray::fromStdString(m_run.report), why)) {
        m_prompts.message(this, productCaption, why, QMessageBox::Warning, {});
    }
}

void CMainDialog::showPlot(bool done, const JudgedRun& judged, const QString& why) {
    m_goButton->setEnabled(true);
    if (done) {
        auto* window = new CPlotWindow(judged, m_run.report, m_prompts, this);
        window->show();
    }
    emit plotEnded();
    if (!done) {
        m_prompts.message(this, productCaption, why, QMessageBox::Information, {});
    }
}

void CMainDialog::progress(int percent) {
    onDialogThread(*this, [this, percent] { m_progressBar->setValue(percent); });
}

void CMainDialog::message(const QString& text, QMessageBox::Icon icon, const QString& details) {
    onDialogThread(*this, [&] { m_prompts.message(this, productCaption, text, icon, details); });
}

void CMainDialog::report(const QString& text) {
    onDialogThread(*this, [&] {
        m_reportBox->setPlainText(text);
        m_reportBox->setReadOnly(false);
    });
}

void CMainDialog::showAbout() {
    // Modal to the whole program; shown without a loop of its own, as nothing waits for it.
    auto* about = new CAboutDialog(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowModality(Qt::ApplicationModal);
    about->show();
}

void CMainDialog::contextMenuEvent(QContextMenuEvent* event) {
    m_contextMenu.popup(event->globalPos());
    event->accept();
}

#ifdef Q_OS_WIN
bool CMainDialog::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == aboutCommand) {
        showAbout();
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif

} // namespace ventrix
