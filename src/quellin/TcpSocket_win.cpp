// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's TCP link on Windows: Winsock 2, with WSAPoll for the waits
// and select for the connection attempt. The system's error texts come from
// FormatMessage in the ANSI code page.

#include "quellin/TcpSocket.h"

#include <algorithm>
#include <climits>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace quellin {

namespace {

// Runs one non-blocking stream socket, so that a call on it returns at once and the waiting is
// done apart, in select for the connection attempt and in pollFor for reads and writes. connect()
// must come first: it starts Winsock and stores the socket in `handle`, which the other methods
// use until close() resets it. Winsock reports errors as numbers; failureFor sorts them into the
// three failure kinds and adds the system's text.
SOCKET native(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// The system's text for a Winsock error, in the ANSI code page, without the
// full stop and line end that Windows puts after it.
std::string systemText(int code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to a pointer. The buffer has to go back through LocalFree, after the
    // copy is made.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text ? std::string(text, length) : std::string();
    if (text)
        LocalFree(text);
    // The marks come off one at a time in whatever order they stand: "refused.\r\n" loses the line
    // feed, the carriage return and then the full stop.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Unknown error" : message;
}

TcpSocket::Failure failureFor(int code) {
    // Works from the number passed in, not from WSAGetLastError, so a caller can save the code,
    // close the socket and still report the first error.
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
    // Built on the first call and kept until the process ends. The result stays too, so after a
    // failed start each later connect() raises the same failure without another attempt.
    static const Startup startup;
    if (startup.result != 0)
        throw failureFor(startup.result);
}

bool pollFor(SOCKET socket, SHORT events, int timeout_ms) {
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = events;
    // A negative time-out would make WSAPoll wait without end, so it counts as 0. A positive
    // result can also mean an error or a hang-up; the recv or send that follows brings that out.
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
    // Drops an earlier connection first, so that a failed attempt leaves the object closed, not on
    // its old link.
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
    // Stored before anything else can fail, so that close() or the destructor finds the socket and
    // releases it.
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
        // Read before close(), because closesocket may replace the thread's last error.
        // WSAEWOULDBLOCK only says that the attempt is under way.
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            close();
            throw failureFor(code);
        }
        // select, not WSAPoll: WSAPoll does not report a refused attempt on
        // Windows 10 before version 2004 and would wait out the whole bound.
        fd_set writable;
        // Winsock's select reports a failed attempt in the exception set and a completed one in
        // the write set, so both are watched.
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        const int wait_ms = std::max(0, timeout_ms);
        // Seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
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
        // The exception set alone marks a failure even when SO_ERROR gave no number; it is then
        // reported as a refused connection.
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
        // Nothing has arrived yet. The 0 returned here differs from recv's own 0, which is the
        // peer's end and has been thrown above.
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
        // send may accept only part: of 10 bytes it may take 6, and the next turn offers the
        // remaining 4 from offset 6.
        const int n = ::send(native(handle), data + sent, part, 0);
        if (n != SOCKET_ERROR) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            throw failureFor(code);
        // The send buffer is full. Each such wait gets the whole timeout_ms again, so a long
        // transfer may take longer than that in total.
        if (!pollFor(native(handle), POLLWRNORM, timeout_ms))
            throw timedOut(kTimedOut);
    }
}

void TcpSocket::close() {
    if (handle != kNoHandle) {
        ::closesocket(native(handle));
        // Makes a second close() harmless, as when the destructor follows an explicit one.
        handle = kNoHandle;
    }
}

} // namespace quellin
