/*
 * Wraps Qt's modal question, text and folder dialogs as single calls that block until the user
 * answers and return the answer directly. Each dialog lives only for its call, so no state carries
 * over.
 */
#include "views/Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace voltrace {

bool Dialogs::askYesNo(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Enter on the untouched box, Escape and closing the window all answer No; only an explicit
    // Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> Dialogs::askText(QWidget* parent, const QString& title,
                                        const QString& label) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    dialog.setInputMode(QInputDialog::TextInput);
    // Cancelling gives nullopt, while accepting an empty field gives an empty string, so callers
    // can tell them apart.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

QString Dialogs::chooseDirectory(QWidget* parent, const QString& title,
                                 const QString& start_folder) {
    // Returns an empty string when the user cancels.
    return QFileDialog::getExistingDirectory(parent, title, start_folder);
}

} // namespace voltrace
