// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel switching board against the simulated instrument quellin-sim on
// 127.0.0.49, over TCP and over its pseudo-terminal serial port: the pins the
// board ends up with and the riser reads. The board's sessions skip its pin
// pauses and read fast over TCP: the pins are what is looked at, not the pace.

#include <memory>

#include <QtTest>

#include "DropWatch.h"
#include "FailOnError.h"
#include "QuickPauseClock.h"
#include "devices/PixelBoard.h"
#include "quellin/SessionFactory.h"
#include "sim/Simulator.h"

namespace Board = voltrace::PixelBoard;

namespace {

const QString kAddress = QStringLiteral("127.0.0.49");

std::unique_ptr<quellin::Device> openSession(quellin::SessionFactory& factory,
                                             const sim::Simulator& simulator, bool serial) {
    return serial ? factory.open(simulator.ptyPath(), 0)
                  : factory.openWith(simulator.address(), 8888,
                                     quellin::SessionOptions::withFastReads());
}

} // namespace

class TestPixelBoardSim : public QObject {
    Q_OBJECT

private slots:
    void riserQuery_data();
    void riserQuery();
    void boardPins_data();
    void boardPins();
};

void TestPixelBoardSim::riserQuery_data() {
    QTest::addColumn<bool>("serial");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("riser_id");
    QTest::addColumn<int>("expected");

    QTest::newRow("TCP, riser 70") << false << true << 70 << 70;
    QTest::newRow("serial, riser 69") << true << true << 69 << 69;
    QTest::newRow("TCP, no riser") << false << false << 0 << 0;
    QTest::newRow("serial, no riser") << true << false << 0 << 0;
}

void TestPixelBoardSim::riserQuery() GUARDED_TEST {
    QFETCH(bool, serial);
    QFETCH(bool, present);
    QFETCH(int, riser_id);
    QFETCH(int, expected);
    sim::SimConfig config;
    config.address = kAddress;
    config.riser_present = present;
    config.riser_id = riser_id;
    sim::Simulator simulator(config);
    QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));

    const QString address = serial ? simulator.ptyPath() : simulator.address();
    QCOMPARE(Board::queryRiserID(address), expected);
    QCOMPARE(simulator.commands(), QStringList{"smartio get rbid"});
}
END_GUARDED_TEST

void TestPixelBoardSim::boardPins_data() {
    QTest::addColumn<bool>("serial");
    QTest::newRow("TCP") << false;
    QTest::newRow("serial") << true;
}

void TestPixelBoardSim::boardPins() GUARDED_TEST {
    QFETCH(bool, serial);
    sim::SimConfig config;
    config.address = kAddress;
    sim::Simulator simulator(config);
    QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
    testutil::QuickPauseClock clock;
    quellin::SystemSessionFactory factory(clock);
    testutil::DropWatch drops;

    {
        std::unique_ptr<quellin::Device> device = openSession(factory, simulator, serial);
        // Start from a board with everything switched on.
        QVERIFY(Board::PixelMultiple(*device, QVariantList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                     true));
        QVERIFY(Board::SwitchSMU(*device, 1));
        QVERIFY(Board::ExternalBNC(*device, true));
    }
    // The board's commands await no answer: look once the simulator has
    // handled the whole session.
    QVERIFY(simulator.waitForClosed(1));
    QVERIFY(simulator.pin(0) && simulator.pin(11) && simulator.pin(13) && simulator.pin(12));
    {
        std::unique_ptr<quellin::Device> device = openSession(factory, simulator, serial);
        QVERIFY(Board::Initialise(*device));
        QVERIFY(Board::Pixel(*device, 5, true));
        QVERIFY(Board::LuxSensor(*device, true));
        QVERIFY(!Board::riserAbsent(Board::getRiserConnected(*device)));
    }
    QVERIFY(simulator.waitForClosed(2));
    QCOMPARE(simulator.connectedPixels(), QList<int>{5});
    QVERIFY(!simulator.pin(13));
    // The external BNC is not part of the initialisation.
    QVERIFY(simulator.pin(12));
    // The light sensor pin carries the inverse of the flag.
    QVERIFY(!simulator.pin(14));

    simulator.setRiser(false, 0);
    std::unique_ptr<quellin::Device> device = openSession(factory, simulator, serial);
    QVERIFY(Board::riserAbsent(Board::getRiserConnected(*device)));
    QVERIFY(clock.skipped > 0);
    // Nothing followed an answer's terminator.
    device.reset();
    const QString log = drops.finish();
    QVERIFY2(!log.contains(QLatin1String(testutil::DropWatch::kDropped)), qPrintable(log));
}
END_GUARDED_TEST

QTEST_GUILESS_MAIN(TestPixelBoardSim)
#include "tst_PixelBoardSim.moc"
