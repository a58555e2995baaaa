#pragma once

// The waits of one instrument session: how long its connection attempt may
// take and how long an awaited answer may be in coming. A measurement's
// sessions keep the defaults. The exchanges that run on the GUI thread
// (discovery's checks, the riser query) use quick(): an instrument that
// answers at all does so within milliseconds, so a dead or silent address
// holds the window for about a second at most and is then left out.

#include "quellin/Connection.h"

namespace quellin {

constexpr double kQuickExchangeTimeout = 1.0;

struct SessionOptions {
    double connect_timeout = kConnectTimeout;
    double answer_timeout = kAnswerTimeout;

    static SessionOptions quick() { return {kQuickExchangeTimeout, kQuickExchangeTimeout}; }
};

} // namespace quellin
