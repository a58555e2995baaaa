// SPDX-License-Identifier: GPL-3.0-or-later
// A driver of the instrument's TCP socket alone, for either platform half:
// built with g++ against TcpSocket_posix.cpp, or with mingw against
// TcpSocket_win.cpp and run under wine, by scripts/windows-check. It needs
// neither Qt nor the rest of the instrument library. Each case prints one
// line, PASS or FAIL with what happened (the error number and the system's
// text for it), then "N passed, N failed"; the exit status is 1 when a case
// failed, 2 when the arguments are wrong.
//
//   tcp_driver --sim ADDRESS:PORT --peer ADDRESS
//
// ADDRESS:PORT is a running quellin-sim. The driver's own peers (a port that
// refuses, a listen queue that is full, a peer that never answers) listen on
// the peer ADDRESS, on ports the system picks. Both must be numeric loopback
// addresses (127.x.x.x): nothing here ever looks up a name.

#include "quellin/TcpSocket.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using quellin::TcpSocket;

namespace {

// The bounds the program itself gives a connection attempt (3 s) and the
// quick exchanges of discovery (1 s); the silent read waits as long as a
// designed read's quiet time several times over.
constexpr int kConnectBound = 3000;
constexpr int kStalledBound = 1000;
constexpr int kSilentBound = 300;
constexpr int kAnswerBound = 10000;
// A loaded machine (or wine's server) may wake a wait late; a bound is still
// told apart from the system's own connect time-out of over two minutes.
constexpr int kLateMargin = 2000;
// Waits end on the system's timer; one that ends a little early is the tick.
constexpr int kEarlyMargin = 20;

// The simulated instrument's answer to the identity query.
constexpr const char* kIdentityQuery = "product id";
constexpr const char* kIdentityAnswer = "Q-740\n";

// ---- the platform's own sockets, for the driver's peers ----

#ifdef _WIN32
using Native = SOCKET;
const Native kNoSocket = INVALID_SOCKET;
constexpr int kRefusedCode = WSAECONNREFUSED;
constexpr int kTimedOutCode = WSAETIMEDOUT;
constexpr int kInvalidCode = WSAEINVAL;
constexpr int kResetCode = WSAECONNRESET;
constexpr const char* kHalf = "Winsock half (TcpSocket_win.cpp)";

int lastError() {
    return WSAGetLastError();
}

void closeNative(Native socket) {
    ::closesocket(socket);
}

// The system's text for an error number, as FormatMessage gives it in the
// ANSI code page, without its full stop and line end.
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
    return message.empty() ? "(FormatMessage has no text)" : message;
}

bool startSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
#else
using Native = int;
const Native kNoSocket = -1;
constexpr int kRefusedCode = ECONNREFUSED;
constexpr int kTimedOutCode = ETIMEDOUT;
constexpr int kInvalidCode = EINVAL;
constexpr int kResetCode = ECONNRESET;
constexpr const char* kHalf = "POSIX half (TcpSocket_posix.cpp)";

int lastError() {
    return errno;
}

void closeNative(Native socket) {
    ::close(socket);
}

std::string systemText(int code) {
    return std::strerror(code);
}

bool startSockets() {
    return true;
}
#endif

std::string describeError(int code) {
    return std::to_string(code) + " \"" + systemText(code) + "\"";
}

// A numeric loopback address: digits and dots after "127.", and a valid
// IPv4 text. Anything else is refused before a socket is made.
bool isLoopbackText(const std::string& text) {
    if (text.rfind("127.", 0) != 0 || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// A TCP socket of the driver's own on ADDRESS and a port the system picks:
// bound only (nobody listens, so a connection is refused), or listening with
// the given queue length.
class Peer {
public:
    Peer(const std::string& address, bool listening, int backlog) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = 0;
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == kNoSocket) {
            failure = "socket: " + describeError(lastError());
            return;
        }
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
            failure = "bind: " + describeError(lastError());
            return;
        }
        if (listening && ::listen(listener, backlog) != 0) {
            failure = "listen: " + describeError(lastError());
            return;
        }
        socklen_t length = sizeof where;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
        bound_port = ntohs(where.sin_port);
    }
    ~Peer() {
        closeAccepted();
        if (listener != kNoSocket)
            closeNative(listener);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool valid() const { return failure.empty(); }
    const std::string& error() const { return failure; }
    std::uint16_t port() const { return bound_port; }

    // Takes the connection waiting in the queue, if one comes within wait_ms.
    bool acceptOne(int wait_ms) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
        if (::select(static_cast<int>(listener) + 1, &readable, nullptr, nullptr, &wait) <= 0)
            return false;
        accepted = ::accept(listener, nullptr, nullptr);
        return accepted != kNoSocket;
    }
    void closeAccepted() {
        if (accepted != kNoSocket)
            closeNative(accepted);
        accepted = kNoSocket;
    }

