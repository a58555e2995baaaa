// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP link against a loopback peer written here: the 70 ms quiet rule,
// awaited and not-awaited reads, the failures of a broken link, and the
// bounds of a connection attempt that never completes (127.0.0.23); fast
// reads against a peer on 127.0.0.110.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstring>

#include <QElapsedTimer>
#include <QtTest>

#include "StalledInstrument.h"
#include "StderrCapture.h"
#include "numbers/NumberText.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/Log.h"
#include "quellin/SessionFactory.h"
#include "quellin/SessionOptions.h"
#include "quellin/SocketConnection.h"

using namespace quellin;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPeerAddress = "127.0.0.21";
constexpr const char* kFastPeerAddress = "127.0.0.110";

// A one-connection TCP peer (on 127.0.0.21 unless told otherwise): accepts,
// then runs the script given to it with the connected socket, then closes.
class Peer {
public:
    explicit Peer(std::function<void(int)> script, const char* address = kPeerAddress) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            qFatal("bind failed");
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port_number = ntohs(addr.sin_port);
        ::listen(listener, 1);
        worker = std::thread([this, script] {
            // Every test connects; a test that failed before it did must
            // not hang here.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            script(fd);
            ::close(fd);
        });
    }
    ~Peer() {
        worker.join();
        ::close(listener);
    }
    int port() const { return port_number; }

private:
    int listener = -1;
    int port_number = 0;
    std::thread worker;
};

void sendText(int fd, const char* text) {
    ::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
}

QByteArray receiveSome(int fd) {
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? QByteArray(buf, static_cast<int>(n)) : QByteArray();
}

} // namespace

class TestSocketConnection : public QObject {
    Q_OBJECT

private slots:
    void writesExactBytes();
    void silentPeerGivesEmptyAfterQuietTime();
    void awaitedAnswerEndsAfterQuietTime();
    void piecesJoinOrSplitByGap_data();
    void piecesJoinOrSplitByGap();
    void peerClosingEndsRead_data();
    void peerClosingEndsRead();
    void babblingPeerIsBounded_data();
    void babblingPeerIsBounded();
    void endlessAnswerIsCut();
    void refusedConnection();
    void neverAnsweringPeerTimesOutNamingCommand();
    void invalidUtf8IsDecodeError();
    void connectionAttemptHasItsOwnBound_data();
    void connectionAttemptHasItsOwnBound();
    void quickSessionGivesUpOnSilence();
    void invalidAddressIsOSError();
    void fastReadEndsAtTerminator_data();
    void fastReadEndsAtTerminator();
    void fastReadAwaitingNothingReturnsAtOnce();
    void fastReadDropsUnaskedTextBeforeNextCommand();
};

void TestSocketConnection::writesExactBytes() {
    std::atomic<int> got{0};
    QByteArray received;
    {
        Peer peer([&](int fd) {
            // Collect until the client closes.
            for (;;) {
                const QByteArray part = receiveSome(fd);
                if (part.isEmpty())
                    break;
                received += part;
            }
            got = 1;
        });
        SocketConnection link(kPeerAddress, peer.port());
        link.write(QStringLiteral("product id"));
        link.close();
    }
    QCOMPARE(got.load(), 1);
    QCOMPARE(received, QByteArray("product id"));
}

void TestSocketConnection::silentPeerGivesEmptyAfterQuietTime() {
    Peer peer([](int fd) { receiveSome(fd); });
    SocketConnection link(kPeerAddress, peer.port());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link.read(false), QString());
    const qint64 ms = timer.elapsed();
    QVERIFY2(ms >= 65 && ms < 400, qPrintable(QString::number(ms)));
}

