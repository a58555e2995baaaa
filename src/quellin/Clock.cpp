// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/Clock.h"

#include <chrono>
#include <thread>

namespace quellin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The last stretch of a pause is spent awake: the system's sleep overshoots
// by a tenth of a millisecond or more, which would add a tenth to every 1 ms
// command pause.
constexpr std::chrono::microseconds kAwakeTail{60};

} // namespace

bool Clock::sleepUnless(double seconds, const std::atomic<bool>& flag) {
    constexpr double kSlice = 0.01;
    const double end = monotonic() + seconds;
    for (;;) {
        if (flag.load())
            return false;
        const double left = end - monotonic();
        if (left <= 0)
            return true;
        sleep(left < kSlice ? left : kSlice);
    }
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

void SystemClock::sleep(double seconds) {
    if (!(seconds > 0))
        return;
    tightenTimerSlack();
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(seconds));
    if (deadline - SteadyClock::now() > kAwakeTail)
        std::this_thread::sleep_until(deadline - kAwakeTail);
    while (SteadyClock::now() < deadline)
        std::this_thread::yield();
}

double SystemClock::monotonic() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

} // namespace quellin
