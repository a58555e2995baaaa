// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input on Linux and other POSIX systems: a notifier on the main
// thread reads whatever arrives.

#include "StdinLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

StdinLines::StdinLines(QObject* parent) : QObject(parent) {
    if (::fcntl(STDIN_FILENO, F_GETFL) < 0) {
        ended = true; // no standard input at all
        return;
    }
    notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StdinLines::readAvailable);
}

StdinLines::~StdinLines() = default;

void StdinLines::readAvailable() {
    char bytes[4096];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) {
        // End of input (or an unreadable one): stop listening; a regular
        // file would otherwise report itself readable for ever.
        notifier->setEnabled(false);
    }
    take(n > 0 ? QByteArray(bytes, static_cast<int>(n)) : QByteArray());
}
