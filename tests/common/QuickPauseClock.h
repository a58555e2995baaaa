// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A clock for real sessions with the simulated instrument where the designed
// pauses are not what a test is about: the 50 ms after a setting, the board's
// pin pauses and the 1 s the outputs get to settle take no time, while the
// 1 ms before every command (and every settle step of that length) is still
// slept, and the time line is the real one. A pause that a stop request may
// end returns at once too, telling whether the request was set. The
// simulator takes a setting at once, so the exchange on the link is the one
// the designed pauses give, only sooner.
//
// Hand it to a quellin::SystemSessionFactory:
//
//     testutil::QuickPauseClock clock;
//     quellin::SystemSessionFactory factory(clock);
//     voltrace::IVMeasurement engine(factory);

#include <atomic>

#include "quellin/Clock.h"
#include "quellin/Device.h"

namespace testutil {

class QuickPauseClock : public quellin::Clock {
public:
    void sleep(double seconds) override {
        if (seconds <= quellin::kCommandPause) {
            quellin::Clock::system().sleep(seconds);
            return;
        }
        ++skipped;
    }
    double monotonic() override { return quellin::Clock::system().monotonic(); }
    bool sleepUnless(double seconds, const std::atomic<bool>& flag) override {
        if (flag.load())
            return false;
        sleep(seconds);
        return !flag.load();
    }

    // The pauses that took no time: a test can tell that its run went
    // through this clock.
    std::atomic<int> skipped{0};
};

} // namespace testutil
