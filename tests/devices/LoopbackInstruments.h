// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small stand-ins for instruments, each answering in a background thread on
// this machine only: a serial instrument on a pseudo-terminal, a TCP
// instrument on 127.0.0.N:8888 and a UDP responder that answers the discovery
// broadcast from chosen loopback addresses with chosen delays. They let the
// discovery tests set exact timings (a reply window held open, an answer that
// comes too late, a port whose output is held).

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace loopback {

constexpr int kPollMs = 20;

inline void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline sockaddr_in socketAddress(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// The background thread of a stand-in: runs its serving loop until stopped.
class ServeThread {
public:
    ~ServeThread() { stop(); }
    template <typename Loop> void start(Loop loop) {
        serving = true;
        thread = std::thread(std::move(loop));
    }
    void stop() {
        serving = false;
        if (thread.joinable())
            thread.join();
    }
    bool running() const { return serving; }

private:
    std::atomic<bool> serving{false};
    std::thread thread;
};

// The serial-number answers used by the tests.
inline QByteArray serialOfYear21() {
    return QByteArrayLiteral("40456100AB\n");
}
inline QByteArray serialOfYear67() {
    return QByteArrayLiteral("C090D40123\n");
}

// A serial instrument on a pseudo-terminal. It answers "product id" with
// `identity` (optionally only its first part at once and the rest after
// `tail_delay_ms`) and "serial" with `serial_answer`.
class PtyInstrument {
public:
    QByteArray identity = QByteArrayLiteral("Q-740");
    int split_at = -1;       // >= 0: send only this many bytes at once
    int tail_delay_ms = 300; // then the rest after this long
    bool silent = false;
    QByteArray serial_answer = serialOfYear21();

    PtyInstrument() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave_path = QString::fromLocal8Bit(::ptsname(master));
        // Held open for the whole life of the stand-in: the master side never
        // sees a hang-up between the program's sessions, and output can be
        // held through it.
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~PtyInstrument() {
        stop();
        if (slave >= 0) {
            ::tcflow(slave, TCOON);
            ::close(slave);
        }
        if (master >= 0)
            ::close(master);
    }
    bool valid() const { return master >= 0 && slave >= 0; }
    QString path() const { return slave_path; }

    void start() {
        serving.start([this] { run(); });
    }
    void stop() { serving.stop(); }
    // Holds the port's output, as flow control does: a write to it cannot
    // complete until output resumes.
    void holdOutput() { ::tcflow(slave, TCOOFF); }

    std::atomic<int> probes{0};
    std::atomic<int> serial_requests{0};

private:
    void send(const QByteArray& bytes) {
        if (!bytes.isEmpty())
            (void)!::write(master, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    void run() {
        QByteArray pending;
        while (serving.running()) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) {
                pauseMs(kPollMs);
                continue;
            }
            pending.append(buf, static_cast<int>(n));
            if (pending.endsWith("product id")) {
                pending.clear();
                ++probes;
                if (silent)
                    continue;
                if (split_at >= 0) {
                    send(identity.left(split_at));
                    pauseMs(tail_delay_ms);
                    send(identity.mid(split_at));
                } else {
                    send(identity);
                }
            } else if (pending.endsWith("serial")) {
                pending.clear();
                ++serial_requests;
                if (!silent)
                    send(serial_answer);
            }
        }
    }

    int master = -1;
    int slave = -1;
    QString slave_path;
    ServeThread serving;
};

// A TCP instrument on host:8888 answering "serial" and "product id".
class TcpInstrument {
public:
    QByteArray serial_answer = serialOfYear21();
    QByteArray identity = QByteArrayLiteral("Q-740\n");

    explicit TcpInstrument(const char* host, int port = 8888) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in a = socketAddress(host, port);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 8) != 0) {
            ::close(listener);
            listener = -1;
        }
    }
    ~TcpInstrument() {
        stop();
        if (listener >= 0)
            ::close(listener);
    }
    bool valid() const { return listener >= 0; }
    void start() {
        serving.start([this] { run(); });
    }
    void stop() { serving.stop(); }

    std::atomic<int> connections{0};
    std::atomic<int> open_connections{0};

private:
    void serve(int fd) {
        QByteArray pending;
        while (serving.running()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<int>(n));
            QByteArray answer;
            if (pending.endsWith("serial"))
                answer = serial_answer;
            else if (pending.endsWith("product id"))
                answer = identity;
            else
                continue;
            pending.clear();
            (void)!::send(fd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
        }
    }
    void run() {
        while (serving.running()) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0)
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++connections;
            ++open_connections;
            serve(fd);
            ::close(fd);
            --open_connections;
        }
    }

    int listener = -1;
    ServeThread serving;
};

// Answers each discovery request ("quel") with the planned replies: each from
// its own loopback address, `delay_ms` after the previous one (the first
// after the request).
class UdpResponder {
public:
    struct Reply {
        QByteArray from;
        int delay_ms;
        QByteArray content;
    };

    explicit UdpResponder(const char* host) : host_text(host) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in a = socketAddress(host, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        bound_port = ntohs(bound.sin_port);
    }
    ~UdpResponder() {
        stop();
        if (fd >= 0)
            ::close(fd);
    }
    bool valid() const { return fd >= 0; }
    QString host() const { return QString::fromLatin1(host_text); }
    int port() const { return bound_port; }

    void plan(std::vector<Reply> replies) { planned = std::move(replies); }
    void start() {
        serving.start([this] { run(); });
    }
    void stop() { serving.stop(); }

    std::atomic<int> requests{0};
    std::atomic<int> requester_port{0};
    std::atomic<int> replies_sent{0};
    QByteArray lastRequest() {
        std::lock_guard<std::mutex> lock(mutex);
        return last_request;
    }

private:
    void run() {
        while (serving.running()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0)
                continue;
            char buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                last_request = QByteArray(buf, static_cast<int>(n));
            }
            ++requests;
            requester_port = ntohs(from.sin_port);
            for (const Reply& r : planned) {
                pauseMs(r.delay_ms);
                const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
                const sockaddr_in a = socketAddress(r.from.constData(), 0);
                ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
                ::sendto(s, r.content.constData(), static_cast<size_t>(r.content.size()), 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from);
                ::close(s);
                ++replies_sent;
            }
        }
    }

    const char* host_text;
    int fd = -1;
    int bound_port = 0;
    std::vector<Reply> planned;
    ServeThread serving;
    std::mutex mutex;
    QByteArray last_request;
};

} // namespace loopback