private:
    Native listener = kNoSocket;
    Native accepted = kNoSocket;
    std::uint16_t bound_port = 0;
    std::string failure;
};

// ---- the cases ----

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string millis(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

const char* kindName(TcpSocket::Failure::Kind kind) {
    switch (kind) {
    case TcpSocket::Failure::Kind::Connection:
        return "connection failure";
    case TcpSocket::Failure::Kind::TimedOut:
        return "time-out";
    case TcpSocket::Failure::Kind::Other:
        break;
    }
    return "other failure";
}

// A failure of the layer as the program would see it: its kind, its number,
// its text, and the system's own text for the number where it differs.
std::string describe(const TcpSocket::Failure& failure) {
    std::string text = std::string(kindName(failure.kind())) + ", error " +
                       std::to_string(failure.code()) + " \"" + failure.what() + "\"";
    const std::string system = systemText(failure.code());
    if (system != failure.what())
        text +=
            " (the system's text for " + std::to_string(failure.code()) + ": \"" + system + "\")";
    return text;
}

// Control characters made visible.
std::string visible(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        } else
            out += c;
    }
    return out;
}

struct Outcome {
    bool passed;
    std::string text;
};

struct Target {
    std::string sim_address;
    std::uint16_t sim_port = 0;
    std::string peer_address;
};

// Connects to the simulated instrument, sends the identity query and reads
// the answer up to its line end.
Outcome simAnswers(const Target& target) {
    TcpSocket socket;
    const Clock::time_point start = Clock::now();
    socket.connect(target.sim_address, target.sim_port, kConnectBound);
    const double connected = millisSince(start);
    const Clock::time_point sent_at = Clock::now();
    socket.sendAll(kIdentityQuery, std::strlen(kIdentityQuery), kConnectBound);
    std::string answer;
    char buffer[256];
    while (answer.find('\n') == std::string::npos) {
        const int left = kAnswerBound - static_cast<int>(millisSince(sent_at));
        if (left <= 0 || !socket.waitReadable(left))
            return {false, "no answer to \"" + std::string(kIdentityQuery) + "\" within " +
                               millis(kAnswerBound) + " (so far \"" + visible(answer) + "\")"};
        answer.append(buffer, socket.receive(buffer, sizeof buffer));
    }
    const double answered = millisSince(sent_at);
    const std::string what = "connected to " + target.sim_address + ":" +
                             std::to_string(target.sim_port) + " in " + millis(connected) + ", \"" +
                             kIdentityQuery + "\" answered \"" + visible(answer) + "\" in " +
                             millis(answered);
    if (answer != kIdentityAnswer)
        return {false, what + ", expected \"" + visible(kIdentityAnswer) + "\""};
    return {true, what};
}

// A port that is bound but not listening: the system refuses the connection.
Outcome refusedPort(const Target& target) {
    Peer refusing(target.peer_address, false, 0);
    if (!refusing.valid())
        return {false, "no refusing port: " + refusing.error()};
    const std::string where = target.peer_address + ":" + std::to_string(refusing.port());
    TcpSocket socket;
    const Clock::time_point start = Clock::now();
    try {
        socket.connect(target.peer_address, refusing.port(), kConnectBound);
    } catch (const TcpSocket::Failure& failure) {
        const double ms = millisSince(start);
        const std::string what = where + ": " + describe(failure) + " after " + millis(ms) +
                                 " (bound " + millis(kConnectBound) + ")";
        const bool right = failure.kind() == TcpSocket::Failure::Kind::Connection &&
                           failure.code() == kRefusedCode && ms < kConnectBound + kLateMargin &&
                           !socket.isOpen();
        return {right, right ? what
                             : what + ", expected a connection failure with error " +
                                   std::to_string(kRefusedCode) + " within the bound"};
    }
    return {false, where + ": connected, though nobody listens there"};
}

