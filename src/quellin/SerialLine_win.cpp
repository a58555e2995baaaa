// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's serial port on Windows, through Qt's serial port. The
// system itself keeps a port to one program at a time there.

#include "quellin/SerialConnection.h"

#include <cerrno>

#include <QSerialPort>

#include "quellin/Errors.h"

namespace quellin {

namespace {

bool isRealFailure(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    // Modem-line and break controls fail on ports without such lines; the
    // data path still works.
    case QSerialPort::UnsupportedOperationError:
        return false;
    default:
        return true;
    }
}

int errorNumberOf(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::NotOpenError:
        return EBADF;
    default:
        return EIO;
    }
}

// A serial port through Qt, for the platforms without the POSIX interface.
class QtSerialLine : public SerialLine {
public:
    explicit QtSerialLine(const QString& port_name) : name(port_name) {
        port.setPortName(name);
        if (!port.open(QIODevice::ReadWrite))
            fail(QStringLiteral("could not open port %1").arg(name));
        port.setBaudRate(QSerialPort::Baud9600);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        if (isRealFailure(port.error())) {
            port.close();
            fail(QStringLiteral("could not configure port %1").arg(name));
        }
        port.clearError();
    }

    qint64 bytesWaiting() override {
        // Pull what the system holds into the port's buffer, without waiting.
        port.waitForReadyRead(0);
        check(QStringLiteral("read failed on port %1"));
        return port.bytesAvailable();
    }
    void waitForInput(int millis) override {
        port.waitForReadyRead(millis);
        check(QStringLiteral("read failed on port %1"));
    }
    QByteArray readBytes(qint64 count) override { return port.read(count); }
    void writeAll(const QByteArray& bytes) override {
        if (port.write(bytes) != bytes.size())
            fail(QStringLiteral("write failed on port %1").arg(name));
        while (port.bytesToWrite() > 0) {
            if (!port.waitForBytesWritten(-1))
                check(QStringLiteral("write failed on port %1"));
        }
        port.flush();
        check(QStringLiteral("write failed on port %1"));
    }
    void discardInput() override {
        // Take in what the system holds, then clear Qt's buffer and the
        // driver's together.
        port.waitForReadyRead(0);
        check(QStringLiteral("could not clear port %1"));
        port.clear(QSerialPort::Input);
        port.readAll();
        check(QStringLiteral("could not clear port %1"));
    }
    void close() override { port.close(); }

private:
    void check(const QString& what) {
        if (isRealFailure(port.error()))
            fail(what.arg(name));
        port.clearError();
    }
    [[noreturn]] void fail(const QString& what) {
        throw SerialPortError(errorNumberOf(port.error()),
                              what + QStringLiteral(": ") + port.errorString());
    }

    QString name;
    QSerialPort port;
};

} // namespace

bool claimSerialPort(qintptr handle) {
    Q_UNUSED(handle);
    return true;
}

bool claimSerialPort(const QSerialPort& port) {
    return claimSerialPort(reinterpret_cast<qintptr>(port.handle()));
}

std::unique_ptr<SerialLine> SerialLine::open(const QString& name) {
    return std::make_unique<QtSerialLine>(name);
}

} // namespace quellin
