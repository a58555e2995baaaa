// SPDX-License-Identifier: GPL-3.0-or-later
// The system clock on Windows asks for 1 ms timer ticks, so that a 1 ms
// command pause does not last a whole system tick.

#include "quellin/Clock.h"

#include <windows.h>
#include <timeapi.h>

namespace quellin {

void SystemClock::tightenTimerSlack() {
    // Windows wakes sleeping threads on its system tick, 15.6 ms by default:
    // every 1 ms command pause would last a tick. Ask for 1 ms ticks for the
    // life of the program.
    static const bool tightened = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)tightened;
}

} // namespace quellin
