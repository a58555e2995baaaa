// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace voltrace {

bool Dialogs::askYesNo(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Dialogs::Recovery Dialogs::askRecovery(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Discard, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Recovery::Save;
    case QMessageBox::Discard:
        return Recovery::Discard;
    default:
        return Recovery::Later;
    }
}

std::optional<QString> Dialogs::askText(QWidget* parent, const QString& title,
                                        const QString& label) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

QString Dialogs::chooseDirectory(QWidget* parent, const QString& title,
                                 const QString& start_folder) {
    return QFileDialog::getExistingDirectory(parent, title, start_folder);
}

QString Dialogs::choosePlotFile(QWidget* parent, const QString& title, const QString& start_path) {
    const QString png = QStringLiteral("PNG image (*.png)");
    const QString pdf = QStringLiteral("PDF document (*.pdf)");
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({png, pdf});
    const bool start_pdf = start_path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    dialog.selectNameFilter(start_pdf ? pdf : png);
    dialog.setDefaultSuffix(start_pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
    // The suffix follows the kind chosen, so the name in the box is the
    // file that will be written.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog, pdf](const QString& filter) {
            dialog.setDefaultSuffix(filter == pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
        });
    // The replace question is ours, asked about the final name: a native
    // dialog asks about the name as typed and leaves the suffix to Qt, so
    // "Cell A Plot" would replace "Cell A Plot.png" unasked.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QFileInfo start(start_path);
    dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return QString();
        const QFileInfo chosen(files.first());
        if (!chosen.exists())
            return files.first();
        const QString question =
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(chosen.fileName());
        if (askYesNo(parent, title, question))
            return files.first();
        // No: back to the dialog, with the name still there to change.
        dialog.setDirectory(chosen.absolutePath());
        dialog.selectFile(chosen.fileName());
    }
}

} // namespace voltrace
