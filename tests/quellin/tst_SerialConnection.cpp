// SPDX-License-Identifier: GPL-3.0-or-later
// The serial link against a pseudo-terminal made here: exact bytes on the
// line, reads that end as soon as nothing is waiting, a session that starts
// with an empty input buffer, and a port that vanishes while in use.

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "FailOnError.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SerialConnection.h"

using namespace quellin;
using namespace std::chrono_literals;

#ifdef Q_OS_UNIX

namespace {

// The instrument's end of a pseudo-terminal pair; the program opens the
// other end by its path, as it would a USB serial port. The peer holds that
// end open too, so that bytes which arrive between the program's sessions
// stay in the port, as they do in a real one.
class PtyPeer {
public:
    PtyPeer() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        path = QString::fromLocal8Bit(::ptsname(master));
        // Raw mode on the line, so nothing is echoed or translated.
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
        held = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (held >= 0 && ::tcgetattr(held, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(held, TCSANOW, &t);
        }
    }
    ~PtyPeer() {
        closeMaster();
        if (held >= 0)
            ::close(held);
    }
    void send(const QByteArray& bytes) { (void)::write(master, bytes.constData(), bytes.size()); }
    // What the program wrote, collected for up to `ms` milliseconds of silence.
    QByteArray receive(int ms = 100) {
        QByteArray out;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<int>(n));
        }
        return out;
    }
    void closeMaster() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    QString path;

private:
    int master = -1;
    int held = -1;
};

} // namespace

class TestSerialConnection : public QObject {
    Q_OBJECT

private slots:
    void writesExactBytes();
    void readTakesWhatIsWaitingOnly();
    void sessionStartsWithEmptyInput();
    void lateBytesStayWithinSession();
    void noWaitReadWithNothingWaitingReturnsAtOnce();
    void awaitedReadWaitsForFirstByte();
    void vanishedPortIsSerialPortError();
    void missingPortIsSerialPortError();
    void neverAnsweringPortTimesOut();
};

void TestSerialConnection::writesExactBytes() GUARDED_TEST {
    PtyPeer peer;
    SerialConnection link(peer.path);
    link.write(QStringLiteral("product id"));
    QCOMPARE(peer.receive(), QByteArray("product id"));
}
END_GUARDED_TEST

void TestSerialConnection::readTakesWhatIsWaitingOnly() GUARDED_TEST {
    PtyPeer peer;
    SerialConnection link(peer.path);
    peer.send("[0.5,");
    QTRY_VERIFY(link.bytesWaiting() == 5);
    QCOMPARE(link.read(true), QStringLiteral("[0.5,"));
    // Bytes that come after the read belong to the next one.
    peer.send("1.2e-06]\n");
    QTRY_VERIFY(link.bytesWaiting() > 0);
    QTRY_VERIFY(link.bytesWaiting() == 9);
    QCOMPARE(link.read(true), QStringLiteral("1.2e-06]\n"));
}
END_GUARDED_TEST

// The rest of an answer that reached the port after its session closed is
// still there when the next session opens, as on a real port; the session
// drops it before its first command, so the answer it reads is its own.
void TestSerialConnection::sessionStartsWithEmptyInput() GUARDED_TEST {
    PtyPeer peer;
    {
        SerialConnection link(peer.path);
        link.write(QStringLiteral("smu1 oneshot 0.5"));
        QCOMPARE(peer.receive(), QByteArray("smu1 oneshot 0.5"));
        peer.send("[0.5,");
        QTRY_COMPARE(link.bytesWaiting(), qint64(5));
        QCOMPARE(link.read(true), QStringLiteral("[0.5,"));
    }
    peer.send("1.2e-06]\n");
    SerialConnection link(peer.path);
    QTRY_COMPARE(link.bytesWaiting(), qint64(9));
    link.write(QStringLiteral("product id"));
    QCOMPARE(link.bytesWaiting(), qint64(0));
    QCOMPARE(peer.receive(), QByteArray("product id"));
    peer.send("Q-740\n");
    QCOMPARE(link.read(true), QStringLiteral("Q-740\n"));
}
END_GUARDED_TEST

