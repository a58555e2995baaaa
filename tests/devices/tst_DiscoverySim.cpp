// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery against the simulated instrument quellin-sim, over real TCP and
// UDP on 127.0.0.46 to 127.0.0.48 and its real pseudo-terminal serial port.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QtTest>

#include "devices/FindDevices.h"
#include "sim/Simulator.h"

namespace {

// The simulator must already be started, since its pty path and address are read here. The port
// list keeps its default unless serial is wanted and a pty path exists.
voltrace::DiscoveryResult discover(const sim::Simulator& simulator, bool with_serial) {
    voltrace::DiscoveryOptions options;
    if (with_serial && !simulator.ptyPath().isEmpty())
        options.ports = QStringList{simulator.ptyPath()};
    // The broadcast goes to the simulator's own loopback address and UDP port, not to a
    // network-wide address.
    options.target = voltrace::BroadcastTarget{simulator.address(), simulator.config().udp_port};
    return voltrace::findDevices(options);
}

// "pty" and "address" in an expected list stand for the simulator's own.
QStringList resolved(const QStringList& expected, const sim::Simulator& simulator) {
    // Placeholders are needed because the data rows are built before a simulator runs, when its
    // pty path is still unknown.
    QStringList out;
    for (const QString& e : expected)
        out << (e == QLatin1String("pty")       ? simulator.ptyPath()
                : e == QLatin1String("address") ? simulator.address()
                                                : e);
    return out;
}

} // namespace

class TestDiscoverySim : public QObject {
    Q_OBJECT

private slots:
    void instrument_data();
    void instrument();
    void heldSerialPort();
};

void TestDiscoverySim::instrument_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("serial_number");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<double>("split_gap");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("serial_commands");

    // The serial number is asked for after the product id has been accepted, so a rejected
    // identity leaves just the first command in the expected list.
    const QStringList probe_and_serial{"product id", "serial"};
    QTest::newRow("USB port before network address")
        << "127.0.0.46" << true << true << ""
        << "" << 0.0 << QStringList{"pty", "address"} << probe_and_serial;
    QTest::newRow("network only") << "127.0.0.47" << true << false << ""
                                  << "" << 0.0 << QStringList{"address"} << QStringList{};
    // The serial exchange runs to its end, yet neither entry is expected: the instrument is
    // dropped on its serial number, not on a failed probe.
    QTest::newRow("year 67 left out") << "127.0.0.48" << true << true << "C090D40123"
                                      << "" << 0.0 << QStringList{} << probe_and_serial;
    QTest::newRow("another identity left out")
        << "127.0.0.46" << true << true << ""
        << "Q-741" << 0.0 << QStringList{} << QStringList{"product id"};
    // "Q-740\n" comes as "Q-7", then the rest 0.3 s later: too late for the
    // probe, which reports nothing.
    QTest::newRow("only Q-7 in time") << "127.0.0.47" << false << true << ""
                                      << "" << 0.3 << QStringList{} << QStringList{"product id"};
    // The instrument replies to the broadcast but refuses TCP; the serial
    // instrument is still found.
    QTest::newRow("refused TCP connection") << "127.0.0.48" << false << true << ""
                                            << "" << 0.0 << QStringList{"pty"} << probe_and_serial;
}

void TestDiscoverySim::instrument() {
    QFETCH(QString, address);
    QFETCH(bool, tcp);
    QFETCH(bool, serial);
    QFETCH(QString, serial_number);
    QFETCH(QString, identity);
    QFETCH(double, split_gap);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, serial_commands);

    sim::SimConfig config;
    config.address = address;
    config.tcp = tcp;
    config.serial = serial;
    // An empty column leaves the simulator's default serial number in place.
    if (!serial_number.isEmpty())
        config.serial_number = serial_number;
    config.faults.identity = identity;
    config.faults.split_gap = split_gap;
    sim::Simulator simulator(config);
    QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));

    const voltrace::DiscoveryResult result = discover(simulator, serial);
    // List equality includes order, so the first row also proves that the pty comes before the
    // address.
    QCOMPARE(result.devices, resolved(devices, simulator));
    // A refused TCP connection or a probe that runs out of time does not count as a failed port,
    // so this list is empty for every row.
    QCOMPARE(result.failed, QStringList{});
    QCOMPARE(simulator.commands(QStringLiteral("serial")), serial_commands);
    if (tcp) {
        // One broadcast reply, one TCP check of two exchanges.
        QCOMPARE(simulator.commands(QStringLiteral("tcp")), (QStringList{"serial", "product id"}));
    }
}

void TestDiscoverySim::heldSerialPort() {
    sim::SimConfig config;
    config.address = QStringLiteral("127.0.0.46");
    // Without TCP and UDP the held pty is the sole way to the instrument.
    config.tcp = false;
    config.udp = false;
    sim::Simulator simulator(config);
    QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
    // Output held, as flow control does: the probe cannot be written.
    const int fd =
        ::open(QFile::encodeName(simulator.ptyPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    // tcflow suspends the terminal itself, not just this descriptor, so the port that findDevices
    // opens is held too.
    QCOMPARE(::tcflow(fd, TCOOFF), 0);

    voltrace::DiscoveryOptions options;
    options.ports = QStringList{simulator.ptyPath()};
    // The result is stored and checked after output is resumed and fd is closed, because a failing
    // QCOMPARE returns at once and would skip both calls.
    const voltrace::DiscoveryResult result = voltrace::findDevices(options);
    ::tcflow(fd, TCOON);
    ::close(fd);
    QCOMPARE(result.devices, QStringList{});
    // Unlike the row with the late "Q-7" answer, a port that cannot be written is reported as
    // failed.
    QCOMPARE(result.failed, QStringList{simulator.ptyPath()});
    QCOMPARE(simulator.commands(QStringLiteral("serial")), QStringList{});
}

QTEST_GUILESS_MAIN(TestDiscoverySim)
#include "tst_DiscoverySim.moc"