void TestSocketConnection::awaitedAnswerEndsAfterQuietTime() {
    std::atomic<qint64> sent_at{0};
    QElapsedTimer timer;
    timer.start();
    Peer peer([&](int fd) {
        receiveSome(fd);
        std::this_thread::sleep_for(150ms);
        sent_at = timer.elapsed();
        sendText(fd, "[0.5,1.2e-06]\n");
        receiveSome(fd); // stay until the client closes
    });
    SocketConnection link(kPeerAddress, peer.port());
    link.write(QStringLiteral("smu1 oneshot 0.5"));
    QCOMPARE(link.read(true), QStringLiteral("[0.5,1.2e-06]\n"));
    const qint64 after = timer.elapsed() - sent_at.load();
    QVERIFY2(after >= 65 && after < 400, qPrintable(QString::number(after)));
}

void TestSocketConnection::piecesJoinOrSplitByGap_data() {
    QTest::addColumn<int>("gap_ms");
    QTest::addColumn<QStringList>("reads");
    QTest::newRow("20 ms apart: one answer") << 20 << QStringList{"[0.5,1.2e-06]\n"};
    QTest::newRow("200 ms apart: two reads") << 200 << QStringList{"[0.5,", "1.2e-06]\n"};
}

void TestSocketConnection::piecesJoinOrSplitByGap() {
    QFETCH(int, gap_ms);
    QFETCH(QStringList, reads);
    Peer peer([&](int fd) {
        receiveSome(fd);
        sendText(fd, "[0.5,");
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        sendText(fd, "1.2e-06]\n");
        receiveSome(fd);
    });
    SocketConnection link(kPeerAddress, peer.port());
    link.write(QStringLiteral("smu1 oneshot 0.5"));
    QStringList got{link.read(true)};
    if (reads.size() > 1)
        got.append(link.read(true));
    QCOMPARE(got, reads);
}

void TestSocketConnection::peerClosingEndsRead_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("whole answer, then the instrument hangs up") << QByteArray("[0.5,1.2e-06]\n");
    QTest::newRow("half an answer, then the instrument hangs up") << QByteArray("[0.5,");
}

// A read that ends by the peer closing returns what arrived: a whole answer
// is not lost, and a half one is left for the caller to refuse.
void TestSocketConnection::peerClosingEndsRead() {
    QFETCH(QByteArray, sent);
    Peer peer([sent](int fd) {
        receiveSome(fd);
        sendText(fd, sent.constData());
    });
    SocketConnection link(kPeerAddress, peer.port());
    link.write(QStringLiteral("smu1 oneshot 0.5"));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link.read(true), QString::fromLatin1(sent));
    QVERIFY(timer.elapsed() < 2000);
}

// An instrument that sends a byte every 20 ms, unasked and without end,
// never falls silent: an awaited read still ends at its bound (a time-out
// naming the command), a read that awaits nothing soon after it began, and a
// stop request ends the wait as soon as it is set.
void TestSocketConnection::babblingPeerIsBounded_data() {
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("awaited");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("outcome");
    for (const bool fast : {false, true}) {
        const char* reads = fast ? "fast reads" : "designed reads";
        QTest::addRow("%s, awaited: time-out", reads) << fast << true << false << "timeout";
        QTest::addRow("%s, awaited, stop: stopped", reads) << fast << true << true << "stopped";
        QTest::addRow("%s, not awaited: ends with what came", reads)
            << fast << false << false << "returned";
    }
}

