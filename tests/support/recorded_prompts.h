#pragma once

#include "app/desk_prompts.h"

#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

// Stands in for the dialog's modal windows: records every message box with what the report box
// showed at that moment, and answers the file pickers (open and save) from one list. Outside any
// namespace, as the tests that use it are.
class RecordedPrompts final : public ventrix::DeskPrompts {
public:
    struct Message {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QString reportBox;
        QString details;
    };

    void message(QWidget* owner, const QString& caption, const QString& text,
                 QMessageBox::Icon icon, const QString& details) override {
        const auto* box = owner->findChild<QPlainTextEdit*>("reportBox");
        messages.append(
            {caption, text, icon, box != nullptr ? box->toPlainText() : QString(), details});
    }
    QString openSurveyFile(QWidget*) override {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString saveReportFile(QWidget*) override {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }

    QList<Message> messages;
    QStringList answers; // an empty answer is a cancelled picker
};
