// SPDX-License-Identifier: GPL-3.0-or-later
// The riser query runs on the window's thread whenever the address changes:
// it asks its sessions for the quick bounds, and against an address whose TCP
// connection never completes (127.0.0.86) or whose instrument connects and
// never answers (127.0.0.87) it gives 0 within about a second, over real
// loopback sockets.

#include <atomic>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QtTest>

#include "FakeInstrument.h"
#include "StalledInstrument.h"
#include "devices/PixelBoard.h"
#include "quellin/SessionOptions.h"

namespace {

enum class Dead { NeverConnects, ConnectsNeverAnswers };

// Accepts one connection on 127.0.0.87:8888 and reads it until the client
// goes, answering nothing.
class SilentListener {
public:
    SilentListener() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8888);
        ::inet_pton(AF_INET, "127.0.0.87", &a.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0)
            return;
        listening = true;
        worker = std::thread([this] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            ++accepted;
            char buf[256];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        });
    }
    ~SilentListener() {
        if (worker.joinable())
            worker.join();
        ::close(listener);
    }
    bool valid() const { return listening; }
    std::atomic<int> accepted{0};

private:
    int listener = -1;
    bool listening = false;
    std::thread worker;
};

// Notes the bounds each session was opened with.
class BoundsFactory : public fake::FakeSessionFactory {
public:
    std::unique_ptr<quellin::Device> openWith(const QString& address, int port,
                                              const quellin::SessionOptions& options) override {
        asked.push_back(options);
        return fake::FakeSessionFactory::openWith(address, port, options);
    }
    std::vector<quellin::SessionOptions> asked;
};

} // namespace

Q_DECLARE_METATYPE(Dead)

class TestPixelBoardBounds : public QObject {
    Q_OBJECT

private slots:
    void riserQueryAsksForQuickBounds_data();
    void riserQueryAsksForQuickBounds();
    void riserQueryToDeadAddressGivesZeroQuickly_data();
    void riserQueryToDeadAddressGivesZeroQuickly();
};

void TestPixelBoardBounds::riserQueryAsksForQuickBounds_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("serial") << "COM3";
    QTest::newRow("network") << "127.0.0.86";
}

void TestPixelBoardBounds::riserQueryAsksForQuickBounds() {
    QFETCH(QString, address);
    BoundsFactory factory;
    factory.responder = [](const QString&) { return QStringLiteral("[69]\n"); };
    QCOMPARE(voltrace::PixelBoard::queryRiserID(address, factory), 69);
    QCOMPARE(factory.asked.size(), std::size_t(1));
    QCOMPARE(factory.asked.front().connect_timeout, quellin::kQuickExchangeTimeout);
    QCOMPARE(factory.asked.front().answer_timeout, quellin::kQuickExchangeTimeout);
    QVERIFY(quellin::kQuickExchangeTimeout <= 1.0);
}

void TestPixelBoardBounds::riserQueryToDeadAddressGivesZeroQuickly_data() {
    QTest::addColumn<Dead>("dead");
    QTest::newRow("never completes a connection") << Dead::NeverConnects;
    QTest::newRow("connects, never answers") << Dead::ConnectsNeverAnswers;
}

void TestPixelBoardBounds::riserQueryToDeadAddressGivesZeroQuickly() {
    QFETCH(Dead, dead);
    QString address;
    std::unique_ptr<testutil::StalledInstrument> stalled;
    std::unique_ptr<SilentListener> silent;
    if (dead == Dead::NeverConnects) {
        stalled = std::make_unique<testutil::StalledInstrument>("127.0.0.86", 8888, -1);
        QVERIFY2(stalled->valid(), "the stand-in's listen queue could not be filled");
        address = QStringLiteral("127.0.0.86");
    } else {
        silent = std::make_unique<SilentListener>();
        QVERIFY(silent->valid());
        address = QStringLiteral("127.0.0.87");
    }

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(voltrace::PixelBoard::queryRiserID(address), 0);
    const qint64 ms = timer.elapsed();
    if (silent)
        QCOMPARE(silent->accepted.load(), 1);
    // The quick bound is 1 s; reaching it shows that the bound, not a
    // refusal, ended the query. The upper limit leaves room for a loaded
    // machine; the measurement's bounds would take 3 s or 10 s.
    QVERIFY2(ms >= 990 && ms < 2500, qPrintable(QString::number(ms)));
}

QTEST_GUILESS_MAIN(TestPixelBoardBounds)
#include "tst_PixelBoardBounds.moc"
