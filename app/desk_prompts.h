#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

namespace ventrix {

// The caption of the program's message boxes.
inline constexpr char productCaption[] = "Ventrix";

// The modal questions the dialog asks: message boxes and the choice of a survey file. Tests
// put a recorder in place of the real windows, so that nothing waits on a modal loop.
class DeskPrompts {
public:
    virtual ~DeskPrompts() = default;

    // Shows `text` with an OK button in a box owned by `owner`, `details` (when not empty) as
    // the box's informative text below it; returns when it is dismissed.
    virtual void message(QWidget* owner, const QString& caption, const QString& text,
                         QMessageBox::Icon icon, const QString& details) = 0;

    // Asks for a survey file to open; returns its full path, or an empty text when cancelled.
    virtual QString openSurveyFile(QWidget* owner) = 0;

    // Asks where to save a report; returns the path, or an empty text when cancelled.
    virtual QString saveReportFile(QWidget* owner) = 0;
};

// The real windows: QMessageBox and the open-file dialog of makeSurveyFileDialog.
class ModalPrompts final : public DeskPrompts {
public:
    void message(QWidget* owner, const QString& caption, const QString& text,
                 QMessageBox::Icon icon, const QString& details) override;
    QString openSurveyFile(QWidget* owner) override;
    QString saveReportFile(QWidget* owner) override;
};

// Writes `bytes` to `path` whole or not at all. False with `why`, a sentence naming the path and
// the reason, when it cannot.
bool writeReportFile(const QString& path, const QByteArray& bytes, QString& why);

// The open-file dialog of "Load XYZ": the filters "*.xyz" (first) and "All Files (*.*)", which
// shows every file; a typed name need not exist, the run then reports it missing.
std::unique_ptr<QFileDialog> makeSurveyFileDialog(QWidget* owner);

} // namespace ventrix
