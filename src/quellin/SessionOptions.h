// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The waits of one instrument session: how long its connection attempt may
// take and how long an awaited answer may be in coming. A measurement's
// sessions keep the defaults. The exchanges that run on the GUI thread
// (discovery's checks, the riser query) use quick(): an instrument that
// answers at all does so within milliseconds, so a dead or silent address
// holds the window for about a second at most and is then left out.
//
// Fast reads (off unless asked for) end an awaited TCP answer at its
// terminator instead of at the 70 ms of silence after it, and let a command
// that awaits nothing go without waiting for silence. They suit only an
// instrument known to end every answer with its terminator; serial reads are
// the same either way.
//
// A run's sessions carry its stop request, so that a stop is honoured after
// the exchange in hand wherever the run is: the board's set-up, the
// channels' set-up, the starting-range search or a point.

#include <atomic>

#include "quellin/Connection.h"

namespace quellin {

constexpr double kQuickExchangeTimeout = 1.0;

struct SessionOptions {
    double connect_timeout = kConnectTimeout;
    double answer_timeout = kAnswerTimeout;
    bool fast_reads = false;
    // A run's stop request: the session refuses its next command, and ends a
    // waiting read, once it is set. Null for sessions that are never stopped
    // (discovery, the riser query, a run's switch-off).
    const std::atomic<bool>* stop = nullptr;

    static SessionOptions quick() { return {kQuickExchangeTimeout, kQuickExchangeTimeout}; }
    static SessionOptions withFastReads() {
        SessionOptions options;
        options.fast_reads = true;
        return options;
    }
};

} // namespace quellin
