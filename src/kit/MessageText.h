// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTextBrowser>

// The message log of the main window: one entry per message, each with the
// time it arrived and a colour. Links in an entry open in the system's web
// browser.
//
// Text from outside the program (instrument answers, error texts, port names,
// profile values) goes through addText, which shows it exactly as written:
// "<b>" in an answer reads "<b>", it never turns into markup. Only the
// program's own messages that need markup, such as a notice that carries a
// link, go through addHtml, and their author escapes every part that came
// from outside (QString::toHtmlEscaped) before putting the markup around it.
class MessageText : public QTextBrowser {
    Q_OBJECT

public:
    explicit MessageText(QWidget* parent = nullptr);

    // Appends `text` as plain text in the colour named by `colour` ("r" or
    // "red", "g" or "green", "b" or "blue"; anything else is black).
    void addText(const QString& text, const QString& colour = QString());
    // Appends `html`, markup of the program's own making, in the same way.
    void addHtml(const QString& html, const QString& colour = QString());

    // The colour code ("AC1B2C") that a colour name gives.
    static QString colourCode(const QString& colour);

private:
    bool following = true;
};
