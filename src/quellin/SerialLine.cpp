/*
 * Opens a serial port at 9600 baud, 8N1, and moves raw bytes through it behind the SerialLine
 * interface, with one backend on POSIX descriptors and one on QSerialPort. SerialLine::open picks
 * the backend at compile time, and its constructor opens and configures the port or throws. After
 * that, callers ask how many bytes wait, optionally wait for input, then read that many. Failures
 * are mostly raised as SerialPortError with an errno-style number, so callers need not know which
 * backend runs.
 */
#include "quellin/SerialConnection.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QSerialPort>

#include "quellin/Errors.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace quellin {

namespace {

QString systemMessage(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

#ifdef Q_OS_UNIX

// A serial port through the POSIX terminal interface. Opening it costs
// microseconds, which matters: the program opens the port for every few
// commands.
class PosixSerialLine : public SerialLine {
public:
    explicit PosixSerialLine(const QString& port_name) : name(port_name) {
        const QByteArray path = QFile::encodeName(name);
        do {
            // O_NOCTTY keeps the port from becoming the program's controlling terminal. O_NONBLOCK
            // keeps open() from waiting for a carrier signal and makes a full output buffer report
            // EAGAIN, which writeAll() handles. O_CLOEXEC closes the descriptor in programs
            // started by exec, which would otherwise keep the port and its lock.
            fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            fail(errno, QStringLiteral("could not open port %1").arg(name));
        // One program at a time, as the system enforces on Windows.
        if (!claimSerialPort(fd)) {
            // errno is saved before closeFd(), since close() may overwrite it. A lock held
            // elsewhere shows as EWOULDBLOCK and is reported as a busy port. The explicit close is
            // needed because a constructor that throws never runs its own destructor.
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
        // CSIZE is a mask over the character-size bits, so it must be cleared before CS8 is set
        // below.
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With both VMIN and VTIME at 0, a read returns at once with whatever is there; waiting is
        // left to poll() in waitForInput().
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
        // FIONREAD stores its count through an int pointer, so this must stay an int although the
        // method returns qint64.
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            fail(errno, QStringLiteral("could not query port %1").arg(name));
        return waiting;
    }

    // Returns normally on input, on timeout and on a signal, so the caller must check
    // bytesWaiting() and its own deadline again.
    void waitForInput(int millis) override {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, millis);
        if (n < 0 && errno != EINTR)
            fail(errno, QStringLiteral("could not wait on port %1").arg(name));
        // A hang-up together with POLLIN means that bytes are still readable, so the port counts
        // as gone only once none are left.
        if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
            vanished();
    }

    QByteArray readBytes(qint64 count) override {
        QByteArray out(static_cast<int>(count), Qt::Uninitialized);
        ssize_t n;
        do {
            n = ::read(fd, out.data(), static_cast<size_t>(count));
        } while (n < 0 && errno == EINTR);
        // A failed read gives an empty array instead of an exception. SerialConnection::read()
        // compares the size with what it asked for and stops on a difference.
        out.resize(n < 0 ? 0 : static_cast<int>(n));
        return out;
    }

    void writeAll(const QByteArray& bytes) override {
        // Counts the bytes the system has accepted. If write() takes 6 of 10 bytes, the next call
        // starts at offset 6 with the remaining 4.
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
            // The output buffer is full: sleep until there is room, with no time limit. After a
            // signal revents is still 0, so the loop simply tries the write again.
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
        // A timeout of 0 makes this a look at the present state that never blocks.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(p.revents & POLLIN))
            vanished();
    }
    [[noreturn]] void vanished() { fail(EIO, QStringLiteral("port %1 is gone").arg(name)); }
    [[noreturn]] void fail(int number, const QString& what) {
        throw SerialPortError(number, what + QStringLiteral(": ") + systemMessage(number));
    }
    // Resetting fd makes a second call harmless, as when close() is followed by the destructor.
    void closeFd() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    QString name;
    int fd = -1;
};

#else

// TimeoutError is harmless here because the zero-length waits below report it whenever no input
// has arrived.
bool isRealFailure(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    // Modem-line and break controls fail on ports without such lines; the
    // data path still works.
    case QSerialPort::UnsupportedOperationError:
        return false;
    default:
        return true;
    }
}

// Maps Qt's error codes to errno values, so that both backends fill SerialPortError alike; codes
// without a closer match become EIO.
int errorNumberOf(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::NotOpenError:
        return EBADF;
    default:
        return EIO;
    }
}

// A serial port through Qt, for the platforms without the POSIX interface.
class QtSerialLine : public SerialLine {
public:
    explicit QtSerialLine(const QString& port_name) : name(port_name) {
        port.setPortName(name);
        if (!port.open(QIODevice::ReadWrite))
            fail(QStringLiteral("could not open port %1").arg(name));
        port.setBaudRate(QSerialPort::Baud9600);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        if (isRealFailure(port.error())) {
            port.close();
            fail(QStringLiteral("could not configure port %1").arg(name));
        }
        // Drops an ignorable error left by the settings, so that later checks start from a clean
        // state.
        port.clearError();
    }

