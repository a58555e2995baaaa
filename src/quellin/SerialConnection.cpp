// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/SerialConnection.h"

#include <algorithm>
#include <cerrno>

#include "quellin/Clock.h"
#include "quellin/Errors.h"

namespace quellin {

namespace {

// The wait for the first byte of an answer looks at the port in slices this
// long, so that a vanished port is noticed promptly.
constexpr int kPollSliceMs = 5;

} // namespace

SerialConnection::SerialConnection(const QString& name, double timeout_seconds)
    : port_name(name), timeout(timeout_seconds), line(SerialLine::open(name)) {}

SerialConnection::~SerialConnection() {
    close();
}

qint64 SerialConnection::bytesWaiting() {
    if (!line)
        throw SerialPortError(EBADF, QStringLiteral("port %1 is not open").arg(port_name));
    return line->bytesWaiting();
}

QString SerialConnection::read(bool wait) {
    Clock& clock = Clock::system();
    const double deadline =
        clock.monotonic() + (wait ? answer_timeout : std::min(answer_timeout, kUnaskedReadBound));
    QString result;
    if (wait) {
        while (bytesWaiting() == 0) {
            checkStop();
            if (clock.monotonic() >= deadline)
                throw TimeoutError(ETIMEDOUT, QStringLiteral("timed out"));
            line->waitForInput(kPollSliceMs);
        }
    }
    // The read ends as soon as nothing is waiting; an instrument that keeps
    // bytes waiting without end is cut off by the bound and the length cap.
    qsizetype bytes = 0;
    for (;;) {
        const qint64 waiting = bytesWaiting();
        if (waiting <= 0)
            break;
        if (clock.monotonic() >= deadline) {
            if (wait)
                throw TimeoutError(ETIMEDOUT, QStringLiteral("answer did not end"));
            break;
        }
        const QByteArray chunk = line->readBytes(waiting);
        if (chunk.size() != waiting)
            break;
        bytes += chunk.size();
        checkLength(bytes);
        try {
            result += decodeChunk(chunk);
        } catch (const DecodeError&) {
            break;
        }
    }
    return result;
}

void SerialConnection::write(const QByteArray& bytes) {
    if (!line)
        throw SerialPortError(EBADF, QStringLiteral("port %1 is not open").arg(port_name));
    if (!written) {
        // A port keeps what arrived while nobody had it open: the rest of an
        // answer that an earlier session did not wait for, say. Read as the
        // answer to this session's first command, it would put every later
        // command one answer out of step. The session's 1 ms pause before
        // this write has passed, so a tail that was still on its way when the
        // port opened is dropped too. Bytes that come later still are taken
        // for an answer: nothing tells them apart. Within a session nothing is
        // dropped; late bytes stay for the session's next read.
        line->discardInput();
        written = true;
    }
    line->writeAll(bytes);
}

void SerialConnection::close() {
    if (line) {
        line->close();
        line.reset();
    }
}

} // namespace quellin
