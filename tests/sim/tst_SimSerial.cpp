// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated instrument's serial port: a pseudo-terminal that the real
// serial sessions open, with its symlink, late answers that stay in the port
// for the program to discard, split answers, and the port vanishing as if
// unplugged.

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "FailOnError.h"
#include "devices/FindDevices.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SerialConnection.h"
#include "sim/Simulator.h"

using quellin::Device;

namespace {

sim::SimConfig serialConfig() {
    sim::SimConfig c;
    c.address = QStringLiteral("127.0.0.33");
    c.tcp = false;
    c.udp = false;
    c.noise = false;
    return c;
}

// The simulator has seen the last session close its connection.
bool lastSessionClosed(const sim::Simulator& simulator) {
    const QVector<sim::TranscriptEntry> t = simulator.transcript();
    return !t.isEmpty() && t.last().kind == sim::TranscriptEntry::Kind::Close;
}

// Sets an environment variable for the life of a test function.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : key(name) {
        qputenv(key, value);
    }
    ~ScopedEnvironment() { qunsetenv(key); }

private:
    const char* key;
};

bool opens(const QString& port) {
    try {
        Device dev = Device::USB(port);
        return true;
    } catch (const quellin::SerialPortError&) {
        return false;
    }
}

} // namespace

class SimSerialTest : public QObject {
    Q_OBJECT

private slots:
    void exchangeOverThePort() GUARDED_TEST {
        sim::SimConfig c = serialConfig();
        c.pixels[0] = sim::DeviceModel::resistor(100.0);
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        QVERIFY(simulator.ptyPath().startsWith(QStringLiteral("/dev/")));
        {
            Device dev = Device::USB(simulator.ptyPath());
            QCOMPARE(dev["product"]["id"].call().text(), QStringLiteral("Q-740"));
            dev["smartio"]["set"]["value"]["pin"].call({0, true}, quellin::CallOptions::noAnswer());
            dev["smu1"]["set"]["enabled"].call({1}, quellin::CallOptions::noAnswer());
            QCOMPARE(dev["smu1"]["oneshot"].call({1.0}),
                     quellin::ResponseValue(quellin::Matrix{{1.0, 0.01}}));
        }
        QCOMPARE(simulator.commands(QStringLiteral("serial")),
                 (QStringList{
                     QStringLiteral("product id"), QStringLiteral("smartio set value pin 0 True"),
                     QStringLiteral("smu1 set enabled 1"), QStringLiteral("smu1 oneshot 1.0")}));
        // The session's opening and closing of the port are seen.
        QVERIFY(simulator.waitForClosed(1));
        QVERIFY(lastSessionClosed(simulator));
        QCOMPARE(simulator.transcript().first().kind, sim::TranscriptEntry::Kind::Open);
    }
    END_GUARDED_TEST

