// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns the system's requests to stop into a Qt signal on the main thread,
// so that a run ends with its outputs switched off and its data saved.
//
// POSIX: SIGINT (Ctrl+C), SIGTERM and SIGHUP (a closed terminal or a dropped
// remote session). The handler itself only sets a flag and writes one byte
// into a pipe (both safe inside a signal handler); a socket notifier on the
// pipe's other end emits stop_signal.
//
// Windows: the console's control events. Ctrl+C and Ctrl+Break stop the run
// as SIGINT does. Closing the console window, logging off and shutting down
// stop it as SIGTERM does; Windows ends the process about 5 s after such an
// event, so the handler holds that end back until the run has finished
// (the relay is gone), for 4.5 s at most.
//
// The handlers stay installed, so a second request asks for the stop again
// instead of killing the process before the instrument's outputs are off.

#include <atomic>

#include <QObject>

class QSocketNotifier;

class SignalRelay : public QObject {
    Q_OBJECT
public:
    explicit SignalRelay(QObject* parent = nullptr);
    ~SignalRelay() override;

    // False when the handlers could not be set up.
    bool install();
    // Set by the handler itself, readable from any thread.
    static bool requested() { return flag.load(); }
    // Output into a closed pipe must not end the process in the middle of a
    // run, before the outputs are switched off.
    static void ignoreBrokenPipes();
    // For the platform's handler: records the request. Safe inside a signal
    // handler.
    static void setStopRequested() { flag.store(true); }

signals:
    // The POSIX signal number; on Windows SIGINT for Ctrl+C and Ctrl+Break,
    // SIGTERM for the window's closing, logging off and shutting down.
    void stop_signal(int signal_number);

private:
    static std::atomic<bool> flag;
#ifndef Q_OS_WIN
    // Emits stop_signal for every byte the handler wrote into the pipe.
    void drain();
    QSocketNotifier* notifier = nullptr;
#endif
};
