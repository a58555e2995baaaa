#include "quellin/TcpSocket.h"

#include <algorithm>
#include <climits>

namespace quellin {

namespace {

const char* const kPeerClosed = "Connection closed by the instrument";
const char* const kTimedOut = "timed out";

} // namespace

TcpSocket::~TcpSocket() {
    close();
}

} // namespace quellin

#ifdef _WIN32

// ---- Windows: Winsock 2 ----------------------------------------------------

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace quellin {

namespace {

SOCKET native(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// The system's text for a Winsock error, in the ANSI code page, without the
// full stop and line end that Windows puts after it.
std::string systemText(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text ? std::string(text, length) : std::string();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Unknown error" : message;
}

TcpSocket::Failure failureFor(int code) {
    switch (code) {
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
        return TcpSocket::Failure(TcpSocket::Failure::Kind::Connection, code, systemText(code));
    case WSAETIMEDOUT:
        return TcpSocket::Failure(TcpSocket::Failure::Kind::TimedOut, code, systemText(code));
    default:
        return TcpSocket::Failure(TcpSocket::Failure::Kind::Other, code, systemText(code));
    }
}

TcpSocket::Failure lastFailure() {
    return failureFor(WSAGetLastError());
}

// Winsock serves a process only after WSAStartup; once is enough.
void startWinsock() {
    struct Startup {
        int result;
        Startup() {
            WSADATA data;
            result = WSAStartup(MAKEWORD(2, 2), &data);
        }
        ~Startup() {
            if (result == 0)
                WSACleanup();
        }
    };
    static const Startup startup;
    if (startup.result != 0)
        throw failureFor(startup.result);
}

bool pollFor(SOCKET socket, SHORT events, int timeout_ms) {
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = events;
    const int ready = WSAPoll(&entry, 1, std::max(0, timeout_ms));
    if (ready == SOCKET_ERROR)
        throw lastFailure();
    return ready > 0;
}

} // namespace

TcpSocket::Failure TcpSocket::timedOut(const std::string& message) {
    return Failure(Failure::Kind::TimedOut, WSAETIMEDOUT, message);
}

void TcpSocket::connect(const std::string& ipv4, std::uint16_t port, int timeout_ms) {
    close();
    startWinsock();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (InetPtonA(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
        throw Failure(Failure::Kind::Other, WSAEINVAL, "Invalid IPv4 address: " + ipv4);

    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET)
        throw lastFailure();
    handle = static_cast<std::intptr_t>(socket);
    // Programs this one starts must not hold the instrument's connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
        const Failure failure = lastFailure();
        close();
        throw failure;
    }

    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        SOCKET_ERROR) {
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            close();
            throw failureFor(code);
        }
        // select, not WSAPoll: WSAPoll does not report a refused attempt on
        // Windows 10 before version 2004 and would wait out the whole bound.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        const int wait_ms = std::max(0, timeout_ms);
        timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) {
            const Failure failure = lastFailure();
            close();
            throw failure;
        }
        if (ready == 0) {
            close();
            throw timedOut(kTimedOut);
        }
        int error = 0;
        int length = sizeof error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (error != 0 || FD_ISSET(socket, &failed)) {
            close();
            throw failureFor(error != 0 ? error : WSAECONNREFUSED);
        }
    }
    // Commands are tiny; they must leave at once, not wait for Nagle.
    const BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool TcpSocket::waitReadable(int timeout_ms) {
    return pollFor(native(handle), POLLRDNORM, timeout_ms);
}

std::size_t TcpSocket::receive(char* buffer, std::size_t size) {
    const int received =
        ::recv(native(handle), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (received == 0)
        throw Failure(Failure::Kind::Connection, WSAECONNRESET, kPeerClosed);
    if (received == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK)
            return 0;
        throw failureFor(code);
    }
    return static_cast<std::size_t>(received);
}

void TcpSocket::sendAll(const char* data, std::size_t size, int timeout_ms) {
    std::size_t sent = 0;
    while (sent < size) {
        const int part = static_cast<int>(std::min<std::size_t>(size - sent, INT_MAX));
        const int n = ::send(native(handle), data + sent, part, 0);
        if (n != SOCKET_ERROR) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            throw failureFor(code);
        if (!pollFor(native(handle), POLLWRNORM, timeout_ms))
            throw timedOut(kTimedOut);
    }
}

void TcpSocket::close() {
    if (handle != kNoHandle) {
        ::closesocket(native(handle));
        handle = kNoHandle;
    }
}

} // namespace quellin

#else

// ---- POSIX: BSD sockets and poll --------------------------------------------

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

#endif