void TestSocketConnection::babblingPeerIsBounded() {
    QFETCH(bool, fast);
    QFETCH(bool, awaited);
    QFETCH(bool, stop);
    QFETCH(QString, outcome);
    std::atomic<bool> stop_flag{false};
    Peer peer([&stop_flag, stop](int fd) {
        receiveSome(fd);
        for (int sent = 0; sent < 250; ++sent) {
            if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1)
                return;
            if (stop && sent == 10)
                stop_flag = true;
            std::this_thread::sleep_for(20ms);
        }
    });
    Device dev(QString::fromLatin1(kPeerAddress), peer.port());
    dev.setAnswerTimeout(0.6);
    dev.setFastReads(fast);
    dev.setStopFlag(&stop_flag);
    QElapsedTimer timer;
    timer.start();
    QString got;
    try {
        const std::optional<QString> answer = dev.command(QStringLiteral("smu1 measurei"), awaited);
        got = QStringLiteral("returned");
        // Designed reads collect the babble until the bound; fast reads
        // await nothing at all.
        QVERIFY(answer && answer->isEmpty() == fast);
    } catch (const TimeoutError& e) {
        got = QStringLiteral("timeout");
        QCOMPARE(e.text(), QStringLiteral("[Errno %1] the answer to \"smu1 measurei\" did not end "
                                          "within 0.6 s")
                               .arg(ETIMEDOUT));
    } catch (const StopRequested&) {
        got = QStringLiteral("stopped");
    }
    const qint64 ms = timer.elapsed();
    QCOMPARE(got, outcome);
    // The bounds: 0.6 s for the answer, a quarter second for a read that
    // awaits nothing, the stop seen within a few tens of milliseconds of the
    // 11th byte (about 0.2 s). Generous upper margins for a loaded machine.
    if (outcome == QLatin1String("timeout"))
        QVERIFY2(ms >= 550 && ms < 2500, qPrintable(QString::number(ms)));
    else
        QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
    dev.close();
}

// An answer that keeps coming past 64 KiB is cut off as the instrument's
// fault, long before the answer bound.
void TestSocketConnection::endlessAnswerIsCut() {
    Peer peer([](int fd) {
        receiveSome(fd);
        const QByteArray block(4096, '1');
        for (int k = 0; k < 40; ++k)
            if (::send(fd, block.constData(), static_cast<size_t>(block.size()), MSG_NOSIGNAL) < 0)
                return;
    });
    SocketConnection link(kPeerAddress, peer.port());
    link.write(QStringLiteral("smu1 measurei"));
    try {
        link.read(true);
        QFAIL("an endless answer was taken whole");
    } catch (const InstrumentError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("too long")), qPrintable(e.text()));
    }
    link.close();
}

void TestSocketConnection::refusedConnection() {
    // Nobody listens on this port of this address.
    try {
        SocketConnection link(QStringLiteral("127.0.0.22"), 8888);
        QFAIL("connected to nobody");
    } catch (const ConnectionError& e) {
        QCOMPARE(e.errorNumber(), ECONNREFUSED);
        QVERIFY2(e.text().startsWith(QStringLiteral("[Errno 111] ")), qPrintable(e.text()));
    }
}

void TestSocketConnection::neverAnsweringPeerTimesOutNamingCommand() {
    Peer peer([](int fd) {
        receiveSome(fd);
        receiveSome(fd);
    });
    Device dev(QString::fromLatin1(kPeerAddress), peer.port());
    dev.setAnswerTimeout(0.3);
    QElapsedTimer timer;
    timer.start();
    try {
        dev["smu1"]["measurei"].call();
        QFAIL("an answer came from a silent peer");
    } catch (const TimeoutError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("smu1 measurei")), qPrintable(e.text()));
    }
    QVERIFY(timer.elapsed() >= 250 && timer.elapsed() < 3000);
}

void TestSocketConnection::invalidUtf8IsDecodeError() {
    Peer peer([](int fd) {
        receiveSome(fd);
        ::send(fd, "\xff\xfe[1]\n", 6, MSG_NOSIGNAL);
        receiveSome(fd);
    });
    SocketConnection link(kPeerAddress, peer.port());
    link.write(QStringLiteral("smu1 measurei"));
    QVERIFY_EXCEPTION_THROWN(link.read(true), DecodeError);
}

void TestSocketConnection::connectionAttemptHasItsOwnBound_data() {
    QTest::addColumn<QString>("opened_by");
    QTest::addColumn<double>("bound");
    QTest::newRow("a connection with 0.5 s") << "connection" << 0.5;
    QTest::newRow("a quick session") << "quick session" << quellin::kQuickExchangeTimeout;
    QTest::newRow("a measurement's session") << "session" << quellin::kConnectTimeout;
}

