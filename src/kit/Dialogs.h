// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every question and chooser the program shows goes through here, so the
// program and its tests agree on what each dialog is: a Yes/No question with
// No as the default (Escape and the close button answer No), the text input
// for a profile name, and the folder chooser. Texts are shown as plain text.

#include <optional>

#include <QString>

class QWidget;

namespace voltrace {

class Dialogs {
public:
    // True only for Yes.
    static bool askYesNo(QWidget* parent, const QString& title, const QString& text);
    // A run found in a journal: save it now, ask again at the next start, or
    // let it go. Yes, No and Discard; No is the default and Escape.
    enum class Recovery { Save, Later, Discard };
    static Recovery askRecovery(QWidget* parent, const QString& title, const QString& text);
    // The entered text, or nothing when cancelled.
    static std::optional<QString> askText(QWidget* parent, const QString& title,
                                          const QString& label);
    // The chosen folder, or the empty text when cancelled.
    static QString chooseDirectory(QWidget* parent, const QString& title,
                                   const QString& start_folder);
    // The file chooser for a picture of the plot, offering PNG and PDF and
    // starting at `start_path`. A name without an extension gets that of the
    // chosen kind, and choosing a file that exists asks before replacing it.
    // The chosen path, or the empty text when cancelled.
    static QString choosePlotFile(QWidget* parent, const QString& title, const QString& start_path);
};

} // namespace voltrace
