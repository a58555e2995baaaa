#include "StdinLines.h"

#include <QTimer>

#ifdef Q_OS_WIN

// ---- Windows: a reader thread --------------------------------------------

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <thread>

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

#else

// ---- POSIX: a notifier on standard input ----------------------------------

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

#endif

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
