// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument's USB virtual serial port: 9600 baud, 8N1, no flow control.
// A read takes the bytes waiting at that moment and ends as soon as none are
// waiting, with no grace period.

#include <memory>

#include "quellin/Connection.h"

class QSerialPort;

namespace quellin {

constexpr double kSerialReadTimeout = 0.1;

// The platform's serial port: the POSIX terminal interface on Linux and
// macOS, Qt's serial port on Windows.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Input bytes the system holds now; raises SerialPortError when the port
    // has vanished.
    virtual qint64 bytesWaiting() = 0;
    // Waits up to `millis` for input to arrive; raises when the port vanished.
    virtual void waitForInput(int millis) = 0;
    virtual QByteArray readBytes(qint64 count) = 0;
    // Writes everything and waits until the line has sent it.
    virtual void writeAll(const QByteArray& bytes) = 0;
    // Drops every input byte the port holds now, in the system's buffers and
    // in the backend's own; raises SerialPortError when the port has vanished.
    virtual void discardInput() = 0;
    virtual void close() = 0;

    // Opens the named port with the instrument's line settings.
    static std::unique_ptr<SerialLine> open(const QString& name);
};

// Takes the lock that every serial session of this program holds on its
// open port (`handle` is the port's system handle). False when another
// session or program holds the port: discovery must then leave it alone.
// The system itself keeps ports exclusive on Windows.
bool claimSerialPort(qintptr handle);
// The same for a port opened with QSerialPort, whose handle is a descriptor
// on POSIX and a HANDLE on Windows.
bool claimSerialPort(const QSerialPort& port);

class SerialConnection : public Connection {
public:
    // Opens the named port; a port that is missing, busy or not permitted
    // raises a SerialPortError.
    explicit SerialConnection(const QString& port, double timeout = kSerialReadTimeout);
    ~SerialConnection() override;

    QString read(bool wait = true) override;
    // Writes the bytes and waits until no output byte is pending. The first
    // write of a connection drops whatever the port held before it: see
    // SerialConnection.cpp.
    void write(const QByteArray& bytes) override;
    using Connection::write;
    void close() override;

    QString portName() const { return port_name; }
    // How many input bytes the port holds now; a vanished port raises a
    // SerialPortError.
    qint64 bytesWaiting();

private:
    QString port_name;
    double timeout;
    std::unique_ptr<SerialLine> line;
    bool written = false;
};

} // namespace quellin