    // Commands that await no answer are handled by the time the simulator
    // reports the session's close.
    void commandsHandledBeforeTheClose() GUARDED_TEST {
        sim::Simulator simulator(serialConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        {
            Device dev = Device::USB(simulator.ptyPath());
            dev["smartio"]["set"]["value"]["pin"].call({3, true}, quellin::CallOptions::noAnswer());
            dev["smu2"]["set"]["enabled"].call({1}, quellin::CallOptions::noAnswer());
        }
        QVERIFY(simulator.waitForClosed(1));
        QVERIFY(simulator.pin(3));
        QVERIFY(simulator.channel(1).enabled);
    }
    END_GUARDED_TEST

    void symlinkLeadsToThePort() GUARDED_TEST {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        sim::SimConfig c = serialConfig();
        c.pty_link = dir.filePath(QStringLiteral("quellin"));
        {
            sim::Simulator simulator(c);
            QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
            QCOMPARE(QFileInfo(c.pty_link).symLinkTarget(), simulator.ptyPath());
            Device dev = Device::USB(c.pty_link);
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
        }
        QVERIFY(!QFileInfo::exists(c.pty_link) && !QFileInfo(c.pty_link).isSymLink());
    }
    END_GUARDED_TEST

    // An answer that comes after its session closed the port stays in the
    // port, as on a real one; the next session drops it before its first
    // command and gets its own answer.
    void lateAnswerDiscardedByTheNextSession() GUARDED_TEST {
        sim::SimConfig c = serialConfig();
        c.latency = 0.3;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        {
            Device dev = Device::USB(simulator.ptyPath());
            QCOMPARE(dev.command(QStringLiteral("product id"), false), QString());
        }
        QVERIFY(simulator.waitForClosed(1));
        QVERIFY(simulator.waitForSerialAnswersSent());
        {
            quellin::SerialConnection port(simulator.ptyPath());
            QTRY_COMPARE_WITH_TIMEOUT(port.bytesWaiting(), qint64(6), 30000);
        }
        Device dev = Device::USB(simulator.ptyPath());
        QCOMPARE(dev.command(QStringLiteral("serial"), true), QStringLiteral("40460C1092\n"));
    }
    END_GUARDED_TEST

    // Sessions that follow each other closely must each get their own answer.
    void backToBackSessionsKeepTheirAnswers() GUARDED_TEST {
        sim::Simulator simulator(serialConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString port = simulator.ptyPath();
        for (int session = 0; session < 300; ++session) {
            Device dev = Device::USB(port);
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
        }
    }
    END_GUARDED_TEST

    // The rest of a split answer that the closing session did not wait for
    // reaches the port after the close; the next session drops it before its
    // first command, however often this happens.
    void splitRestDiscardedByTheNextSession() GUARDED_TEST {
        sim::SimConfig c = serialConfig();
        c.faults.split_gap = 0.05;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString port = simulator.ptyPath();
        for (int round = 0; round < 5; ++round) {
            {
                Device dev = Device::USB(port);
                QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-7"));
            }
            QVERIFY(simulator.waitForSerialAnswersSent());
            Device dev = Device::USB(port);
            QString answer = *dev.command(QStringLiteral("serial"), true);
            // This session's own split answer comes in two reads.
            while (!answer.endsWith(QLatin1Char('\n')))
                answer += dev.connection()->read(true);
            QCOMPARE(answer, QStringLiteral("40460C1092\n"));
        }
    }
    END_GUARDED_TEST

    // A session leaves the rest of an answer in the port. Whether another
    // session comes first or discovery's identity probe meets the tail
    // itself, each sees the instrument as it is.
    void discoveryAfterALateAnswer_data() {
        QTest::addColumn<bool>("session_first");
        QTest::newRow("a session, then discovery") << true;
        QTest::newRow("discovery at once") << false;
    }
    void discoveryAfterALateAnswer() GUARDED_TEST {
        QFETCH(bool, session_first);
        sim::SimConfig c = serialConfig();
        c.faults.split_gap = 0.05;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString port = simulator.ptyPath();
        {
            Device dev = Device::USB(port);
            QCOMPARE(dev.command(QStringLiteral("serial"), true), QStringLiteral("40460"));
        }
        QVERIFY(simulator.waitForSerialAnswersSent());
        simulator.setFaults(sim::Faults());
        QStringList expected{QStringLiteral("product id"), QStringLiteral("serial")};
        if (session_first) {
            Device dev = Device::USB(port);
            QCOMPARE(dev["product"]["id"].call().text(), QStringLiteral("Q-740"));
            expected.prepend(QStringLiteral("product id"));
        }
        // Nothing answers the broadcast on this loopback address: the serial
        // port is all there is.
        const ScopedEnvironment ports("VOLTRACE_SERIAL_PORTS", QFile::encodeName(port));
        const ScopedEnvironment target("VOLTRACE_DISCOVERY_ADDRESS", "127.0.0.33:8889");
        const voltrace::DiscoveryResult found = voltrace::findDevices();
        QCOMPARE(found.devices, QStringList{port});
        QCOMPARE(found.failed, QStringList());
        QCOMPARE(simulator.commands().mid(1), expected);
    }
    END_GUARDED_TEST

    // A serial read ends as soon as nothing is waiting: the second half of a
    // split answer belongs to the next read.
    void splitAnswer() GUARDED_TEST {
        sim::SimConfig c = serialConfig();
        c.faults.split_gap = 0.3;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::USB(simulator.ptyPath());
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-7"));
        QCOMPARE(dev.connection()->read(true), QStringLiteral("40\n"));
    }
    END_GUARDED_TEST

    // The port goes once the program has taken the second answer: the
    // answer always arrives, and the next command meets a dead port.
    void vanishesAfterN() GUARDED_TEST {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        sim::SimConfig c = serialConfig();
        c.pty_link = dir.filePath(QStringLiteral("quellin"));
        c.faults.vanish_after = 2;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString path = simulator.ptyPath();
        {
            Device dev = Device::USB(c.pty_link);
            QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
            QVERIFY(simulator.waitForSerialGone());
            try {
                dev.command(QStringLiteral("serial"), true);
                QFAIL("the vanished port answered");
            } catch (const quellin::SerialPortError&) {
            }
        }
        QVERIFY(!opens(path));
        QVERIFY(!opens(c.pty_link));
        QCOMPARE(simulator.commands().size(), 2);
    }
    END_GUARDED_TEST

    // A session that closes the port without taking the last answer: the
    // port goes then.
    void vanishesAtCloseWithAnswerUntaken() GUARDED_TEST {
        sim::SimConfig c = serialConfig();
        c.faults.vanish_after = 1;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString path = simulator.ptyPath();
        {
            Device dev = Device::USB(path);
            dev.command(QStringLiteral("product id"), false);
        }
        QVERIFY(simulator.waitForSerialGone());
        QVERIFY(!opens(path));
    }
    END_GUARDED_TEST

    void unplugAndReplug() GUARDED_TEST {
        sim::Simulator simulator(serialConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString before = simulator.ptyPath();
        QVERIFY(opens(before));
        simulator.unplugSerial();
        QCOMPARE(simulator.ptyPath(), QString());
        QVERIFY(!opens(before));
        QVERIFY2(simulator.replugSerial(), qPrintable(simulator.errorString()));
        Device dev = Device::USB(simulator.ptyPath());
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
    }
    END_GUARDED_TEST
};

QTEST_GUILESS_MAIN(SimSerialTest)
#include "tst_SimSerial.moc"
