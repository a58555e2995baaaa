// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/Errors.h"

#include <cerrno>
#include <cstring>

namespace quellin {

// Builds the error texts at construction and sorts C library error numbers into error kinds. The
// UTF-8 bytes are stored beside the text because what() returns a pointer into them, which has to
// stay valid as long as the error object.
QuellinError::QuellinError(const QString& text) : message(text), utf8(text.toUtf8()) {}

OSError::OSError(const QString& message) : QuellinError(message), description(message) {}

// The base gets the numbered text, while strerror() keeps the bare message, which
// Device::command() compares.
OSError::OSError(int error_number, const QString& message)
    : QuellinError(formatText(error_number, message)), errnum(error_number), description(message) {}

QString OSError::formatText(int error_number, const QString& message) {
#ifdef Q_OS_WIN
    return QStringLiteral("[WinError %1] %2").arg(error_number).arg(message);
#else
    return QStringLiteral("[Errno %1] %2").arg(error_number).arg(message);
#endif
}

void raiseForErrno(int error_number) {
    const QString message = QString::fromLocal8Bit(std::strerror(error_number));
    switch (error_number) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        throw ConnectionError(error_number, message);
    case ETIMEDOUT:
        throw TimeoutError(error_number, message);
    default:
        throw OSError(error_number, message);
    }
}

} // namespace quellin
