// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs a piece of a test as a user without privileges. The tests run as
// root, for whom every folder is writable whatever its mode bits say; to see
// a folder that the process really cannot write, the check runs in a forked
// child that has dropped to the user "nobody" (uid/gid 65534). Run as an
// ordinary user, the piece simply runs in the test process, where a folder
// of mode 0555 is already unwritable.

#include <functional>
#include <optional>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>

namespace testsupport {

constexpr uid_t kNobody = 65534;

inline bool runningAsRoot() {
    return geteuid() == 0;
}

// The bytes the piece returns, or no value when the child could not drop its
// privileges (the caller skips then, saying why).
inline std::optional<QByteArray> runUnprivileged(const std::function<QByteArray()>& piece) {
    if (!runningAsRoot())
        return piece();
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            geteuid() == 0)
            _exit(2);
        const QByteArray out = piece();
        const char* p = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, static_cast<size_t>(left));
            if (n <= 0)
                _exit(3);
            p += n;
            left -= n;
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<int>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

} // namespace testsupport
