// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A TCP client socket on the platform's own socket interface: POSIX sockets,
// or Winsock on Windows. Every wait it makes is bounded, the connection
// attempt included. It knows nothing of Qt, so that both halves build with
// the platform's compiler alone; the instrument's link (SocketConnection)
// turns its failures into the library's failure kinds.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quellin {

class TcpSocket {
public:
    // A failure in the platform's own terms: the system's error number
    // (errno, or the Winsock error number on Windows) and its text in the
    // system's local 8-bit encoding.
    class Failure : public std::runtime_error {
    public:
        // The same split that the library makes for every operating-system
        // error: a broken connection, a time-out, or anything else.
        enum class Kind { Connection, TimedOut, Other };

        Failure(Kind kind, int code, const std::string& message)
            : std::runtime_error(message), failure_kind(kind), error_code(code) {}
        Kind kind() const { return failure_kind; }
        int code() const { return error_code; }

    private:
        Kind failure_kind;
        int error_code;
    };

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to an IPv4 address text and a port. An attempt that has not
    // completed after timeout_ms is given up with a TimedOut failure; a
    // refused one is a Connection failure, an address that is no IPv4
    // address text an Other one.
    void connect(const std::string& ipv4, std::uint16_t port, int timeout_ms);
    // Waits up to timeout_ms for data (or the peer's end); false when the
    // time passed in silence.
    bool waitReadable(int timeout_ms);
    // Takes up to `size` bytes of what has arrived; 0 when nothing is there
    // after all. The peer's end of the connection is a Connection failure:
    // no answer can come any more.
    std::size_t receive(char* buffer, std::size_t size);
    // Sends every byte, each part within timeout_ms (else a TimedOut failure).
    void sendAll(const char* data, std::size_t size, int timeout_ms);
    void close();
    bool isOpen() const { return handle != kNoHandle; }

    // A time-out with this platform's error number for it.
    static Failure timedOut(const std::string& message);

private:
    // The texts of the failures both halves raise themselves.
    static constexpr const char* kPeerClosed = "Connection closed by the instrument";
    static constexpr const char* kTimedOut = "timed out";

    // The platform's socket handle; Windows' INVALID_SOCKET reads as -1 too.
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle = kNoHandle;
};

} // namespace quellin
