// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated instrument's faults, seen through real instrument sessions
// over TCP on 127.0.0.32 and through a discovery datagram.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include "FailOnError.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "sim/Simulator.h"

using quellin::Device;

Q_DECLARE_METATYPE(sim::Faults)

namespace {

const QString kAddress = QStringLiteral("127.0.0.32");
// Bound on waiting for an answer that will not come. Only commands that get
// no answer use it: an answer that does come may take longer than this on a
// loaded machine.
constexpr double kShortAnswerTimeout = 0.3;

sim::SimConfig configWith(const sim::Faults& faults) {
    sim::SimConfig c;
    c.address = kAddress;
    c.serial = false;
    c.noise = false;
    c.faults = faults;
    return c;
}

// A link to the simulated instrument that the test reads byte by byte, with
// no instrument session in between: a raw TCP connection or the serial
// port's pseudo-terminal opened directly.
class RawLink {
public:
    bool open(const QString& transport, const sim::Simulator& simulator) {
        if (transport == QLatin1String("tcp")) {
            socket.connectToHost(kAddress, 8888);
            return socket.waitForConnected(30000);
        }
        fd = ::open(QFile::encodeName(simulator.ptyPath()).constData(),
                    O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    ~RawLink() {
        if (fd >= 0)
            ::close(fd);
    }
    void write(const QByteArray& bytes) {
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), bytes.size());
        } else {
            socket.write(bytes);
            socket.flush();
        }
    }
    // Reads until `enough` holds for what came since the last call, or
    // until `timeout_ms` passed without it.
    QByteArray readUntil(const std::function<bool(const QByteArray&)>& enough, int timeout_ms) {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (!enough(got) && timer.elapsed() < timeout_ms) {
            const int left = static_cast<int>(std::max<qint64>(1, timeout_ms - timer.elapsed()));
            if (fd < 0) {
                if (socket.bytesAvailable() == 0)
                    socket.waitForReadyRead(left);
                got += socket.readAll();
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) > 0) {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    got.append(buffer, static_cast<int>(n));
            }
        }
        return got;
    }

private:
    QTcpSocket socket;
    int fd = -1;
};

bool atLeast(const QByteArray& got, char byte, int count) {
    return got.count(byte) >= count;
}

} // namespace

class SimFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void noAnswer() GUARDED_TEST {
        sim::Faults f;
        f.no_answer = true;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        dev.setAnswerTimeout(kShortAnswerTimeout);
        QElapsedTimer timer;
        timer.start();
        try {
            dev.command(QStringLiteral("product id"), true);
            QFAIL("an answer came");
        } catch (const quellin::TimeoutError&) {
        }
        QVERIFY(timer.elapsed() >= kShortAnswerTimeout * 1000);
        QCOMPARE(simulator.commands(), QStringList{QStringLiteral("product id")});
    }
    END_GUARDED_TEST

    void answersDroppedAfterN() GUARDED_TEST {
        sim::Faults f;
        f.drop_answers_after = 2;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
        QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true), QStringLiteral("[70]\n"));
        dev.setAnswerTimeout(kShortAnswerTimeout);
        try {
            dev.command(QStringLiteral("product id"), true);
            QFAIL("the third command was answered");
        } catch (const quellin::TimeoutError&) {
        }
    }
    END_GUARDED_TEST

    // Over TCP an answer ends at the first 70 ms of silence: pieces closer
    // than that make one answer, farther apart two. The gaps lie far on
    // either side of the 70 ms, so that a simulator or a reader held up by
    // a busy machine still sees the same pieces.
    void splitAnswer_data() {
        QTest::addColumn<double>("gap");
        QTest::addColumn<QStringList>("reads");
        QTest::newRow("5 ms gap") << 0.005 << QStringList{QStringLiteral("Q-740\n")};
        QTest::newRow("1 s gap") << 1.0
                                 << QStringList{QStringLiteral("Q-7"), QStringLiteral("40\n")};
    }
    void splitAnswer() GUARDED_TEST {
        QFETCH(double, gap);
        QFETCH(QStringList, reads);
        sim::Faults f;
        f.split_gap = gap;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        QCOMPARE(dev.command(QStringLiteral("product id"), true), reads.first());
        if (reads.size() > 1)
            QCOMPARE(dev.connection()->read(true), reads.last());
    }
    END_GUARDED_TEST

    void dripStillMakesOneAnswer() GUARDED_TEST {
        sim::Faults f;
        f.drip_interval = 0.005;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(dev.command(QStringLiteral("serial"), true), QStringLiteral("40460C1092\n"));
        // Eleven bytes, ten gaps of 5 ms.
        QVERIFY(timer.elapsed() >= 50);
    }
    END_GUARDED_TEST

    void garbage() GUARDED_TEST {
        sim::Faults f;
        f.garbage = true;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        const quellin::ResponseValue identity = dev["product"]["id"].call();
        QVERIFY2(identity.isText() && identity.text() != QStringLiteral("Q-740") &&
                     !identity.text().isEmpty(),
                 qPrintable(identity.debugText()));
        const quellin::ResponseValue reading = dev["smu1"]["oneshot"].call({0.5});
        QVERIFY2(reading.isText(), qPrintable(reading.debugText()));
        // Commands that answer nothing stay silent.
        QCOMPARE(dev.command(QStringLiteral("smu1 set range 2")), QString());
    }
    END_GUARDED_TEST

    void invalidUtf8() GUARDED_TEST {
        sim::Faults f;
        f.invalid_utf8 = true;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        try {
            dev.command(QStringLiteral("product id"), true);
            QFAIL("invalid UTF-8 was decoded");
        } catch (const quellin::DecodeError&) {
        }
    }
    END_GUARDED_TEST

    // The connection of the second TCP command is closed once it is
    // handled; later connections are served again.
    void connectionClosedAfterN() GUARDED_TEST {
        sim::Faults f;
        f.close_after = 2;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        {
            Device dev = Device::Network(kAddress);
            QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
            try {
                dev.command(QStringLiteral("smu1 set range 2"));
                dev.command(QStringLiteral("smu1 set range 3"));
                QFAIL("the closed connection went on");
            } catch (const quellin::ConnectionError&) {
            }
        }
        QVERIFY(simulator.waitForClosed(1));
        QCOMPARE(simulator.commands().size(), 2);
        Device dev = Device::Network(kAddress);
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
    }
    END_GUARDED_TEST

    // A babbling instrument sends its byte on every open link, unasked,
    // before any command and after an answer, and goes on for as long as
    // the link is open; clearing the fault silences it.
    void babble_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("tcp") << QStringLiteral("tcp");
        QTest::newRow("serial") << QStringLiteral("serial");
    }
    void babble() GUARDED_TEST {
        QFETCH(QString, transport);
        sim::Faults f;
        f.babble_interval = 0.01;
        sim::SimConfig c = configWith(f);
        c.serial = transport == QLatin1String("serial");
        c.tcp = !c.serial;
        c.udp = false;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        RawLink link;
        QVERIFY(link.open(transport, simulator));

        // Unasked: no command has been sent.
        const QByteArray first =
            link.readUntil([](const QByteArray& got) { return atLeast(got, 'x', 5); }, 30000);
        QVERIFY2(atLeast(first, 'x', 5), first.constData());
        QCOMPARE(first, QByteArray(first.size(), 'x'));
        QCOMPARE(simulator.commands(), QStringList());

        // The answer comes whole among the babble, and the babble goes on.
        link.write("product id");
        const QByteArray around = link.readUntil(
            [](const QByteArray& got) {
                const int at = got.indexOf("Q-740\n");
                return at >= 0 && got.mid(at + 6).count('x') >= 3;
            },
            30000);
        QVERIFY2(around.contains("Q-740\n"), around.constData());
        QCOMPARE(QByteArray(around).replace("Q-740\n", "").count('x'), around.size() - 6);
        QVERIFY2(around.mid(around.indexOf("Q-740\n") + 6).count('x') >= 3, around.constData());

        // Cleared: what was sent before is drained (until 100 ms pass
        // without a byte), then nothing more comes.
        simulator.setFaults(sim::Faults());
        const auto something = [](const QByteArray& got) { return !got.isEmpty(); };
        while (!link.readUntil(something, 100).isEmpty()) {
        }
        QCOMPARE(link.readUntil(something, 300), QByteArray());
    }
    END_GUARDED_TEST

    // The record of answers: an answer's entry follows its command once the
    // answer has gone out whole, and names that command; a command that is
    // not answered (a setting, or an answer the fault drops) has none, and
    // without the record no answer is ever entered.
    void answerRecord_data() {
        QTest::addColumn<bool>("record");
        QTest::addColumn<sim::Faults>("faults");
        QTest::addColumn<QStringList>("answered"); // "command=answer"
        sim::Faults none;
        sim::Faults split;
        split.split_gap = 0.05;
        sim::Faults dropping;
        dropping.drop_answers_after = 2;
        QTest::newRow("recorded") << true << none
                                  << QStringList{QStringLiteral("product id=Q-740\\n"),
                                                 QStringLiteral("smartio get rbid=[70]\\n"),
                                                 QStringLiteral("smu1 oneshot 0.5=[0,0]\\n")};
        QTest::newRow("split answer recorded whole")
            << true << split
            << QStringList{QStringLiteral("product id=Q-740\\n"),
                           QStringLiteral("smartio get rbid=[70]\\n"),
                           QStringLiteral("smu1 oneshot 0.5=[0,0]\\n")};
        QTest::newRow("dropped answers not recorded")
            << true << dropping
            << QStringList{QStringLiteral("product id=Q-740\\n"),
                           QStringLiteral("smartio get rbid=[70]\\n")};
        QTest::newRow("not asked for") << false << none << QStringList();
    }
    void answerRecord() GUARDED_TEST {
        QFETCH(bool, record);
        QFETCH(sim::Faults, faults);
        QFETCH(QStringList, answered);
        sim::SimConfig c = configWith(faults);
        c.udp = false;
        c.transcript_answers = record;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        RawLink link;
        QVERIFY(link.open(QStringLiteral("tcp"), simulator));
        // Each command once the previous answer is in (or surely lost).
        const QList<QByteArray> commands{"product id", "smartio get rbid", "smu1 set range 2",
                                         "smu1 oneshot 0.5"};
        for (const QByteArray& command : commands) {
            const int before = simulator.commands().size();
            link.write(command);
            QVERIFY(simulator.waitForCommands(before + 1));
            if (command.contains(" set "))
                continue;
            const bool lost = faults.drop_answers_after > 0 && before >= faults.drop_answers_after;
            const QByteArray got = link.readUntil(
                [](const QByteArray& bytes) { return bytes.endsWith('\n'); }, lost ? 300 : 30000);
            QCOMPARE(got.isEmpty(), lost);
        }
        QVERIFY(simulator.waitUntil([&] {
            int n = 0;
            for (const sim::TranscriptEntry& e : simulator.transcript())
                n += e.kind == sim::TranscriptEntry::Kind::Answer;
            return n >= answered.size();
        }));
        QStringList seen;
        const QVector<sim::TranscriptEntry> t = simulator.transcript();
        for (int i = 0; i < t.size(); ++i) {
            if (t[i].kind != sim::TranscriptEntry::Kind::Answer)
                continue;
            seen.append(QString::fromUtf8(t[i].answer_to) + QLatin1Char('=') +
                        sim::Transcript::escaped(t[i].bytes));
            // After its command, never before it.
            bool command_before = false;
            for (int j = 0; j < i; ++j)
                command_before =
                    command_before || (t[j].kind == sim::TranscriptEntry::Kind::Command &&
                                       t[j].bytes == t[i].answer_to);
            QVERIFY(command_before);
            QCOMPARE(sim::Transcript::line(t[i]),
                     QStringLiteral("%1\t%2\ttcp\tanswer\t%3\t%4")
                         .arg(QString::number(t[i].time, 'f', 6), kAddress,
                              sim::Transcript::escaped(t[i].bytes),
                              QString::fromUtf8(t[i].answer_to)));
        }
        QCOMPARE(seen, answered);
        // The command list is the same with or without the record.
        QCOMPARE(
            simulator.commands(),
            (QStringList{QStringLiteral("product id"), QStringLiteral("smartio get rbid"),
                         QStringLiteral("smu1 set range 2"), QStringLiteral("smu1 oneshot 0.5")}));
    }
    END_GUARDED_TEST

    void wrongIdentity() GUARDED_TEST {
        sim::Faults f;
        f.identity = QStringLiteral("Q-741");
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        QCOMPARE(dev["product"]["id"].call().text(), QStringLiteral("Q-741"));
    }
    END_GUARDED_TEST

    void alwaysOverload() GUARDED_TEST {
        sim::Faults f;
        f.always_overload = true;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        dev.command(QStringLiteral("smu1 set enabled 1"));
        // Even an open circuit on the largest range.
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 0.0"), true), QStringLiteral("[]\n"));
        QCOMPARE(dev.command(QStringLiteral("smu1 get error"), true),
                 QStringLiteral("true") + QChar(0));
    }
    END_GUARDED_TEST

    void errorFlagWithGoodReadings() GUARDED_TEST {
        sim::Faults f;
        f.error_flag = true;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::Network(kAddress);
        dev.command(QStringLiteral("smu1 set enabled 1"));
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 0.5"), true),
                 QStringLiteral("[0.5,0]\n"));
        QCOMPARE(dev.command(QStringLiteral("smu1 get error"), true),
                 QStringLiteral("true") + QChar(0));
    }
    END_GUARDED_TEST

    void faultsChangeAtRunTime() GUARDED_TEST {
        sim::Simulator simulator(configWith(sim::Faults()));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        sim::Faults f;
        f.no_answer = true;
        simulator.setFaults(f);
        {
            Device dev = Device::Network(kAddress);
            dev.setAnswerTimeout(kShortAnswerTimeout);
            try {
                dev.command(QStringLiteral("product id"), true);
                QFAIL("an answer came");
            } catch (const quellin::TimeoutError&) {
            }
        }
        simulator.setFaults(sim::Faults());
        Device dev = Device::Network(kAddress);
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
    }
    END_GUARDED_TEST

    // Discovery: a reply to every datagram, from the instrument's address,
    // short enough for a 4-byte read unless the fault makes it long; the
    // faults can also send several replies, some time apart, or none.
    void discoveryReply_data() {
        QTest::addColumn<bool>("long_reply");
        QTest::addColumn<int>("replies");
        QTest::addColumn<double>("gap");
        QTest::newRow("short") << false << 1 << 0.0;
        QTest::newRow("long") << true << 1 << 0.0;
        QTest::newRow("two at once") << false << 2 << 0.0;
        QTest::newRow("three 50 ms apart") << false << 3 << 0.05;
    }
    void discoveryReply() GUARDED_TEST {
        QFETCH(bool, long_reply);
        QFETCH(int, replies);
        QFETCH(double, gap);
        sim::Faults f;
        f.long_discovery_reply = long_reply;
        f.discovery_replies = replies;
        f.discovery_reply_gap = gap;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        QElapsedTimer timer;
        timer.start();
        socket.writeDatagram(QByteArray("quel"), QHostAddress(kAddress), 8889);
        for (int i = 0; i < replies; ++i) {
            QTRY_VERIFY(socket.hasPendingDatagrams());
            const QNetworkDatagram reply = socket.receiveDatagram(2000);
            QCOMPARE(reply.senderAddress(), QHostAddress(kAddress));
            QCOMPARE(reply.senderPort(), 8889);
            if (long_reply)
                QVERIFY(reply.data().size() >= 1000);
            else
                QVERIFY(!reply.data().isEmpty() && reply.data().size() <= 4);
        }
        QVERIFY(timer.elapsed() >= (replies - 1) * gap * 1000);
        QCOMPARE(simulator.commands(QStringLiteral("udp")), QStringList{QStringLiteral("quel")});
        // No further reply follows.
        QTest::qWait(200);
        QVERIFY(!socket.hasPendingDatagrams());
    }
    END_GUARDED_TEST

    void noDiscoveryReply() GUARDED_TEST {
        sim::Faults f;
        f.discovery_replies = 0;
        sim::Simulator simulator(configWith(f));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        socket.writeDatagram(QByteArray("quel"), QHostAddress(kAddress), 8889);
        QTRY_COMPARE(simulator.commands(QStringLiteral("udp")),
                     QStringList{QStringLiteral("quel")});
        QTest::qWait(200);
        QVERIFY(!socket.hasPendingDatagrams());
    }
    END_GUARDED_TEST
};

QTEST_GUILESS_MAIN(SimFaultsTest)
#include "tst_SimFaults.moc"