void TestSocketConnection::connectionAttemptHasItsOwnBound() {
    QFETCH(QString, opened_by);
    QFETCH(double, bound);
    testutil::StalledInstrument stalled("127.0.0.23", 0, -1);
    QVERIFY2(stalled.valid(), "the stand-in's listen queue could not be filled");
    const QString host = QStringLiteral("127.0.0.23");
    SessionFactory& factory = SessionFactory::system();
    QElapsedTimer timer;
    timer.start();
    try {
        if (opened_by == QLatin1String("connection"))
            SocketConnection link(host, stalled.tcpPort(), kSocketTimeout, bound);
        else if (opened_by == QLatin1String("quick session"))
            factory.openWith(host, stalled.tcpPort(), SessionOptions::quick());
        else
            factory.open(host, stalled.tcpPort());
        QFAIL("a connection completed on a full listen queue");
    } catch (const ConnectionError& e) {
        QFAIL(qPrintable(QStringLiteral("a connection error, not a time-out: ") + e.text()));
    } catch (const TimeoutError& e) {
        // The kind the system's own connect time-out raises, with the address.
        QCOMPARE(e.errorNumber(), ETIMEDOUT);
        QCOMPARE(e.text(),
                 QStringLiteral("[Errno %1] could not connect to 127.0.0.23:%2 within %3 s")
                     .arg(ETIMEDOUT)
                     .arg(stalled.tcpPort())
                     .arg(numbers::formatDouble(bound)));
    }
    // Not before the bound; and long before the system's own time-out of
    // over two minutes. The upper margin is generous because a loaded machine
    // may wake the waiting thread late; it still tells the bound apart.
    const qint64 ms = timer.elapsed();
    QVERIFY2(ms >= bound * 1000 - 20 && ms < bound * 1000 + 2000, qPrintable(QString::number(ms)));
}

void TestSocketConnection::quickSessionGivesUpOnSilence() {
    // Connected, but the peer never answers: the quick bound ends the wait.
    Peer peer([](int fd) {
        receiveSome(fd);
        receiveSome(fd);
    });
    Device dev(QString::fromLatin1(kPeerAddress), peer.port(), 0.1, Clock::system(),
               SessionOptions::quick());
    QElapsedTimer timer;
    timer.start();
    try {
        dev["smartio"]["get"]["rbid"].call();
        QFAIL("an answer came from a silent peer");
    } catch (const TimeoutError& e) {
        QCOMPARE(e.text(),
                 QStringLiteral("[Errno %1] no answer to \"smartio get rbid\" within 1.0 s")
                     .arg(ETIMEDOUT));
    }
    const qint64 ms = timer.elapsed();
    QVERIFY2(ms >= 980 && ms < 3000, qPrintable(QString::number(ms)));
}

void TestSocketConnection::invalidAddressIsOSError() {
    try {
        SocketConnection link(QStringLiteral("127.0.0.x"), 8888);
        QFAIL("connected to no address");
    } catch (const ConnectionError&) {
        QFAIL("an address that is no address is no connection error");
    } catch (const TimeoutError&) {
        QFAIL("an address that is no address is no time-out");
    } catch (const OSError& e) {
        QCOMPARE(e.errorNumber(), EINVAL);
        QCOMPARE(e.text(),
                 QStringLiteral("[Errno %1] Invalid IPv4 address: 127.0.0.x").arg(EINVAL));
    }
}

void TestSocketConnection::fastReadEndsAtTerminator_data() {
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("gap_ms");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("reads");
    const QByteArray flag("true\0", 5);
    // Two answers 30 ms apart: the designed read takes both as one, a fast
    // read stops at the first one's terminator.
    QTest::newRow("line feed ends the answer")
        << true << QByteArray("[1]\n") << 30 << QByteArray("[2]\n")
        << QStringList{"[1]\n", "[2]\n"};
    QTest::newRow("NUL ends the error flag")
        << true << flag << 30 << QByteArray("[2]\n")
        << QStringList{QString::fromUtf8(flag.constData(), flag.size()), "[2]\n"};
    QTest::newRow("designed reads wait for silence")
        << false << QByteArray("[1]\n") << 30 << QByteArray("[2]\n") << QStringList{"[1]\n[2]\n"};
    // Nothing is cut short: a terminator that comes late is waited for...
    QTest::newRow("late terminator is waited for")
        << true << QByteArray("[0.5,1.2e-06]") << 40 << QByteArray("\n")
        << QStringList{"[0.5,1.2e-06]\n"};
    QTest::newRow("late NUL is waited for")
        << true << QByteArray("true") << 40 << QByteArray("\0", 1)
        << QStringList{QString::fromUtf8(flag.constData(), flag.size())};
    // ...and an answer without one still ends at 70 ms of silence.
    QTest::newRow("no terminator ends by silence")
        << true << QByteArray("Q-740") << 250 << QByteArray("[2]\n")
        << QStringList{"Q-740", "[2]\n"};
}

