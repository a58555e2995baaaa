#include "SignalRelay.h"

#include <cerrno>
#include <csignal>

#include <QtGlobal>

std::atomic<bool> SignalRelay::flag{false};

#ifdef Q_OS_WIN

// ---- Windows: console control events -----------------------------------

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>

#include <QMetaObject>

namespace {

// Windows ends the process about 5 s after the console closes; the run gets
// most of that to switch off and save.
constexpr DWORD kCloseGraceMs = 4500;

// The relay the handler wakes; the handler runs on a thread of its own.
std::mutex relay_mutex;
SignalRelay* relay_instance = nullptr;
HANDLE relay_gone = nullptr; // set when the relay is destroyed

BOOL WINAPI onConsoleEvent(DWORD event) {
    int signal_number = SIGINT;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal_number = SIGTERM;
        break;
    default:
        return FALSE;
    }
    HANDLE gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(relay_mutex);
        if (!relay_instance)
            return FALSE;
        SignalRelay* relay = relay_instance;
        relay->setStopRequested();
        QMetaObject::invokeMethod(
            relay, [relay, signal_number] { emit relay->stop_signal(signal_number); },
            Qt::QueuedConnection);
        gone = relay_gone;
    }
    // Returning from these events ends the process at once.
    if (signal_number == SIGTERM && gone)
        WaitForSingleObject(gone, kCloseGraceMs);
    return TRUE;
}

} // namespace

SignalRelay::SignalRelay(QObject* parent) : QObject(parent) {}

SignalRelay::~SignalRelay() {
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    std::lock_guard<std::mutex> lock(relay_mutex);
    if (relay_instance == this) {
        relay_instance = nullptr;
        if (relay_gone)
            SetEvent(relay_gone);
    }
}

bool SignalRelay::install() {
    {
        std::lock_guard<std::mutex> lock(relay_mutex);
        if (!relay_gone)
            relay_gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        else
            ResetEvent(relay_gone);
        relay_instance = this;
    }
    return SetConsoleCtrlHandler(&onConsoleEvent, TRUE) != FALSE;
}

void SignalRelay::ignoreBrokenPipes() {
    // Windows sends no signal for a closed pipe: the write fails and the run
    // goes on.
}

#else

// ---- POSIX: signals and a self-pipe --------------------------------------

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

int pipe_fds[2] = {-1, -1};

void onSignal(int signal_number) {
    const int saved_errno = errno;
    SignalRelay::setStopRequested();
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a pending notice; nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

SignalRelay::SignalRelay(QObject* parent) : QObject(parent) {}

SignalRelay::~SignalRelay() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    delete notifier;
    for (int& fd : pipe_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool SignalRelay::install() {
    static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");
    if (::pipe(pipe_fds) != 0)
        return false;
    for (int fd : pipe_fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    notifier = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &SignalRelay::drain);

    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal or a dropped remote session (SIGHUP) stops the run
    // as Ctrl+C does: the outputs are switched off and the data kept.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
           sigaction(SIGHUP, &action, nullptr) == 0;
}

void SignalRelay::ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void SignalRelay::drain() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit stop_signal(bytes[i]);
    }
}

#endif
