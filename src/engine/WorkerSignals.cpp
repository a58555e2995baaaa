// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/WorkerSignals.h"

namespace voltrace {

// Constructing a bundle registers both record types under their qualified names, the spelling that
// the signal declarations use.
WorkerSignals::WorkerSignals(QObject* parent) : QObject(parent) {
    registerTypes();
}

void WorkerSignals::registerTypes() {
    qRegisterMetaType<voltrace::ResultRecord>("voltrace::ResultRecord");
    qRegisterMetaType<voltrace::PixelRecord>("voltrace::PixelRecord");
}

} // namespace voltrace
