// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/SocketConnection.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "numbers/NumberText.h"
#include "quellin/Clock.h"
#include "quellin/Errors.h"
#include "quellin/Log.h"

namespace quellin {

namespace {

int toMillis(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000.0));
}

// The library's failure kind for a failure of the socket layer.
[[noreturn]] void raise(const TcpSocket::Failure& failure) {
    const QString message = QString::fromLocal8Bit(failure.what());
    switch (failure.kind()) {
    case TcpSocket::Failure::Kind::Connection:
        throw ConnectionError(failure.code(), message);
    case TcpSocket::Failure::Kind::TimedOut:
        throw TimeoutError(failure.code(), message);
    case TcpSocket::Failure::Kind::Other:
        break;
    }
    throw OSError(failure.code(), message);
}

// Whether the answer so far ends with one of the instrument's terminators.
bool endsWithTerminator(const QString& text) {
    return text.endsWith(QLatin1Char('\n')) || text.endsWith(QChar(u'\0'));
}

// Control characters made visible, for a log line.
QString visible(const QByteArray& bytes) {
    QString out;
    for (const QChar c : QString::fromUtf8(bytes)) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

SocketConnection::SocketConnection(const QString& host, int port, double timeout_seconds,
                                   double connect_timeout)
    : host_text(host), port_number(port), timeout(timeout_seconds) {
    try {
        socket.connect(host.toStdString(), static_cast<std::uint16_t>(port),
                       toMillis(connect_timeout));
    } catch (const TcpSocket::Failure& failure) {
        // The same kind the system's own connect time-out raises, but with
        // the address: the user must know which instrument did not answer.
        if (failure.kind() == TcpSocket::Failure::Kind::TimedOut)
            throw TimeoutError(failure.code(),
                               QStringLiteral("could not connect to %1:%2 within %3 s")
                                   .arg(host)
                                   .arg(port)
                                   .arg(numbers::formatDouble(connect_timeout)));
        raise(failure);
    }
}

SocketConnection::~SocketConnection() {
    close();
}

QByteArray SocketConnection::receive(double timeout_seconds) {
    try {
        char buf[kSocketReceiveSize];
        for (;;) {
            if (!socket.waitReadable(toMillis(timeout_seconds)))
                return QByteArray();
            const std::size_t n = socket.receive(buf, sizeof buf);
            // Readable with nothing to take (a segment the system dropped
            // after waking us) is no silence yet.
            if (n > 0)
                return QByteArray(buf, static_cast<int>(n));
        }
    } catch (const TcpSocket::Failure& failure) {
        // The instrument's end of the connection comes here too: no answer
        // can come any more, and waiting on would only spin.
        raise(failure);
    }
}

QString SocketConnection::read(bool wait) {
    if (!socket.isOpen())
        throw OSError(EBADF, QStringLiteral("Bad file descriptor"));
    Clock& clock = Clock::system();
    // An awaited answer must be whole within the answer bound, however it
    // trickles in; a read that awaits nothing ends sooner still.
    const double deadline =
        clock.monotonic() + (wait ? answer_timeout : std::min(answer_timeout, kUnaskedReadBound));
    bool at_deadline = false;

    // The next chunk, or empty after `silence` seconds without data or at the
    // deadline. The wait is cut into short slices so that a stop request is
    // seen while an instrument keeps the link busy or silent.
    const auto next = [&](double silence, bool answer_begun, const QString& so_far) {
        const double until = std::min(clock.monotonic() + silence, deadline);
        for (;;) {
            // A stop ends the wait, but an answer that is already whole (it
            // ends with its terminator) is kept: the point was measured.
            if (stopRequested()) {
                if (answer_begun && endsWithTerminator(so_far))
                    return QByteArray();
                checkStop();
            }
            const double now = clock.monotonic();
            if (now >= until) {
                at_deadline = now >= deadline;
                return QByteArray();
            }
            const QByteArray chunk = receive(std::min(until - now, kStopCheckInterval));
            if (!chunk.isEmpty())
                return chunk;
        }
    };

    QString result;
    qsizetype bytes = 0;
    if (wait) {
        while (result.isEmpty()) {
            const QByteArray chunk = next(timeout, false, result);
            if (at_deadline)
                raise(TcpSocket::timedOut("timed out"));
            bytes += chunk.size();
            result += decodeChunk(chunk);
        }
    }
    // Nothing unasked is waited for; the next write takes it off the link.
    if (fast_reads && (!wait || endsWithTerminator(result)))
        return result;
    for (;;) {
        QByteArray chunk;
        try {
            chunk = next(timeout, wait, result);
        } catch (const ConnectionError& closed) {
            // The instrument closed the link right after its answer: what
            // came is the whole answer. The next command must not go out
            // into a link that is gone.
            peer_gone = std::make_unique<ConnectionError>(closed);
            break;
        }
        if (chunk.isEmpty()) {
            if (at_deadline && wait)
                raise(TcpSocket::timedOut("answer did not end"));
            break;
        }
        bytes += chunk.size();
        checkLength(bytes);
        result += decodeChunk(chunk);
        if (fast_reads && endsWithTerminator(result))
            break;
    }
    return result;
}

void SocketConnection::drainUnasked(const QByteArray& next_command) {
    QByteArray unasked;
    for (;;) {
        const QByteArray chunk = receive(0.0);
        if (chunk.isEmpty())
            break;
        unasked += chunk;
    }
    if (!unasked.isEmpty())
        Log::write(LogLevel::Debug, QStringLiteral("Dropped \"%1\", sent unasked before \"%2\"")
                                        .arg(visible(unasked), QString::fromUtf8(next_command)));
}

void SocketConnection::write(const QByteArray& bytes) {
    if (!socket.isOpen())
        throw OSError(EBADF, QStringLiteral("Bad file descriptor"));
    if (peer_gone)
        throw ConnectionError(*peer_gone);
    if (fast_reads)
        drainUnasked(bytes);
    try {
        socket.sendAll(bytes.constData(), static_cast<std::size_t>(bytes.size()),
                       toMillis(timeout));
    } catch (const TcpSocket::Failure& failure) {
        raise(failure);
    }
}

void SocketConnection::close() {
    socket.close();
}

} // namespace quellin
