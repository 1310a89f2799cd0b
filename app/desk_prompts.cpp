/*
 * Shows the dialog's modal windows and writes the report to disk. Each call of ModalPrompts blocks
 * in the window's own event loop until the user answers, and a cancelled choice comes back as an
 * empty path.
 */
#include "app/desk_prompts.h"

#include <QFileDialog>
#include <QSaveFile>

namespace ventrix {

void ModalPrompts::message(QWidget* owner, const QString& caption, const QString& text,
                           QMessageBox::Icon icon, const QString& details) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    if (!details.isEmpty()) {
        box.setInformativeText(details);
    }
    box.exec();
}

QString ModalPrompts::openSurveyFile(QWidget* owner) {
    const auto picker = makeSurveyFileDialog(owner);
    if (picker->exec() != QDialog::Accepted) {
        return {};
    }
    // value(0) yields an empty text if the list is empty, the same answer as a cancelled dialog.
    return picker->selectedFiles().value(0);
}

QString ModalPrompts::saveReportFile(QWidget* owner) {
    return QFileDialog::getSaveFileName(owner, "Save report", QString(),
                                        "Reports (*.txt);;All Files (*)");
}

bool writeReportFile(const QString& path, const QByteArray& bytes, QString& why) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit renames it over the target. A failure at any
    // of the three steps leaves a file already at path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        why = QString("The report cannot be written to %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

std::unique_ptr<QFileDialog> makeSurveyFileDialog(QWidget* owner) {
    auto picker = std::make_unique<QFileDialog>(owner);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::AnyFile);
    // The names are shown without the patterns in brackets; "*.*" in the name is what users
    // know for every file, while the pattern "*" also matches names without a dot.
    picker->setOption(QFileDialog::HideNameFilterDetails);
    picker->setNameFilters({"*.xyz (*.xyz)", "All Files (*.*) (*)"});
    return picker;
}

} // namespace ventrix
