// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The failure kinds of the instrument library. Callers catch by kind: the
// board catches serial-port errors, the riser query every operating-system
// error, the engine serial-port and connection errors around a pixel's
// initialisation, and the worker turns whatever is left into one error text.
//
//   QuellinError
//   ├── ValueError          bad settings, answers that do not convert
//   │   └── DecodeError     bytes that are not valid UTF-8
//   ├── IndexError          element 0 of an empty answer
//   ├── TypeError           element 0 of a number or of no value
//   ├── InstrumentError     an answer that is not what the command asked for, or
//   │                       one far longer than any real answer
//   ├── StopRequested       a stopped run's session refuses the next exchange
//   └── OSError             "[Errno N] message" (Windows: "[WinError N] message")
//       ├── SerialPortError
//       ├── ConnectionError refused, reset, aborted, broken pipe, closed by the peer
//       └── TimeoutError    no answer, or no connection, within its bound

#include <stdexcept>

#include <QByteArray>
#include <QString>

namespace quellin {

class QuellinError : public std::exception {
public:
    explicit QuellinError(const QString& text);
    const char* what() const noexcept override { return utf8.constData(); }
    // The text a user sees.
    QString text() const { return message; }

private:
    QString message;
    QByteArray utf8;
};

class ValueError : public QuellinError {
public:
    using QuellinError::QuellinError;
};

class DecodeError : public ValueError {
public:
    using ValueError::ValueError;
};

class IndexError : public QuellinError {
public:
    using QuellinError::QuellinError;
};

class TypeError : public QuellinError {
public:
    using QuellinError::QuellinError;
};

// The instrument answered, but not with what the command asks for: text in
// place of a reading, or an answer without end.
class InstrumentError : public QuellinError {
public:
    using QuellinError::QuellinError;
};

// Raised by a session whose run has been asked to stop, before its next
// command goes out and while it waits for an answer; the engine catches it and
// switches the outputs off. It never reaches the user.
class StopRequested : public QuellinError {
public:
    StopRequested() : QuellinError(QStringLiteral("measurement stopped")) {}
};

// An operating-system error. With an error number its text is
// "[Errno N] message" ("[WinError N] message" on Windows); without one it is
// the message alone, as for the engine's "No device holder detected.".
class OSError : public QuellinError {
public:
    explicit OSError(const QString& message);
    OSError(int error_number, const QString& message);
    int errorNumber() const { return errnum; }
    QString strerror() const { return description; }
    // "[Errno N] message" on this platform.
    static QString formatText(int error_number, const QString& message);

private:
    int errnum = 0;
    QString description;
};

class SerialPortError : public OSError {
public:
    using OSError::OSError;
};

class ConnectionError : public OSError {
public:
    using OSError::OSError;
};

class TimeoutError : public OSError {
public:
    using OSError::OSError;
};

// Raises the operating-system error that belongs to a C library error number:
// a connection error for refused, reset, aborted and broken connections, a
// time-out error for ETIMEDOUT, else a plain operating-system error.
[[noreturn]] void raiseForErrno(int error_number);

} // namespace quellin