void TestSocketConnection::fastReadEndsAtTerminator() {
    QFETCH(bool, fast);
    QFETCH(QByteArray, first);
    QFETCH(int, gap_ms);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, reads);
    Peer peer(
        [&](int fd) {
            receiveSome(fd);
            ::send(fd, first.constData(), static_cast<size_t>(first.size()), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            ::send(fd, second.constData(), static_cast<size_t>(second.size()), MSG_NOSIGNAL);
            receiveSome(fd);
        },
        kFastPeerAddress);
    SocketConnection link(kFastPeerAddress, peer.port());
    link.setFastReads(fast);
    link.write(QStringLiteral("smu1 oneshot 0.5"));
    QStringList got{link.read(true)};
    if (reads.size() > 1)
        got.append(link.read(true));
    QCOMPARE(got, reads);
}

void TestSocketConnection::fastReadAwaitingNothingReturnsAtOnce() {
    // The instrument answers a setting unasked; the answer is on the link
    // before the read. A read that sat out the silence would take it.
    std::atomic<bool> unasked_sent{false};
    Peer peer(
        [&unasked_sent](int fd) {
            receiveSome(fd);
            ::send(fd, "OK\n", 3, MSG_NOSIGNAL);
            unasked_sent = true;
            receiveSome(fd);
        },
        kFastPeerAddress);
    SocketConnection link(kFastPeerAddress, peer.port());
    link.setFastReads(true);
    link.write(QStringLiteral("smu1 set range 3"));
    // On loopback the bytes are in our receive queue once the send returns.
    QTRY_VERIFY(unasked_sent.load());
    QCOMPARE(link.read(false), QString());
}

void TestSocketConnection::fastReadDropsUnaskedTextBeforeNextCommand() {
    std::atomic<bool> unasked_sent{false};
    QByteArray second_command;
    ResponseValue answer;
    QString log;
    qputenv("LOG", "debug");
    Log::reloadLevel();
    {
        Peer peer(
            [&](int fd) {
                receiveSome(fd);
                sendText(fd, "OK\n"); // an answer to a command that awaits none
                unasked_sent = true;
                second_command = receiveSome(fd);
                sendText(fd, "[2.5e-06]\n");
                receiveSome(fd);
            },
            kFastPeerAddress);
        testutil::StderrCapture capture;
        Device dev(QString::fromLatin1(kFastPeerAddress), peer.port(), 0.1, Clock::system(),
                   SessionOptions::withFastReads());
        dev["smu1"]["set"]["range"].call({3}, CallOptions::noAnswer());
        // Over loopback the text is waiting as soon as it is sent.
        QTRY_VERIFY(unasked_sent.load());
        answer = dev["smu2"]["measurei"].call();
        log = capture.text();
    }
    qunsetenv("LOG");
    Log::reloadLevel();
    QCOMPARE(second_command, QByteArray("smu2 measurei"));
    QCOMPARE(answer.firstNumber(), 2.5e-06);
    QCOMPARE(log, QStringLiteral("DEBUG:Quellin:Dropped \"OK\\n\", sent unasked before \"smu2 "
                                 "measurei\"\n"));
}

QTEST_GUILESS_MAIN(TestSocketConnection)
#include "tst_SocketConnection.moc"
