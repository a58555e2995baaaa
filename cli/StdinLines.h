// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Lines typed on standard input, for the manual pixel change: the run asks
// for one line per pixel, and a line that arrived early is kept for the next
// request, so a script can answer all of them in advance. The end of the
// input while a line is wanted is reported as end_signal.
//
// POSIX watches standard input with a notifier on the main thread. Windows
// cannot watch a console or a pipe that way: a reader thread of its own
// hands each chunk to the main thread.

#include <memory>

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class StdinLines : public QObject {
    Q_OBJECT
public:
    explicit StdinLines(QObject* parent = nullptr);
    ~StdinLines() override;

    // Asks for the next line: line_signal or end_signal follows, at once when
    // a line is already there or the input has ended.
    void request();

signals:
    void line_signal();
    void end_signal();

private:
    // Takes a chunk of input; an empty one is the end of the input.
    void take(const QByteArray& chunk);
    void serve();

#ifdef Q_OS_WIN
    // Shared with the reader thread, which may outlive this object while it
    // waits for input that never comes.
    struct Reader;
    std::shared_ptr<Reader> reader;
#else
    void readAvailable();
    QSocketNotifier* notifier = nullptr;
#endif
    QByteArray buffer;
    bool ended = false;
    bool wanted = false;
};
