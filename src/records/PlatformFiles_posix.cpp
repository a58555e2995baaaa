// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX half of the records' files: descriptors opened create-only and
// without following links, the no-replace move (renameat2, else a hard link),
// fsync before a file takes its name, and flock on the live run's journal.

#include "records/PlatformFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "records/FileFunctions.h"
#include "records/FilePathCheck.h"

namespace voltrace {

namespace platform_files {

namespace {

// Writes all bytes to the descriptor, honouring the test hook; false with
// errno set on failure.
bool writeAll(int fd, const QByteArray& bytes) {
    const bool faulty = faultForNextFile();
    qint64 done = 0;
    const qint64 size = bytes.size();
    while (done < size) {
        const qint64 allowed = allowedByFault(faulty, done, size - done);
        if (allowed == 0) {
            errno = faultError();
            return false;
        }
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(allowed));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Moves the temporary file to `to` unless something is there. errno is
// EEXIST when the name is taken.
bool moveWithoutReplacing(const QByteArray& from, const QByteArray& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the no-replace move say so; a hard link gives
    // the same guarantee there, since it never replaces either.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    // Some shared drives know neither; there the name is looked at right
    // before the move, the best such a file system allows.
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return false;
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

QString lineEnd() {
    return QStringLiteral("\n");
}

bool removeFileOnly(const QString& path) {
    // The C library's remove would take an empty folder too.
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

ReadResult readRegularFile(const QString& path, qint64 limit, QByteArray* out, QString* reason) {
    // Opened without waiting, and looked at again through the open file: a
    // pipe put in its place since the caller looked is still refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::NotFound;
        *reason = qt_error_string(errno);
        return ReadResult::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotAFile;
    }
    QByteArray bytes;
    bytes.resize(static_cast<int>(limit));
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            *reason = qt_error_string(error);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.resize(static_cast<int>(got));
    *out = bytes;
    return ReadResult::Read;
}

QFile* createHeldFile(const QString& path, QString* reason, bool* taken) {
    *taken = false;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *taken = errno == EEXIST;
        *reason = qt_error_string(errno);
        return nullptr;
    }
    // The lock tells other processes (a second window, voltrace-cli) that
    // this run is alive; it goes with the file's closing, also in a crash.
    ::flock(fd, LOCK_EX | LOCK_NB);
    auto* file = new QFile;
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        *reason = file->errorString();
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

bool heldByAnotherProcess(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void removeHeldFile(const QString& path, const std::function<void()>& close_file) {
    // Removed while still held, so no other process takes it for a run
    // left behind in between.
    ::unlink(QFile::encodeName(path).constData());
    close_file();
}

} // namespace platform_files

using namespace platform_files;

FileFunctions::SaveOutcome FileFunctions::writeNewFile(const QByteArray& bytes,
                                                       const QString& path) {
    SaveOutcome outcome;
    const QString folder = QFileInfo(path).path();
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = QFile::encodeName(temporaryName(folder));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return SaveOutcome::failed(path, reasonOf(errno));
        }
    }
    if (fd < 0)
        return SaveOutcome::failed(path, reasonOf(EEXIST));
    // The data is on disk before it carries its name: a crash leaves the
    // temporary file at worst, never a short file under the final name.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        ::unlink(temp.constData());
        return SaveOutcome::failed(path, reasonOf(!written ? write_error : close_error));
    }
    for (long long n = 1;; ++n) {
        const QString candidate = n == 1 ? path : FilePathCheck::numberedPath(path, n);
        if (somethingAt(candidate))
            continue;
        if (moveWithoutReplacing(temp, QFile::encodeName(candidate))) {
            outcome.ok = true;
            outcome.path = candidate;
            return outcome;
        }
        // Taken between the look and the move: someone else's file stays.
        if (errno == EEXIST)
            continue;
        const int error = errno;
        ::unlink(temp.constData());
        return SaveOutcome::failed(candidate, reasonOf(error));
    }
}

} // namespace voltrace
