// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliLog.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QByteArray>
#include <QLocale>
#include <QTime>

namespace {

// The status line on screen, and how many columns it covers.
QString shown_status;
int shown_width = 0;

void writeBytes(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Blanks rather than an erase sequence: a carriage return and spaces work on
// every console.
void eraseStatus() {
    if (shown_width > 0)
        writeBytes(stderr, '\r' + QByteArray(shown_width, ' ') + '\r');
    shown_width = 0;
}

void drawStatus() {
    if (shown_status.isEmpty())
        return;
    QByteArray bytes = '\r' + shown_status.toLocal8Bit();
    // A shorter line than the last covers the rest of it with blanks.
    if (shown_status.size() < shown_width)
        bytes += QByteArray(shown_width - shown_status.size(), ' ');
    writeBytes(stderr, bytes);
    shown_width = std::max<int>(shown_width, shown_status.size());
}

void writeLine(std::FILE* stream, const QString& text) {
    // Both streams may share the terminal: the status line makes room.
    const bool status_shown = shown_width > 0;
    if (status_shown)
        eraseStatus();
    writeBytes(stream, text.toLocal8Bit() + '\n');
    if (status_shown)
        drawStatus();
}

} // namespace

bool CliLog::statusAvailable() {
#ifdef _WIN32
    static const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    static const bool terminal = isatty(fileno(stderr)) != 0;
#endif
    return terminal;
}

void CliLog::status(const QString& text) {
    if (!statusAvailable())
        return;
    shown_status = text;
    drawStatus();
}

void CliLog::clearStatus() {
    shown_status.clear();
    eraseStatus();
}

QString CliLog::prefix() {
    // The log's clock reads the same in every locale.
    return QLocale::c().toString(QTime::currentTime(), QStringLiteral("HH:mm")) +
           QStringLiteral(": ");
}

void CliLog::message(const QString& text) {
    writeLine(stdout, prefix() + text);
}

void CliLog::error(const QString& text) {
    writeLine(stderr, prefix() + text);
}

void CliLog::plain(const QString& text) {
    writeLine(stdout, text);
}

void CliLog::plainError(const QString& text) {
    writeLine(stderr, text);
}