    qint64 bytesWaiting() override {
        // Pull what the system holds into the port's buffer, without waiting.
        port.waitForReadyRead(0);
        check(QStringLiteral("read failed on port %1"));
        // Counts what Qt has already buffered, so the same number can be read without another
        // wait.
        return port.bytesAvailable();
    }
    void waitForInput(int millis) override {
        port.waitForReadyRead(millis);
        check(QStringLiteral("read failed on port %1"));
    }
    QByteArray readBytes(qint64 count) override { return port.read(count); }
    void writeAll(const QByteArray& bytes) override {
        if (port.write(bytes) != bytes.size())
            fail(QStringLiteral("write failed on port %1").arg(name));
        while (port.bytesToWrite() > 0) {
            // A false return alone is not fatal: check() throws on a real failure, otherwise the
            // loop waits again while bytes remain.
            if (!port.waitForBytesWritten(-1))
                check(QStringLiteral("write failed on port %1"));
        }
        port.flush();
        check(QStringLiteral("write failed on port %1"));
    }
    void discardInput() override {
        // Take in what the system holds, then clear Qt's buffer and the
        // driver's together.
        port.waitForReadyRead(0);
        check(QStringLiteral("could not clear port %1"));
        port.clear(QSerialPort::Input);
        port.readAll();
        check(QStringLiteral("could not clear port %1"));
    }
    void close() override { port.close(); }

private:
    // Takes a message with its %1 still open, whereas fail() takes a finished one. Ignorable
    // errors are cleared, so that an old timeout is not seen by the next check.
    void check(const QString& what) {
        if (isRealFailure(port.error()))
            fail(what.arg(name));
        port.clearError();
    }
    [[noreturn]] void fail(const QString& what) {
        throw SerialPortError(errorNumberOf(port.error()),
                              what + QStringLiteral(": ") + port.errorString());
    }

    QString name;
    QSerialPort port;
};

#endif

} // namespace

bool claimSerialPort(qintptr handle) {
#ifdef Q_OS_UNIX
    // The lock belongs to this opening of the port, so a second opening is refused even within the
    // same program. LOCK_NB makes the refusal immediate, and closing the port releases the lock.
    return ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0;
#else
    Q_UNUSED(handle);
    return true;
#endif
}

bool claimSerialPort(const QSerialPort& port) {
#ifdef Q_OS_WIN
    return claimSerialPort(reinterpret_cast<qintptr>(port.handle()));
#else
    return claimSerialPort(static_cast<qintptr>(port.handle()));
#endif
}

// Never returns null: a port that cannot be opened or configured leaves through the constructor's
// exception.
std::unique_ptr<SerialLine> SerialLine::open(const QString& name) {
#ifdef Q_OS_UNIX
    return std::make_unique<PosixSerialLine>(name);
#else
    return std::make_unique<QtSerialLine>(name);
#endif
}

} // namespace quellin
