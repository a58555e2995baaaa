// The serial link against a pseudo-terminal made here: exact bytes on the
// line, reads that end as soon as nothing is waiting, and a port that
// vanishes while in use.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SerialConnection.h"

using namespace quellin;
using namespace std::chrono_literals;

namespace {

// The instrument's end of a pseudo-terminal pair; the program opens the
// other end by its path, as it would a USB serial port.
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
    }
    ~PtyPeer() { closeMaster(); }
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
};

} // namespace

class TestSerialConnection : public QObject {
    Q_OBJECT

private slots:
    void writesExactBytes();
    void readTakesWhatIsWaitingOnly();
    void noWaitReadWithNothingWaitingReturnsAtOnce();
    void awaitedReadWaitsForFirstByte();
    void vanishedPortIsSerialPortError();
    void missingPortIsSerialPortError();
    void neverAnsweringPortTimesOut();
};

void TestSerialConnection::writesExactBytes() {
    PtyPeer peer;
    SerialConnection link(peer.path);
    link.write(QStringLiteral("product id"));
    QCOMPARE(peer.receive(), QByteArray("product id"));
}

void TestSerialConnection::readTakesWhatIsWaitingOnly() {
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

void TestSerialConnection::noWaitReadWithNothingWaitingReturnsAtOnce() {
    PtyPeer peer;
    SerialConnection link(peer.path);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link.read(false), QString());
    QVERIFY2(timer.elapsed() < 50, qPrintable(QString::number(timer.elapsed())));
}

void TestSerialConnection::awaitedReadWaitsForFirstByte() {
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

void TestSerialConnection::vanishedPortIsSerialPortError() {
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

void TestSerialConnection::missingPortIsSerialPortError() {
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

void TestSerialConnection::neverAnsweringPortTimesOut() {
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

QTEST_GUILESS_MAIN(TestSerialConnection)
#include "tst_SerialConnection.moc"
