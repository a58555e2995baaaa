#pragma once

// Turns SIGINT and SIGTERM into a Qt signal on the main thread. The handler
// itself only sets a flag and writes one byte into a pipe (both safe inside
// a signal handler); a socket notifier on the pipe's other end emits
// stop_signal. The handler stays installed, so a second Ctrl+C asks for the
// stop again instead of killing the process before the instrument's outputs
// are switched off.

#include <atomic>

#include <QObject>

class QSocketNotifier;

class SignalRelay : public QObject {
    Q_OBJECT
public:
    explicit SignalRelay(QObject* parent = nullptr);
    ~SignalRelay() override;

    // False when the pipe or the handlers could not be set up.
    bool install();
    // Set by the handler itself, readable from any thread.
    static bool requested() { return flag.load(); }

signals:
    void stop_signal(int signal_number);

private:
    static void handle(int signal_number);
    void drain();

    static std::atomic<bool> flag;
    static int pipe_fds[2];
    QSocketNotifier* notifier = nullptr;
};