// A listening socket whose queue is full: the system leaves every further
// connection request unanswered, and only the layer's bound ends the wait.
Outcome stalledConnection(const Target& target) {
    Peer stalled(target.peer_address, true, 0);
    if (!stalled.valid())
        return {false, "no listening port: " + stalled.error()};
    const std::string where = target.peer_address + ":" + std::to_string(stalled.port());
    // Connections are added until one stays unanswered for 300 ms; Linux
    // takes one into a queue of length 0, other systems a few more. The first
    // always fits, so it gets as long as a loaded machine may need.
    std::vector<std::unique_ptr<TcpSocket>> fillers;
    bool full = false;
    for (int attempt = 0; attempt < 16 && !full; ++attempt) {
        auto filler = std::make_unique<TcpSocket>();
        try {
            filler->connect(target.peer_address, stalled.port(), fillers.empty() ? 5000 : 300);
            fillers.push_back(std::move(filler));
        } catch (const TcpSocket::Failure& failure) {
            if (failure.kind() != TcpSocket::Failure::Kind::TimedOut)
                return {false, where + ": filling the queue: " + describe(failure)};
            full = !fillers.empty();
            if (!full)
                return {false, where + ": not even one connection completed"};
        }
    }
    if (!full)
        return {false, where + ": the queue took " + std::to_string(fillers.size()) +
                           " connections and was still not full"};

    TcpSocket socket;
    const Clock::time_point start = Clock::now();
    try {
        socket.connect(target.peer_address, stalled.port(), kStalledBound);
    } catch (const TcpSocket::Failure& failure) {
        const double ms = millisSince(start);
        const std::string what = where + " (queue full after " + std::to_string(fillers.size()) +
                                 " connections): " + describe(failure) + " after " + millis(ms) +
                                 " (bound " + millis(kStalledBound) + ")";
        const bool right = failure.kind() == TcpSocket::Failure::Kind::TimedOut &&
                           failure.code() == kTimedOutCode && ms >= kStalledBound - kEarlyMargin &&
                           ms < kStalledBound + kLateMargin && !socket.isOpen();
        return {right, right ? what
                             : what + ", expected a time-out with error " +
                                   std::to_string(kTimedOutCode) + " at the bound"};
    }
    return {false, where + ": connected on a full queue"};
}

// A peer that accepts and never answers: the wait for data ends at its
// bound with nothing read.
Outcome silentRead(const Target& target) {
    Peer silent(target.peer_address, true, 1);
    if (!silent.valid())
        return {false, "no listening port: " + silent.error()};
    TcpSocket socket;
    socket.connect(target.peer_address, silent.port(), kConnectBound);
    if (!silent.acceptOne(kConnectBound))
        return {false, "the peer did not accept the connection"};
    const Clock::time_point start = Clock::now();
    const bool readable = socket.waitReadable(kSilentBound);
    const double ms = millisSince(start);
    const std::string what = std::string("waitReadable(") + std::to_string(kSilentBound) +
                             ") returned " + (readable ? "true" : "false") + " after " + millis(ms);
    const bool right = !readable && ms >= kSilentBound - kEarlyMargin &&
                       ms < kSilentBound + kLateMargin && socket.isOpen();
    return {right, right ? what : what + ", expected false at the bound"};
}

