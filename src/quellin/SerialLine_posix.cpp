// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's serial port on Linux and macOS, through the POSIX terminal
// interface, and the lock that keeps a port to one session at a time there.

#include "quellin/SerialConnection.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QSerialPort>

#include "quellin/Errors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quellin {

namespace {

QString systemMessage(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

// A serial port through the POSIX terminal interface. Opening it costs
// microseconds, which matters: the program opens the port for every few
// commands.
class PosixSerialLine : public SerialLine {
public:
    explicit PosixSerialLine(const QString& port_name) : name(port_name) {
        const QByteArray path = QFile::encodeName(name);
        do {
            fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            fail(errno, QStringLiteral("could not open port %1").arg(name));
        // One program at a time, as the system enforces on Windows.
        if (!claimSerialPort(fd)) {
            const int number = errno == EWOULDBLOCK ? EBUSY : errno;
            closeFd();
            fail(number, QStringLiteral("could not open port %1").arg(name));
        }
        termios t{};
        if (::tcgetattr(fd, &t) != 0) {
            const int number = errno;
            closeFd();
            fail(number, QStringLiteral("could not open port %1").arg(name));
        }
        ::cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            const int number = errno;
            closeFd();
            fail(number, QStringLiteral("could not configure port %1").arg(name));
        }
    }
    ~PosixSerialLine() override { closeFd(); }

    qint64 bytesWaiting() override {
        checkAlive();
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            fail(errno, QStringLiteral("could not query port %1").arg(name));
        return waiting;
    }

    void waitForInput(int millis) override {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, millis);
        if (n < 0 && errno != EINTR)
            fail(errno, QStringLiteral("could not wait on port %1").arg(name));
        if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
            vanished();
    }

    QByteArray readBytes(qint64 count) override {
        QByteArray out(static_cast<int>(count), Qt::Uninitialized);
        ssize_t n;
        do {
            n = ::read(fd, out.data(), static_cast<size_t>(count));
        } while (n < 0 && errno == EINTR);
        out.resize(n < 0 ? 0 : static_cast<int>(n));
        return out;
    }

    void writeAll(const QByteArray& bytes) override {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::write(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
            if (n >= 0) {
                sent += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fail(errno, QStringLiteral("write failed on port %1").arg(name));
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                fail(errno, QStringLiteral("write failed on port %1").arg(name));
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
                vanished();
        }
        // Wait until the line has sent everything.
        while (::tcdrain(fd) != 0) {
            if (errno != EINTR)
                fail(errno, QStringLiteral("write failed on port %1").arg(name));
        }
    }

    void discardInput() override {
        checkAlive();
        // Flushes the line discipline and the driver's buffers alike.
        if (::tcflush(fd, TCIFLUSH) != 0)
            fail(errno, QStringLiteral("could not clear port %1").arg(name));
    }

    void close() override { closeFd(); }

private:
    // A port whose device went away (the instrument unplugged) reports a
    // hang-up; every later access would fail or return nothing forever.
    void checkAlive() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(p.revents & POLLIN))
            vanished();
    }
    [[noreturn]] void vanished() { fail(EIO, QStringLiteral("port %1 is gone").arg(name)); }
    [[noreturn]] void fail(int number, const QString& what) {
        throw SerialPortError(number, what + QStringLiteral(": ") + systemMessage(number));
    }
    void closeFd() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    QString name;
    int fd = -1;
};

} // namespace

bool claimSerialPort(qintptr handle) {
    return ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0;
}

bool claimSerialPort(const QSerialPort& port) {
    return claimSerialPort(static_cast<qintptr>(port.handle()));
}

std::unique_ptr<SerialLine> SerialLine::open(const QString& name) {
    return std::make_unique<PosixSerialLine>(name);
}

} // namespace quellin
