// SPDX-License-Identifier: GPL-3.0-or-later
// The stop requests on Windows: the console's control events. The system
// calls the handler on a thread of its own; the relay's signal is queued to
// the main thread, and a closing console is held back until the run has
// switched off and saved.

#include "SignalRelay.h"

#include <csignal>
#include <mutex>

#include <windows.h>

#include <QMetaObject>

namespace {

// Windows ends the process about 5 s after the console closes; the run gets
// most of that to switch off and save.
constexpr DWORD kCloseGraceMs = 4500;

// The relay the handler wakes; the handler runs on a thread of its own.
std::mutex relay_mutex;
SignalRelay* relay_instance = nullptr;
HANDLE relay_gone = nullptr; // set when the relay is destroyed

BOOL WINAPI onConsoleEvent(DWORD event) {
    int signal_number = SIGINT;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal_number = SIGTERM;
        break;
    default:
        return FALSE;
    }
    HANDLE gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(relay_mutex);
        if (!relay_instance)
            return FALSE;
        SignalRelay* relay = relay_instance;
        relay->setStopRequested();
        QMetaObject::invokeMethod(
            relay, [relay, signal_number] { emit relay->stop_signal(signal_number); },
            Qt::QueuedConnection);
        gone = relay_gone;
    }
    // Returning from these events ends the process at once.
    if (signal_number == SIGTERM && gone)
        WaitForSingleObject(gone, kCloseGraceMs);
    return TRUE;
}

} // namespace

SignalRelay::SignalRelay(QObject* parent) : QObject(parent) {}

SignalRelay::~SignalRelay() {
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    std::lock_guard<std::mutex> lock(relay_mutex);
    if (relay_instance == this) {
        relay_instance = nullptr;
        if (relay_gone)
            SetEvent(relay_gone);
    }
}

bool SignalRelay::install() {
    {
        std::lock_guard<std::mutex> lock(relay_mutex);
        if (!relay_gone)
            relay_gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        else
            ResetEvent(relay_gone);
        relay_instance = this;
    }
    return SetConsoleCtrlHandler(&onConsoleEvent, TRUE) != FALSE;
}

void SignalRelay::ignoreBrokenPipes() {
    // Windows sends no signal for a closed pipe: the write fails and the run
    // goes on.
}
