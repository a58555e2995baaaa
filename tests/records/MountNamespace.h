// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs part of a test in a child process with a mount namespace of its own,
// so that a small or read-only file system mounted there is seen by nobody
// else: a full disk, a read-only mount. The child mounts what `mount_fs`
// mounts and runs `body`; its report comes back as text. No value when this
// machine gives no mount namespace (the caller skips with its reason).

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testutil {

inline std::optional<QByteArray> inMountNamespace(const std::function<bool()>& mount_fs,
                                                  const std::function<QByteArray()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        QByteArray report = "unavailable";
        if ((unshare(CLONE_NEWNS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mount_fs())
            report = "ran|" + body();
        const ssize_t n = ::write(fds[1], report.constData(), static_cast<size_t>(report.size()));
        _exit(n == report.size() ? 0 : 1);
    }
    ::close(fds[1]);
    QByteArray report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<int>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !report.startsWith("ran|"))
        return std::nullopt;
    return report.mid(4);
}

// A tmpfs of `size` ("64k") at the folder.
inline std::function<bool()> smallDisk(const QString& folder, const char* size) {
    return [folder, size] {
        return mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                     (QByteArray("size=") + size).constData()) == 0;
    };
}

// The folder bound onto itself, read-only.
inline std::function<bool()> readOnly(const QString& folder) {
    return [folder] {
        const QByteArray where = QFile::encodeName(folder);
        return mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, where.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                     nullptr) == 0;
    };
}

} // namespace testutil
