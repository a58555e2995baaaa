#include "quellin/SerialConnection.h"

#include <cerrno>
#include <cmath>

#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

#include "quellin/Clock.h"
#include "quellin/Errors.h"

namespace quellin {

namespace {

// The wait for the first byte of an answer polls the port in slices this
// long, so that a vanished port is noticed promptly.
constexpr int kPollSliceMs = 5;

bool isRealFailure(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    // Modem-line and break controls fail on ports without such lines
    // (pseudo-terminals, some adapters); the data path still works.
    case QSerialPort::UnsupportedOperationError:
        return false;
    default:
        return true;
    }
}

} // namespace

SerialConnection::SerialConnection(const QString& name, double timeout_seconds)
    : port_name(name), timeout(timeout_seconds), port(std::make_unique<QSerialPort>()) {
    port->setPortName(name);
    if (!port->open(QIODevice::ReadWrite)) {
        const QString why = port->errorString();
        port.reset();
        throw SerialPortError(QStringLiteral("could not open port %1: %2").arg(name, why));
    }
    // Line settings may fail on a pseudo-terminal's missing modem lines;
    // only a failure of the port itself counts.
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (isRealFailure(port->error())) {
        const QString why = port->errorString();
        port->close();
        port.reset();
        throw SerialPortError(QStringLiteral("could not configure port %1: %2").arg(name, why));
    }
    port->clearError();
}

SerialConnection::~SerialConnection() { close(); }

void SerialConnection::raisePortError(const QString& what) {
    const QString why = port ? port->errorString() : QStringLiteral("port is closed");
    throw SerialPortError(QStringLiteral("%1 %2: %3").arg(what, port_name, why));
}

qint64 SerialConnection::bytesWaiting() {
    if (!port || !port->isOpen())
        raisePortError(QStringLiteral("port not open:"));
    // Pull what the system holds into the port's buffer, without waiting.
    port->waitForReadyRead(0);
    if (isRealFailure(port->error()))
        raisePortError(QStringLiteral("read failed on"));
    port->clearError();
    return port->bytesAvailable();
}

QString SerialConnection::read(bool wait) {
    QString result;
    if (wait) {
        const double deadline = Clock::system().monotonic() + answer_timeout;
        while (bytesWaiting() == 0) {
            if (Clock::system().monotonic() >= deadline)
                throw TimeoutError(ETIMEDOUT, QStringLiteral("timed out"));
            port->waitForReadyRead(kPollSliceMs);
            if (isRealFailure(port->error()))
                raisePortError(QStringLiteral("read failed on"));
            port->clearError();
        }
    }
    for (;;) {
        const qint64 waiting = bytesWaiting();
        if (waiting <= 0)
            break;
        const QByteArray chunk = port->read(waiting);
        if (chunk.size() != waiting)
            break;
        try {
            result += decodeChunk(chunk);
        } catch (const DecodeError&) {
            break;
        }
    }
    return result;
}

void SerialConnection::write(const QByteArray& bytes) {
    if (!port || !port->isOpen())
        raisePortError(QStringLiteral("port not open:"));
    if (port->write(bytes) != bytes.size())
        raisePortError(QStringLiteral("write failed on"));
    // Hand everything to the system, then wait until the line has sent it.
    while (port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(-1) && isRealFailure(port->error()))
            raisePortError(QStringLiteral("write failed on"));
    }
#ifdef Q_OS_UNIX
    if (::tcdrain(port->handle()) != 0 && errno != ENOTTY && errno != EINVAL && errno != EINTR)
        raisePortError(QStringLiteral("write failed on"));
#endif
    port->clearError();
}

void SerialConnection::close() {
    if (port) {
        port->close();
        port.reset();
    }
}

} // namespace quellin