// A peer that accepts and then closes its end: the wait ends at once, and
// the receive that follows reports the end as a connection failure.
Outcome peerCloses(const Target& target) {
    Peer closing(target.peer_address, true, 1);
    if (!closing.valid())
        return {false, "no listening port: " + closing.error()};
    TcpSocket socket;
    socket.connect(target.peer_address, closing.port(), kConnectBound);
    if (!closing.acceptOne(kConnectBound))
        return {false, "the peer did not accept the connection"};
    closing.closeAccepted();
    const Clock::time_point start = Clock::now();
    const bool readable = socket.waitReadable(kConnectBound);
    const double waited = millisSince(start);
    if (!readable)
        return {false, "waitReadable stayed false after the peer's end, " + millis(waited)};
    char buffer[64];
    try {
        const std::size_t n = socket.receive(buffer, sizeof buffer);
        return {false, "receive returned " + std::to_string(n) + " bytes after the peer's end"};
    } catch (const TcpSocket::Failure& failure) {
        const std::string what =
            "waitReadable true after " + millis(waited) + ", receive: " + describe(failure);
        const bool right =
            failure.kind() == TcpSocket::Failure::Kind::Connection && failure.code() == kResetCode;
        return {right, right ? what
                             : what + ", expected a connection failure with error " +
                                   std::to_string(kResetCode)};
    }
}

// A text that is no IPv4 address is refused as such, before any socket is
// made and without asking a name service.
Outcome noAddress(const std::string& text) {
    TcpSocket socket;
    const Clock::time_point start = Clock::now();
    try {
        socket.connect(text, 8888, kConnectBound);
    } catch (const TcpSocket::Failure& failure) {
        const double ms = millisSince(start);
        const std::string what = describe(failure) + " after " + millis(ms);
        const bool right = failure.kind() == TcpSocket::Failure::Kind::Other &&
                           failure.code() == kInvalidCode &&
                           failure.what() == "Invalid IPv4 address: " + text && !socket.isOpen();
        return {right, right ? what
                             : what + ", expected \"Invalid IPv4 address: " + text +
                                   "\" with error " + std::to_string(kInvalidCode)};
    }
    return {false, "connected to \"" + text + "\""};
}

bool parseArguments(int argc, char* argv[], Target& target) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--sim") {
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos)
                return false;
            target.sim_address = value.substr(0, colon);
            const std::string port = value.substr(colon + 1);
            if (port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const unsigned long number = std::stoul(port);
            if (number == 0 || number > 65535)
                return false;
            target.sim_port = static_cast<std::uint16_t>(number);
        } else if (name == "--peer") {
            target.peer_address = value;
        } else {
            return false;
        }
    }
    return argc == 5 && isLoopbackText(target.sim_address) && isLoopbackText(target.peer_address);
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // Line ends as they are written, whatever reads the output.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!startSockets()) {
        std::fprintf(stderr, "tcp_driver: the system's sockets could not be started\n");
        return 2;
    }
    Target target;
    if (!parseArguments(argc, argv, target)) {
        std::fprintf(stderr, "usage: tcp_driver --sim 127.x.x.x:PORT --peer 127.x.x.x\n");
        return 2;
    }

    const std::vector<std::pair<std::string, std::function<Outcome()>>> cases = {
        {"sim answers \"product id\"", [&] { return simAnswers(target); }},
        {"refused port", [&] { return refusedPort(target); }},
        {"connection never completes (full listen queue)",
         [&] { return stalledConnection(target); }},
        {"silent read", [&] { return silentRead(target); }},
        {"peer closes the connection", [&] { return peerCloses(target); }},
        {"no address \"no.such.address\"", [] { return noAddress("no.such.address"); }},
        {"no address \"300.1.2.3\"", [] { return noAddress("300.1.2.3"); }},
    };

    std::printf("TCP layer, %s\n", kHalf);
    int passed = 0;
    int failed = 0;
    for (const auto& [name, run] : cases) {
        Outcome outcome{false, ""};
        try {
            outcome = run();
        } catch (const TcpSocket::Failure& failure) {
            outcome = {false, "unexpected " + describe(failure)};
        } catch (const std::exception& e) {
            outcome = {false, std::string("unexpected exception: ") + e.what()};
        }
        std::printf("%s %s: %s\n", outcome.passed ? "PASS" : "FAIL", name.c_str(),
                    outcome.text.c_str());
        std::fflush(stdout);
        (outcome.passed ? passed : failed) += 1;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed > 0 ? 1 : 0;
}
