// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A stand-in, on this machine only, for an instrument whose TCP connection
// never completes while it still answers the discovery datagram: a
// switched-off instrument behind a dead link looks the same to the program.
// Its TCP port on 127.0.0.N listens with a queue of length 0 that is filled
// with connections nobody accepts, so the system drops every later
// connection request unanswered and a client waits until it gives up by
// itself (over two minutes with the system's own bound). Its UDP port (8889
// by default) answers every datagram with 4 bytes from the same address.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testutil {

class StalledInstrument {
public:
    explicit StalledInstrument(const char* host, int tcp_port = 8888, int udp_port = 8889) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = socketAddress(host, tcp_port);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 0) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        bound_tcp_port = ntohs(address.sin_port);
        stalled = fillQueue(address);
        if (udp_port >= 0 && !startResponder(host, udp_port))
            stalled = false;
    }
    ~StalledInstrument() {
        serving = false;
        if (responder.joinable())
            responder.join();
        for (int fd : fillers)
            ::close(fd);
        for (int fd : {listener, udp})
            if (fd >= 0)
                ::close(fd);
    }
    // True once the queue is shown to be full: a further connection request
    // stayed unanswered.
    bool valid() const { return stalled; }
    int tcpPort() const { return bound_tcp_port; }

    std::atomic<int> datagrams{0};

private:
    static sockaddr_in socketAddress(const char* host, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        return a;
    }

    // Opens a connection without waiting; true when it completed within wait_ms.
    static bool connectsWithin(int fd, const sockaddr_in& address, int wait_ms) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (errno != EINPROGRESS)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, wait_ms) <= 0)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0;
    }

    // Linux takes one connection into a queue of length 0 and drops the
    // requests after it; other systems may take a few more. Connections are
    // added until one stays unanswered for 300 ms (the first repetition of
    // a dropped request comes only after 1 s). The first always fits, so it
    // is given as long as a loaded machine may need to complete it.
    bool fillQueue(const sockaddr_in& address) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (connectsWithin(fd, address, fillers.empty() ? 5000 : 300)) {
                fillers.push_back(fd);
                continue;
            }
            ::close(fd);
            return !fillers.empty();
        }
        return false;
    }

    bool startResponder(const char* host, int udp_port) {
        udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in address = socketAddress(host, udp_port);
        if (::bind(udp, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return false;
        serving = true;
        responder = std::thread([this] {
            while (serving) {
                pollfd p{udp, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char request[64];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                if (::recvfrom(udp, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from),
                               &length) < 0)
                    continue;
                ++datagrams;
                ::sendto(udp, "quel", 4, 0, reinterpret_cast<const sockaddr*>(&from), length);
            }
        });
        return true;
    }

    int listener = -1;
    int udp = -1;
    int bound_tcp_port = 0;
    bool stalled = false;
    std::vector<int> fillers;
    std::atomic<bool> serving{false};
    std::thread responder;
};

} // namespace testutil
