// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/PtyTransport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include "sim/AnswerQueue.h"
#include "sim/Babbler.h"
#include "sim/Instrument.h"

namespace sim {

namespace {

QString systemError(const QString& what) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PtyTransport::PtyTransport(Instrument& inst, QObject* parent) : QObject(parent), instrument(inst) {
    queue = new AnswerQueue([this](const QByteArray& bytes) { return writeAnswer(bytes); },
                            [this](Reply::After after) {
                                if (after == Reply::After::VanishSerial)
                                    vanishWhenAnswerTaken();
                            },
                            this);
    queue->setOnDelivered([this](const QByteArray& command, const QByteArray& answer) {
        instrument.recordAnswer(Transport::Serial, command, answer);
    });
    babbler = new Babbler(
        instrument, [this](const QByteArray& bytes) { writeLine(bytes); }, this);
    vanish_check = new QTimer(this);
    vanish_check->setInterval(1);
    connect(vanish_check, &QTimer::timeout, this, [this] {
        if (!vanish_pending)
            vanish_check->stop();
        else if (!answerUntaken())
            vanish();
    });
}

PtyTransport::~PtyTransport() {
    vanish();
}

bool PtyTransport::open(const QString& link, QString* error) {
    auto fail = [&](const QString& what) {
        if (error)
            *error = systemError(what);
        vanish();
        return false;
    };
    master_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd < 0)
        return fail(QStringLiteral("cannot create a pseudo-terminal"));
    if (::grantpt(master_fd) != 0 || ::unlockpt(master_fd) != 0)
        return fail(QStringLiteral("cannot unlock the pseudo-terminal"));
    const char* name = ::ptsname(master_fd);
    if (!name)
        return fail(QStringLiteral("cannot name the pseudo-terminal"));
    slave_path = QString::fromLocal8Bit(name);
    slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd < 0)
        return fail(QStringLiteral("cannot open %1").arg(slave_path));
    // Raw line: no echo of answers back to the simulator, no translation of
    // line ends, every byte passed on at once.
    termios tio{};
    if (::tcgetattr(slave_fd, &tio) != 0)
        return fail(QStringLiteral("cannot read the line settings"));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(slave_fd, TCSANOW, &tio) != 0)
        return fail(QStringLiteral("cannot set the line settings"));
    ::fcntl(master_fd, F_SETFL, ::fcntl(master_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);

    watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd >= 0 &&
        ::inotify_add_watch(watch_fd, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        watch_notifier = new QSocketNotifier(watch_fd, QSocketNotifier::Read, this);
        connect(watch_notifier, &QSocketNotifier::activated, this, &PtyTransport::service);
    }
    read_notifier = new QSocketNotifier(master_fd, QSocketNotifier::Read, this);
    connect(read_notifier, &QSocketNotifier::activated, this, &PtyTransport::service);

    if (!link.isEmpty()) {
        QFileInfo info(link);
        if (info.exists() && !info.isSymLink()) {
            errno = EEXIST;
            return fail(QStringLiteral("will not replace %1").arg(link));
        }
        if (info.isSymLink())
            QFile::remove(link);
        if (::symlink(name, QFile::encodeName(link).constData()) != 0)
            return fail(QStringLiteral("cannot create the symlink %1").arg(link));
        link_path = link;
    }
    babbler->update();
    return true;
}

void PtyTransport::faultsChanged() {
    if (master_fd >= 0)
        babbler->update();
}

void PtyTransport::vanish() {
    const bool was_open = master_fd >= 0;
    vanish_pending = false;
    vanish_check->stop();
    queue->reset();
    babbler->stop();
    delete read_notifier;
    read_notifier = nullptr;
    delete watch_notifier;
    watch_notifier = nullptr;
    if (watch_fd >= 0)
        ::close(watch_fd);
    watch_fd = -1;
    if (slave_fd >= 0)
        ::close(slave_fd);
    slave_fd = -1;
    if (master_fd >= 0)
        ::close(master_fd);
    master_fd = -1;
    if (!link_path.isEmpty())
        ::unlink(QFile::encodeName(link_path).constData());
    link_path.clear();
    if (was_open)
        emit changed();
}

bool PtyTransport::answersPending() const {
    return !queue->isEmpty();
}

void PtyTransport::vanishWhenAnswerTaken() {
    // Pulling the cable at once would race the program's read of the answer
    // it was just sent: whether the program saw that answer or a dead port
    // would depend on which thread ran first. The fault means the answer
    // arrived, then the port went.
    vanish_pending = true;
    if (answerUntaken())
        vanish_check->start();
    else
        vanish();
}

bool PtyTransport::answerUntaken() {
    if (slave_fd < 0)
        return false;
    // Polling the line also moves what is still on its way into it, so an
    // answer written a moment ago counts as waiting.
    pollfd p{slave_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void PtyTransport::readEvents(std::deque<quint32>& events) {
    if (watch_fd < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            events.push_back(event->mask);
        }
    }
}

void PtyTransport::service() {
    // A pending vanish happens before anything more is read: the program
    // has taken the answer when it writes again.
    if (vanish_pending && !answerUntaken()) {
        vanish();
        return;
    }
    // Opens and closes of the port are taken in order with the commands. A
    // session writes only after it opened, and before it closes: what is in
    // the line when a close is seen is handled before that close. Commands
    // of a session that opened right after a close may be counted with the
    // closed one; the line does not say which session wrote them.
    std::deque<quint32> events;
    readEvents(events);
    for (const quint32 mask : events) {
        if (mask & IN_OPEN)
            instrument.recordConnection(Transport::Serial, true);
        if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            readCommands();
            if (master_fd < 0)
                return;
            instrument.recordConnection(Transport::Serial, false);
            // A program that closed the port will not take the answer.
            if (vanish_pending) {
                vanish();
                return;
            }
        }
    }
    readCommands();
}

void PtyTransport::readCommands() {
    char buffer[4096];
    while (master_fd >= 0) {
        const ssize_t n = ::read(master_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        // Several commands that ran together in the line are told apart by
        // their first words.
        const auto commands = Instrument::splitCommands(QByteArray(buffer, static_cast<int>(n)));
        for (const QByteArray& command : commands) {
            queue->push(instrument.handle(command, Transport::Serial));
            if (master_fd < 0)
                return; // vanished while answering
        }
    }
}

bool PtyTransport::writeAnswer(const QByteArray& bytes) {
    if (master_fd < 0)
        return false;
    const bool written = writeLine(bytes);
    if (queue->isEmpty())
        emit changed();
    return written;
}

bool PtyTransport::writeLine(const QByteArray& bytes) {
    if (master_fd < 0)
        return false;
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(master_fd, data, static_cast<size_t>(left));
        if (n <= 0)
            return false; // the program does not read: the line is full
        data += n;
        left -= n;
    }
    return true;
}

} // namespace sim
