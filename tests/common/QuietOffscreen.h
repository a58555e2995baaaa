// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The offscreen platform warns "This plugin does not support
// propagateSizeHints()" each time a window with a minimum or maximum size is
// shown, which buries a window test's real messages. Call once from
// initTestCase: that one warning is dropped, everything else goes on to the
// test framework's own handler.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace voltrace::test {

inline QtMessageHandler& previousMessageHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void quietOffscreenSizeHints() {
    previousMessageHandler() = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtWarningMsg &&
                message == QLatin1String("This plugin does not support propagateSizeHints()"))
                return;
            if (QtMessageHandler previous = previousMessageHandler())
                previous(type, context, message);
        });
}

} // namespace voltrace::test
