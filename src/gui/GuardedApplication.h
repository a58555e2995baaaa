// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

namespace voltrace {

// The application object. A failure that escapes an event handler or a slot
// it called is reported by the crash handler, and the event loop goes on:
// nothing may unwind through Qt's event dispatch.
class GuardedApplication : public QApplication {
    Q_OBJECT

public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace voltrace
