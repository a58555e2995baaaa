// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's TCP link on Linux and other POSIX systems: BSD sockets and
// poll. A signal never cuts a wait or a transfer short, a peer that closed the
// link raises no SIGPIPE, and programs this one starts do not inherit the
// connection.

#include "quellin/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellin {

namespace {

int native(std::intptr_t handle) {
    return static_cast<int>(handle);
}

using SteadyClock = std::chrono::steady_clock;

// What is left of a wait that a signal cut short.
int millisLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

TcpSocket::Failure failureFor(int code) {
    const std::string text = std::strerror(code);
    switch (code) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        return TcpSocket::Failure(TcpSocket::Failure::Kind::Connection, code, text);
    case ETIMEDOUT:
        return TcpSocket::Failure(TcpSocket::Failure::Kind::TimedOut, code, text);
    default:
        return TcpSocket::Failure(TcpSocket::Failure::Kind::Other, code, text);
    }
}

// Waits for the events until the deadline; a signal does not end the wait.
bool pollFor(int fd, short events, int timeout_ms) {
    int wait_ms = std::max(0, timeout_ms);
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            throw failureFor(errno);
        wait_ms = millisLeft(deadline);
    }
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0; // SO_NOSIGPIPE is set on the socket instead
#endif

} // namespace

TcpSocket::Failure TcpSocket::timedOut(const std::string& message) {
    return Failure(Failure::Kind::TimedOut, ETIMEDOUT, message);
}

void TcpSocket::connect(const std::string& ipv4, std::uint16_t port, int timeout_ms) {
    close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
        throw Failure(Failure::Kind::Other, EINVAL, "Invalid IPv4 address: " + ipv4);

#ifdef SOCK_CLOEXEC
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
    if (fd < 0)
        throw failureFor(errno);
    handle = fd;
#ifndef SOCK_CLOEXEC
    // Programs this one starts must not hold the instrument's connection.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
    const int no_sigpipe = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &no_sigpipe, sizeof no_sigpipe);
#endif
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        const int code = errno;
        close();
        throw failureFor(code);
    }

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A signal during the attempt leaves it running, as EINPROGRESS does.
        if (errno != EINPROGRESS && errno != EINTR) {
            const int code = errno;
            close();
            throw failureFor(code);
        }
        bool ready = false;
        try {
            ready = pollFor(fd, POLLOUT, timeout_ms);
        } catch (const Failure&) {
            close();
            throw;
        }
        if (!ready) {
            close();
            throw timedOut(kTimedOut);
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            close();
            throw failureFor(error);
        }
    }
    // Commands are tiny; they must leave at once, not wait for Nagle.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool TcpSocket::waitReadable(int timeout_ms) {
    return pollFor(native(handle), POLLIN, timeout_ms);
}

std::size_t TcpSocket::receive(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t received = ::recv(native(handle), buffer, size, 0);
        if (received > 0)
            return static_cast<std::size_t>(received);
        if (received == 0)
            throw Failure(Failure::Kind::Connection, ECONNRESET, kPeerClosed);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            throw failureFor(errno);
    }
}

void TcpSocket::sendAll(const char* data, std::size_t size, int timeout_ms) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(native(handle), data + sent, size - sent, kSendFlags);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw failureFor(errno);
        if (!pollFor(native(handle), POLLOUT, timeout_ms))
            throw timedOut(kTimedOut);
    }
}

void TcpSocket::close() {
    if (handle != kNoHandle) {
        ::close(native(handle));
        handle = kNoHandle;
    }
}

} // namespace quellin
