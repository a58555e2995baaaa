// The simulated instrument's serial port: a pseudo-terminal that the real
// serial sessions open, with its symlink, late answers lost at close, split
// answers, and the port vanishing as if unplugged.

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "quellin/Device.h"
#include "quellin/Errors.h"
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
    void exchangeOverThePort() {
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
        QTRY_VERIFY(lastSessionClosed(simulator));
        QCOMPARE(simulator.transcript().first().kind, sim::TranscriptEntry::Kind::Open);
    }

    void symlinkLeadsToThePort() {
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

    // An answer that comes after the session has closed the port is lost
    // with the port, and does not reach the next session.
    void lateAnswerLostAtClose() {
        sim::SimConfig c = serialConfig();
        c.latency = 0.3;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        {
            Device dev = Device::USB(simulator.ptyPath());
            QCOMPARE(dev.command(QStringLiteral("product id"), false), QString());
        }
        QTRY_VERIFY(lastSessionClosed(simulator));
        Device dev = Device::USB(simulator.ptyPath());
        QCOMPARE(dev.command(QStringLiteral("serial"), true), QStringLiteral("40460C1092\n"));
    }

    // Sessions that follow each other closely must each get their own answer:
    // the close of one must not discard what belongs to the next.
    void backToBackSessionsKeepTheirAnswers() {
        sim::Simulator simulator(serialConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const QString port = simulator.ptyPath();
        for (int session = 0; session < 300; ++session) {
            Device dev = Device::USB(port);
            dev.setAnswerTimeout(2.0);
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
        }
    }

    // The rest of a split answer that the closing session did not wait for
    // is lost with the port, also when the next session opens at once.
    void splitRestLostAtImmediateReopen() {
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
            Device dev = Device::USB(port);
            QString answer = *dev.command(QStringLiteral("serial"), true);
            // The split answer of this session may still be on its way.
            while (!answer.endsWith(QLatin1Char('\n')))
                answer += dev.connection()->read(true);
            QCOMPARE(answer, QStringLiteral("40460C1092\n"));
        }
    }

    // A serial read ends as soon as nothing is waiting: the second half of a
    // split answer belongs to the next read.
    void splitAnswer() {
        sim::SimConfig c = serialConfig();
        c.faults.split_gap = 0.3;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = Device::USB(simulator.ptyPath());
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-7"));
        QCOMPARE(dev.connection()->read(true), QStringLiteral("40\n"));
    }

    void vanishesAfterN() {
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
            dev.setAnswerTimeout(1.0);
            QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
            QTRY_VERIFY(simulator.ptyPath().isEmpty());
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

    void unplugAndReplug() {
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
};

QTEST_GUILESS_MAIN(SimSerialTest)
#include "tst_SimSerial.moc"
