// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

namespace voltrace {

// The call chain of a failure, taken at the moment it is thrown. By the time a
// catch clause at the top of the program runs, the stack that led to the
// failure is gone; the C++ runtime's throw is therefore hooked (on Linux with
// glibc) to record the return addresses first, and they are turned into
// function names only when a failure is actually reported. Where the hook is
// not available, no chain is recorded.
class ThrowTrace {
public:
    // Innermost call first, one line per call: "  at function + 0x1c in module".
    // `object` is the address of the thrown object (thrownObject() while the
    // failure is being handled). Empty when no chain was recorded for it: a
    // chain of another failure is never given instead.
    static QStringList callChain(const void* object);
    // The address of the failure being handled, as the runtime's throw saw
    // it; null where the C++ library does not tell.
    static const void* thrownObject();
    // Whether this platform records call chains at all.
    static bool available();
    // Loads what recording needs, so that the first throw, even of an
    // out-of-memory failure, needs no loading of its own.
    static void prepare();
    // Records the calling thread's stack for the object being thrown; the
    // runtime hook calls it.
    static void capture(const void* object);
    // Drops what was recorded for `object`: the runtime has just made a new
    // failure at that address, so an earlier record there is another
    // failure's. The runtime hook calls it.
    static void forget(const void* object);
};

} // namespace voltrace
