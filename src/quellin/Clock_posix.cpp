// SPDX-License-Identifier: GPL-3.0-or-later
// The system clock on Linux asks for the least timer slack for each thread
// that pauses; other POSIX systems keep their own.

#include "quellin/Clock.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace quellin {

void SystemClock::tightenTimerSlack() {
#if defined(__linux__)
    // Linux lets a sleeping thread wake up to 50 µs late by default.
    thread_local const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL) == 0;
    (void)tightened;
#else
    // Other systems keep their own timer behaviour; the awake tail of every
    // pause still ends it on time.
#endif
}

} // namespace quellin
