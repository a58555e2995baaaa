#include "StdinLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

StdinLines::StdinLines(QObject* parent) : QObject(parent) {
    if (::fcntl(STDIN_FILENO, F_GETFL) < 0) {
        ended = true; // no standard input at all
        return;
    }
    notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StdinLines::readAvailable);
}

StdinLines::~StdinLines() = default;

void StdinLines::request() {
    wanted = true;
    // Answer from the event loop, never from inside the caller.
    QTimer::singleShot(0, this, &StdinLines::serve);
}

void StdinLines::readAvailable() {
    char bytes[4096];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
        buffer.append(bytes, static_cast<int>(n));
    } else {
        // End of input (or an unreadable one): stop listening; a regular
        // file would otherwise report itself readable for ever.
        ended = true;
        notifier->setEnabled(false);
    }
    serve();
}

void StdinLines::serve() {
    if (!wanted)
        return;
    const int newline = buffer.indexOf('\n');
    if (newline >= 0) {
        buffer.remove(0, newline + 1);
        wanted = false;
        emit line_signal();
    } else if (ended && !buffer.isEmpty()) {
        // A last line without its line end still counts as a line.
        buffer.clear();
        wanted = false;
        emit line_signal();
    } else if (ended) {
        wanted = false;
        emit end_signal();
    }
}
