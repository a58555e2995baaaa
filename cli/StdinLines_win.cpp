// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input on Windows: neither a console nor a pipe can be watched from
// the event loop there, so a reader thread of its own blocks in ReadFile and
// queues each chunk to the main thread.

#include "StdinLines.h"

#include <mutex>
#include <thread>

#include <windows.h>

#include <QMetaObject>

struct StdinLines::Reader {
    std::mutex mutex;
    StdinLines* owner = nullptr; // null once the owner is gone
};

StdinLines::StdinLines(QObject* parent) : QObject(parent), reader(std::make_shared<Reader>()) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        ended = true; // no standard input at all
        return;
    }
    reader->owner = this;
    // The thread blocks in ReadFile until input comes; the program does not
    // wait for it at its end, and the system ends it with the process.
    std::thread([shared = reader, input] {
        for (;;) {
            char bytes[4096];
            DWORD n = 0;
            const bool read = ReadFile(input, bytes, sizeof bytes, &n, nullptr) != FALSE;
            const QByteArray chunk = read ? QByteArray(bytes, static_cast<int>(n)) : QByteArray();
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (!shared->owner)
                    return;
                StdinLines* owner = shared->owner;
                QMetaObject::invokeMethod(
                    owner, [owner, chunk] { owner->take(chunk); }, Qt::QueuedConnection);
            }
            if (chunk.isEmpty())
                return;
        }
    }).detach();
}

StdinLines::~StdinLines() {
    // A chunk posted before this point is dropped with the object's events.
    std::lock_guard<std::mutex> lock(reader->mutex);
    reader->owner = nullptr;
}
