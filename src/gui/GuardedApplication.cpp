// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/GuardedApplication.h"

#include "gui/CrashHandler.h"

namespace voltrace {

// Wraps Qt's event delivery in a catch-all: an escaping exception is reported while still current,
// and the event counts as unhandled.
GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentFailure();
        return false;
    }
}

} // namespace voltrace
