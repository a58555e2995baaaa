// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two requests that reach a running measurement from the GUI thread: the
// stop request (Abort, closing the window, Ctrl+C) and the acknowledgement of
// a manual pixel change. One per run, shared by the thread that asks and the
// worker that honours them. A stop request is never cleared: a stop that
// comes before the worker's first step ends the run before anything is sent,
// and a new run starts with a control of its own.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace voltrace {

class RunControl {
public:
    // Any thread; wakes a pixel-change wait.
    void setStop();
    bool stopRequested() const { return stop.load(); }
    // What the instrument sessions of the run watch: a session ends a
    // waiting read and refuses its next command once it is set.
    const std::atomic<bool>& stopFlag() const { return stop; }

    // The pixel asked for is connected (the dialog closed, a line read).
    void setSwitchClicked();
    bool switchClicked() const { return switch_clicked.load(); }
    // Before each request: an acknowledgement belongs to one request.
    void clearSwitchClicked() { switch_clicked = false; }
    // Waits for the acknowledgement; false when a stop request ended the
    // wait instead (a window closing over the request must not wait for a
    // dialog nobody answers).
    bool waitForSwitch();

private:
    std::atomic<bool> stop{false};
    std::atomic<bool> switch_clicked{false};
    std::mutex mutex;
    std::condition_variable changed;
};

} // namespace voltrace
