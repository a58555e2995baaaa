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

#include "quellin/Connection.h"

namespace quellin {

constexpr double kQuickExchangeTimeout = 1.0;

struct SessionOptions {
    double connect_timeout = kConnectTimeout;
    double answer_timeout = kAnswerTimeout;
    bool fast_reads = false;

    static SessionOptions quick() { return {kQuickExchangeTimeout, kQuickExchangeTimeout}; }
    static SessionOptions withFastReads() {
        SessionOptions options;
        options.fast_reads = true;
        return options;
    }
};

} // namespace quellin