// Within a session nothing is dropped: bytes that come after a read stay for
// the session's next read, also after its next command went out.
void TestSerialConnection::lateBytesStayWithinSession() GUARDED_TEST {
    PtyPeer peer;
    SerialConnection link(peer.path);
    link.write(QStringLiteral("smu1 oneshot 0.5"));
    QCOMPARE(peer.receive(), QByteArray("smu1 oneshot 0.5"));
    peer.send("[0.5,");
    QTRY_COMPARE(link.bytesWaiting(), qint64(5));
    QCOMPARE(link.read(true), QStringLiteral("[0.5,"));
    peer.send("1.2e-06]\n");
    QTRY_COMPARE(link.bytesWaiting(), qint64(9));
    link.write(QStringLiteral("smu1 measurei"));
    QCOMPARE(link.read(false), QStringLiteral("1.2e-06]\n"));
}
END_GUARDED_TEST

void TestSerialConnection::noWaitReadWithNothingWaitingReturnsAtOnce() GUARDED_TEST {
    PtyPeer peer;
    SerialConnection link(peer.path);
    // Twenty reads: each takes microseconds, while one that waited for the
    // port's 0.1 s read time-out would make them last 2 s. The bound leaves
    // room for a machine that is busy with other work.
    QElapsedTimer timer;
    timer.start();
    for (int read = 0; read < 20; ++read)
        QCOMPARE(link.read(false), QString());
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
}
END_GUARDED_TEST

void TestSerialConnection::awaitedReadWaitsForFirstByte() GUARDED_TEST {
    PtyPeer peer;
    Device dev(peer.path);
    std::thread instrument([&] {
        peer.receive(300);
        peer.send("Q-740\n");
    });
    const ResponseValue answer = dev["product"]["id"].call();
    instrument.join();
    QVERIFY(answer == ResponseValue(QStringLiteral("Q-740")));
}
END_GUARDED_TEST

void TestSerialConnection::vanishedPortIsSerialPortError() GUARDED_TEST {
    PtyPeer peer;
    SerialConnection link(peer.path);
    link.write(QStringLiteral("smu1 measurei"));
    peer.receive(50);
    // The instrument is unplugged while the program waits for its answer.
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        peer.closeMaster();
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY_EXCEPTION_THROWN(link.read(true), SerialPortError);
    unplug.join();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
}
END_GUARDED_TEST

void TestSerialConnection::missingPortIsSerialPortError() GUARDED_TEST {
    try {
        SerialConnection link(QStringLiteral("/dev/voltrace-no-such-port"));
        QFAIL("opened a port that does not exist");
    } catch (const SerialPortError& e) {
        QCOMPARE(e.errorNumber(), ENOENT);
        QVERIFY2(e.text().startsWith(QStringLiteral("[Errno 2] could not open port")),
                 qPrintable(e.text()));
    }
    // A session on a missing port fails as it opens; the engine tells the user so.
    QVERIFY_EXCEPTION_THROWN(Device::USB(QStringLiteral("/dev/voltrace-no-such-port")), OSError);
}
END_GUARDED_TEST

void TestSerialConnection::neverAnsweringPortTimesOut() GUARDED_TEST {
    PtyPeer peer;
    Device dev(peer.path);
    dev.setAnswerTimeout(0.3);
    QElapsedTimer timer;
    timer.start();
    try {
        dev["smu2"]["get"]["error"].call();
        QFAIL("an answer came from a silent port");
    } catch (const TimeoutError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("smu2 get error")), qPrintable(e.text()));
    }
    QVERIFY(timer.elapsed() >= 250 && timer.elapsed() < 3000);
}
END_GUARDED_TEST

QTEST_GUILESS_MAIN(TestSerialConnection)

#else

// The peer instrument here is a pseudo-terminal, which only POSIX systems
// have; the Windows port is reached through Qt's serial port instead.
class TestSerialConnection : public QObject {
    Q_OBJECT

private slots:
    void needsPseudoTerminals() { QSKIP("pseudo-terminals are a POSIX facility"); }
};

QTEST_GUILESS_MAIN(TestSerialConnection)

#endif

#include "tst_SerialConnection.moc"
