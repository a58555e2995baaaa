// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/MessageText.h"

#include <QScrollBar>
#include <QTime>

MessageText::MessageText(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    setOpenExternalLinks(true);
    // The log follows its newest entry for as long as the user has not
    // scrolled back. A relayout of the window (the pixel panel changing its
    // rows when a riser board is read) can give the log room for every entry
    // for a moment, which puts the view at the top; when the room shrinks
    // again the view goes back to the newest entry instead of staying there.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following)
            bar->setValue(maximum);
    });
}

QString MessageText::colourCode(const QString& colour) {
    if (colour == QLatin1String("r") || colour == QLatin1String("red")) {
        return QStringLiteral("AC1B2C");
    }
    if (colour == QLatin1String("g") || colour == QLatin1String("green")) {
        return QStringLiteral("009639");
    }
    if (colour == QLatin1String("b") || colour == QLatin1String("blue")) {
        return QStringLiteral("39499C");
    }
    return QStringLiteral("000000");
}

void MessageText::addText(const QString& text, const QString& colour) {
    // Line breaks of a multi-line text (an error with its details) stay line
    // breaks, as they would in plain text.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    addHtml(html, colour);
}

void MessageText::addHtml(const QString& html, const QString& colour) {
    const QString entry = QTime::currentTime().toString(QStringLiteral("HH:mm")) +
                          QStringLiteral(": <span style='color:#") + colourCode(colour) +
                          QStringLiteral("'>") + html + QStringLiteral("</span>");
    append(entry);
}
