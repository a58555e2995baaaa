#pragma once

// The instrument's USB virtual serial port: 9600 baud, 8N1, no flow control.
// A read takes the bytes waiting at that moment and ends as soon as none are
// waiting, with no grace period.

#include <memory>

#include "quellin/Connection.h"

class QSerialPort;

namespace quellin {

constexpr double kSerialReadTimeout = 0.1;

class SerialConnection : public Connection {
public:
    // Opens the named port; a port that is missing, busy or not permitted
    // raises a SerialPortError.
    explicit SerialConnection(const QString& port, double timeout = kSerialReadTimeout);
    ~SerialConnection() override;

    QString read(bool wait = true) override;
    // Writes the bytes and waits until no output byte is pending.
    void write(const QByteArray& bytes) override;
    using Connection::write;
    void close() override;

    QString portName() const { return port_name; }
    // How many input bytes the port holds now; a vanished port raises a
    // SerialPortError.
    qint64 bytesWaiting();

private:
    [[noreturn]] void raisePortError(const QString& what);

    QString port_name;
    double timeout;
    std::unique_ptr<QSerialPort> port;
};

} // namespace quellin
