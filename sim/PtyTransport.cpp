#include "sim/PtyTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include "sim/AnswerQueue.h"
#include "sim/Instrument.h"

namespace sim {

namespace {

QString systemError(const QString& what) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PtyTransport::PtyTransport(Instrument& inst, QObject* parent) : QObject(parent), instrument(inst) {
    queue = new AnswerQueue([this](const QByteArray& bytes) { writeAnswer(bytes); },
                            [this](Reply::After after) {
                                if (after == Reply::After::VanishSerial)
                                    vanish();
                            },
                            this);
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
    clients = 0;
    return true;
}

void PtyTransport::vanish() {
    queue->reset();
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
    // Opens and closes of the port are taken in order with the commands: a
    // session's commands are in the line before its close is reported, so
    // they are handled first.
    std::deque<quint32> events;
    readEvents(events);
    while (!events.empty()) {
        const quint32 mask = events.front();
        events.pop_front();
        if (mask & IN_OPEN) {
            ++clients;
            instrument.recordConnection(Transport::Serial, true);
        }
        if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            // A session that opened right after this close may already have
            // written its commands; its open is reported by now, since it
            // opened before it wrote.
            readEvents(events);
            const bool reopened = std::any_of(events.begin(), events.end(),
                                              [](quint32 m) { return (m & IN_OPEN) != 0; });
            if (reopened && clients <= 1) {
                // What the closed session had not read is lost with the port,
                // before the next session's commands are answered.
                dropUnread();
                clients = std::max(0, clients - 1);
                instrument.recordConnection(Transport::Serial, false);
                while (!events.empty() && (events.front() & IN_OPEN) &&
                       !(events.front() & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))) {
                    events.pop_front();
                    ++clients;
                    instrument.recordConnection(Transport::Serial, true);
                }
                readCommands();
            } else {
                // The session's own last commands are in the line before its
                // close is reported: handle them first.
                readCommands();
                if (clients <= 1)
                    dropUnread();
                clients = std::max(0, clients - 1);
                instrument.recordConnection(Transport::Serial, false);
            }
            if (master_fd < 0)
                return;
        }
    }
    readCommands();
}

void PtyTransport::dropUnread() {
    if (master_fd < 0)
        return;
    queue->clear();
    ::tcflush(slave_fd, TCIFLUSH);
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

void PtyTransport::writeAnswer(const QByteArray& bytes) {
    if (master_fd < 0)
        return;
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(master_fd, data, static_cast<size_t>(left));
        if (n <= 0)
            return; // the program does not read: the line is full
        data += n;
        left -= n;
    }
}

} // namespace sim
