// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope; called from inside a
// namespace it would declare a different one.
static void initCorvaneResources() {
    Q_INIT_RESOURCE(CorvaneRC);
}

namespace voltrace {

void initResources() {
    // Once is enough; start-up and tests may both ask.
    static const bool registered = (initCorvaneResources(), true);
    Q_UNUSED(registered);
}

} // namespace voltrace
