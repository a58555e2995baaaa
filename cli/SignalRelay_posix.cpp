// SPDX-License-Identifier: GPL-3.0-or-later
// The stop requests on Linux and other POSIX systems: SIGINT, SIGTERM and
// SIGHUP, passed from the handler to the main thread through a self-pipe.

#include "SignalRelay.h"

#include <cerrno>
#include <csignal>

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
