// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one command exchange (write, awaited answer) over TCP and over a
// serial pseudo-terminal, against a loopback peer that answers at once.
// The floor is what the protocol itself fixes: the 1 ms pause before every
// command, plus on TCP the 70 ms of silence that ends every read. It also
// shows what opening a TCP link costs with its bounded connection attempt.
//
//   bench_exchange [exchanges]   (default 200)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <QCoreApplication>

#include "quellin/Device.h"
#include "quellin/SocketConnection.h"

using namespace quellin;

namespace {

constexpr const char* kAnswer = "[0.5,1.2e-06]\n";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers every chunk it receives with one matrix answer, at once.
void answerEveryChunk(int fd, std::atomic<bool>& stop) {
    char buf[1024];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            // A pseudo-terminal reports a hang-up while no program holds
            // its port open; wait for the next one to open it.
            if (n < 0 && errno == EIO) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            break;
        }
        (void)::write(fd, kAnswer, std::strlen(kAnswer));
    }
}

void report(const char* transport, int n, double total, double floor_per) {
    const double per = total / n;
    std::printf("%-6s %4d exchanges: %8.3f ms each, floor %7.3f ms, overhead %6.3f ms (%5.2f %%)\n",
                transport, n, per * 1e3, floor_per * 1e3, (per - floor_per) * 1e3,
                (per - floor_per) / floor_per * 100.0);
}

void benchTcp(int n) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.91", &addr.sin_addr);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 4);
    const int port = ntohs(addr.sin_port);

    std::atomic<bool> stop{false};
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        answerEveryChunk(fd, stop);
        ::close(fd);
    });
    {
        Device dev(QStringLiteral("127.0.0.91"), port);
        dev["smu1"]["oneshot"].call({0.5}); // warm-up
        const double t0 = now();
        for (int i = 0; i < n; ++i)
            dev["smu1"]["oneshot"].call({0.5});
        report("TCP", n, now() - t0, kCommandPause + kSocketTimeout);
    }
    stop = true;
    peer.join();
    ::close(listener);
}

void benchSerial(int n) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    const QString path = QString::fromLocal8Bit(::ptsname(master));
    std::atomic<bool> stop{false};
    std::thread peer([&] { answerEveryChunk(master, stop); });
    {
        Device dev(path);
        dev["smu1"]["oneshot"].call({0.5});
        const double t0 = now();
        for (int i = 0; i < n; ++i)
            dev["smu1"]["oneshot"].call({0.5});
        // The peer answers within microseconds; the exchange's own floor is
        // the 1 ms pause.
        report("serial", n, now() - t0, kCommandPause);
    }
    {
        // Reference: the same 1 ms pause, then the bare round trip through
        // the pseudo-terminal and the peer thread with plain system calls.
        // After the pause both threads wake from idle, which a virtual
        // machine makes slow; the library's own share is the difference.
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
        char buf[64];
        const double t0 = now();
        for (int i = 0; i < n; ++i) {
            Clock::system().sleep(kCommandPause);
            (void)::write(fd, "smu1 oneshot 0.5", 16);
            size_t got = 0;
            while (got < std::strlen(kAnswer)) {
                const ssize_t r = ::read(fd, buf, sizeof buf);
                if (r <= 0)
                    break;
                got += static_cast<size_t>(r);
            }
        }
        const double per = (now() - t0) / n;
        std::printf("serial reference, 1 ms pause + bare pty round trip: %.3f ms each\n",
                    per * 1e3);
        ::close(fd);
    }
    stop = true;
    peer.join();
    ::close(master);
}

// Opening a TCP link: the bounded, non-blocking connection attempt against a
// plain blocking connect with the bare system calls, both to a peer that
// accepts at once. A session opens one link per exchange.
void benchTcpOpen(int n) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.91", &addr.sin_addr);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // A queue long enough for every opening: a full queue would drop a
    // connection request, and its repetition a second later would be timed
    // instead of the opening.
    ::listen(listener, SOMAXCONN);
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    const int port = ntohs(addr.sin_port);

    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;)
                ::close(fd);
        }
    });
    const QString host = QStringLiteral("127.0.0.91");
    double t0 = now();
    for (int i = 0; i < n; ++i) {
        SocketConnection link(host, port);
        link.close();
    }
    const double bounded = (now() - t0) / n;
    t0 = now();
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
    }
    const double plain = (now() - t0) / n;
    std::printf("TCP    %4d openings: %8.3f ms each with the 3 s bound, %.3f ms with a plain "
                "blocking connect\n",
                n, bounded * 1e3, plain * 1e3);
    stop = true;
    peer.join();
    ::close(listener);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::printf("Command exchanges against a loopback peer that answers at once\n");
    benchTcp(n);
    benchTcpOpen(n);
    benchSerial(n);
    return 0;
}
