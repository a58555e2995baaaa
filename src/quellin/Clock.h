// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every pause and settle wait of the program goes through one clock, so that
// tests can hand in a fake one and assert the exact pauses of a command
// sequence without waiting for them. The system clock sleeps for real and
// reads a monotonic time.

#include <atomic>

namespace quellin {

class Clock {
public:
    virtual ~Clock() = default;
    // Pauses the calling thread for the given number of seconds.
    virtual void sleep(double seconds) = 0;
    // Seconds on a monotonic time line with an arbitrary origin.
    virtual double monotonic() = 0;
    // Pauses like sleep, but ends within about 10 ms once `flag` is set;
    // false when the flag ended the pause (also when it was set before).
    virtual bool sleepUnless(double seconds, const std::atomic<bool>& flag);

    // The real clock, shared by the whole program.
    static Clock& system();
};

class SystemClock : public Clock {
public:
    void sleep(double seconds) override;
    double monotonic() override;

private:
    // Asks the system to wake a pausing thread as close to its time as it
    // can. Called before every pause, it asks only once (per thread or per
    // program, as the platform needs); each platform's half (Clock_posix.cpp,
    // Clock_win.cpp) knows how.
    static void tightenTimerSlack();
};

} // namespace quellin
