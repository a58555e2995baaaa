// SPDX-License-Identifier: GPL-3.0-or-later
// The lines themselves, the same on every platform; how standard input is
// read is in StdinLines_posix.cpp and StdinLines_win.cpp, chosen by the build.

#include "StdinLines.h"

#include <QTimer>

void StdinLines::request() {
    wanted = true;
    // Answer from the event loop, never from inside the caller.
    QTimer::singleShot(0, this, &StdinLines::serve);
}

void StdinLines::take(const QByteArray& chunk) {
    if (chunk.isEmpty())
        ended = true;
    else
        buffer.append(chunk);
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
