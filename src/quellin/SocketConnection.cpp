#include "quellin/SocketConnection.h"

#include <cerrno>
#include <cmath>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quellin/Clock.h"
#include "quellin/Errors.h"

namespace quellin {

namespace {

int toMillis(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

// Waits until the socket is readable (or writable); false when the time ran out.
bool waitFor(int fd, short events, int millis) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, millis);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raiseForErrno(errno);
        return n > 0;
    }
}

} // namespace

SocketConnection::SocketConnection(const QString& host, int port, double timeout_seconds)
    : host_text(host), port_number(port), timeout(timeout_seconds) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const QByteArray host_bytes = host.toLatin1();
    if (::inet_pton(AF_INET, host_bytes.constData(), &addr.sin_addr) != 1)
        throw OSError(EINVAL, QStringLiteral("Invalid IPv4 address: %1").arg(host));

    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        raiseForErrno(errno);
    // The connection attempt itself waits as long as the operating system lets it.
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int err = errno;
        ::close(fd);
        fd = -1;
        raiseForErrno(err);
    }
    // Commands are tiny; they must leave at once, not wait for Nagle.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SocketConnection::~SocketConnection() { close(); }

QByteArray SocketConnection::receive(double timeout_seconds) {
    if (!waitFor(fd, POLLIN, toMillis(timeout_seconds)))
        return QByteArray();
    char buf[kSocketReceiveSize];
    ssize_t n;
    do {
        n = ::recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        raiseForErrno(errno);
    if (n == 0) {
        // The instrument closed the connection: no answer can come any more,
        // and polling on would only spin.
        throw ConnectionError(ECONNRESET, QStringLiteral("Connection closed by the instrument"));
    }
    return QByteArray(buf, static_cast<int>(n));
}

QString SocketConnection::read(bool wait) {
    if (fd < 0)
        throw OSError(EBADF, QStringLiteral("Bad file descriptor"));
    QString result;
    if (wait) {
        const double deadline = Clock::system().monotonic() + answer_timeout;
        while (result.isEmpty()) {
            const double left = deadline - Clock::system().monotonic();
            if (left <= 0)
                throw TimeoutError(ETIMEDOUT, QStringLiteral("timed out"));
            const QByteArray chunk = receive(std::min(timeout, left));
            result += decodeChunk(chunk);
        }
    }
    for (;;) {
        const QByteArray chunk = receive(timeout);
        if (chunk.isEmpty())
            break;
        result += decodeChunk(chunk);
    }
    return result;
}

void SocketConnection::write(const QByteArray& bytes) {
    if (fd < 0)
        throw OSError(EBADF, QStringLiteral("Bad file descriptor"));
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(fd, POLLOUT, toMillis(timeout)))
            throw TimeoutError(ETIMEDOUT, QStringLiteral("timed out"));
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            raiseForErrno(errno);
        }
        sent += n;
    }
}

void SocketConnection::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace quellin
