// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated instrument's behaviour, driven through real instrument
// sessions over TCP on 127.0.0.31: identity, ranges and overload, the pixel
// board, the riser, noise and timing, and the transcript. The sessions read
// fast (the simulator ends every answer with its terminator), except the one
// whose designed reads the transcript must show.

#include <cmath>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "DropWatch.h"
#include "FailOnError.h"
#include "quellin/Clock.h"
#include "quellin/Device.h"
#include "quellin/Errors.h"
#include "quellin/SessionOptions.h"
#include "sim/Simulator.h"

using quellin::Device;

namespace {

const QString kAddress = QStringLiteral("127.0.0.31");

// Starting point for the tests' configurations: TCP alone, with noise off so that readings can be
// compared with computed values. A test that needs noise, a load or a delay changes its copy
// before building the simulator.
sim::SimConfig exactConfig() {
    sim::SimConfig c;
    c.address = kAddress;
    c.udp = false;
    c.serial = false;
    c.noise = false;
    return c;
}

// A session with fast reads: an answer ends at its terminator and a setting
// goes out without waiting for the link to fall silent.
Device session() {
    // Built anew for each call, so a test can open a second session by calling it again. The reads
    // end at the terminator, which makes these sessions unfit for checking the silences that
    // default reads put between commands.
    return Device(kAddress, 8888, 0.1, quellin::Clock::system(),
                  quellin::SessionOptions::withFastReads());
}

// The flag's raw answer ends in a NUL character, not the newline that the other raw answers here
// carry. The NUL is part of the QString and counts in the comparison, so a plain "true" would not
// match.
QString errorAnswer(bool set) {
    return (set ? QStringLiteral("true") : QStringLiteral("false")) + QChar(0);
}

// The tests count channels from 0, as simulator.channel() does, while the command words count from
// 1. Any number other than 0 gives "smu2".
QString channelWord(int channel) {
    return channel == 0 ? QStringLiteral("smu1") : QStringLiteral("smu2");
}

} // namespace

// QtTest runs each private slot as a test, and a slot named with _data supplies the rows its
// namesake fetches with QFETCH. The tests fill in a configuration, start a simulator of their own
// and then open a session to it. The simulator is declared before the session, so the session is
// destroyed first. All the simulators listen on the same address, so one has to be gone before the
// next can start. What a session reads is checked against computed numbers, the simulator's own
// model functions or its recorded commands.
class SimTcpTest : public QObject {
    Q_OBJECT

private slots:
    // Nothing follows an answer's terminator: a fast read would drop it
    // where the designed read took it into the answer.
    void init() { drops = std::make_unique<testutil::DropWatch>(); }
    // QtTest calls this after each test function and each data row. The log is taken and the watch
    // removed before the check, because a failing QVERIFY2 returns at once and would skip whatever
    // came after it.
    void cleanup() {
        const QString log = drops->finish();
        drops.reset();
        QVERIFY2(!log.contains(QLatin1String(testutil::DropWatch::kDropped)), qPrintable(log));
    }

    void identity() GUARDED_TEST {
        sim::Simulator simulator(exactConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        // A raw command returns the answer with its newline, while the call below it returns the
        // same text without one. Both forms are pinned down here.
        QCOMPARE(dev.command(QStringLiteral("product id"), true), QStringLiteral("Q-740\n"));
        QCOMPARE(dev["product"]["id"].call().text(), QStringLiteral("Q-740"));
        const quellin::SerialNumber serial = dev.serial();
        // The default serial number must not give year 67, since configuredSerialNumber expects 67
        // from its own number. With equal years that test would pass even if the configured number
        // were ignored.
        QVERIFY(serial.year != 67);
        QCOMPARE(serial, quellin::SerialNumber::fromAnswer(
                             QString::fromLatin1(sim::SimConfig::kDefaultSerial)));
    }
    END_GUARDED_TEST

    void configuredSerialNumber() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.serial_number = QStringLiteral("C090D40123");
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        QCOMPARE(dev.serial().year, 67u);
    }
    END_GUARDED_TEST

    // A reading beyond 110 % of the selected full scale holds no pair and
    // sets the channel's error flag; range 0 measures as the 200 mA range.
    void rangesAndOverload_data() {
        QTest::addColumn<double>("ohms");
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("volts");
        QTest::addColumn<bool>("overload");
        // The current is volts / ohms: 1.0 V across 10 ohm is 100 mA, half of range 1. Each higher
        // range number has a tenth of the full scale before it, from 200 mA for range 1 to 20 uA
        // for range 5.
        QTest::newRow("200 mA at half scale") << 10.0 << 1 << 1.0 << false;
        // 0.218 V across 1 ohm is 218 mA, just under the limit of 1.1 x 200 = 220 mA. The next
        // row's 222 mA lies just over it, so the two rows enclose the limit.
        QTest::newRow("200 mA at 109 %") << 1.0 << 1 << 0.218 << false;
        QTest::newRow("200 mA at 111 %") << 1.0 << 1 << 0.222 << true;
        QTest::newRow("range 0 at 109 % of 200 mA") << 1.0 << 0 << 0.218 << false;
        QTest::newRow("range 0 at 111 % of 200 mA") << 1.0 << 0 << 0.222 << true;
        QTest::newRow("20 mA with 100 mA") << 10.0 << 2 << 1.0 << true;
        QTest::newRow("20 mA at 100 %") << 100.0 << 2 << 2.0 << false;
        QTest::newRow("2 mA negative within") << 1e3 << 3 << -2.0 << false;
        // -2.3 V across 1 kohm is -2.3 mA against a limit of 2.2 mA. The limit holds for the
        // magnitude, so a check on the signed value alone would miss this row.
        QTest::newRow("2 mA negative overload") << 1e3 << 3 << -2.3 << true;
        QTest::newRow("200 uA at 111 %") << 1e4 << 4 << 2.22 << true;
        QTest::newRow("20 uA with 1 uA") << 1e6 << 5 << 1.0 << false;
        QTest::newRow("20 uA at 111 %") << 1e5 << 5 << 2.22 << true;
    }
    void rangesAndOverload() GUARDED_TEST {
        QFETCH(double, ohms);
        QFETCH(int, range);
        QFETCH(double, volts);
        QFETCH(bool, overload);
        sim::SimConfig c = exactConfig();
        // The array counts from 0, but pixels are numbered from 1: pixels[0] is pixel 1, which pin
        // 0 connects.
        c.pixels[0] = sim::DeviceModel::resistor(ohms);
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));

        Device dev = session();
        dev.command(QStringLiteral("smartio set value pin 0 True"));
        // Settings send nothing back, so the call is told not to wait for an answer. Range and
        // output have to be set before the reading that depends on them.
        dev["smu1"]["set"]["range"].call({range}, quellin::CallOptions::noAnswer());
        dev["smu1"]["set"]["enabled"].call({1}, quellin::CallOptions::noAnswer());
        const quellin::ResponseValue answer = dev["smu1"]["oneshot"].call({volts});
        // Read straight after the oneshot, because the flag describes the latest reading and
        // another measurement would replace it.
        const std::optional<QString> error = dev.command(QStringLiteral("smu1 get error"), true);
        if (overload) {
            QCOMPARE(answer, quellin::ResponseValue(QString()));
            QCOMPARE(error, errorAnswer(true));
        } else {
            QVERIFY2(answer.isMatrix(), qPrintable(answer.debugText()));
            QCOMPARE(answer.matrix().size(), size_t(1));
            // A good answer is one row holding the voltage and then the current. QCOMPARE allows
            // doubles a tiny relative difference, so the rounding in volts / ohms does no harm.
            QCOMPARE(answer.matrix()[0][0], volts);
            QCOMPARE(answer.matrix()[0][1], volts / ohms);
            QCOMPARE(error, errorAnswer(false));
        }
    }
    END_GUARDED_TEST

    void overloadAnswerForm() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.pixels[0] = sim::DeviceModel::resistor(1.0);
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        dev.command(QStringLiteral("smartio set value pin 0 True"));
        // No range is chosen here. 1.0 V across 1 ohm is 1 A, beyond even the 220 mA limit of the
        // largest range in the tests above, so the reading overloads all the same.
        dev.command(QStringLiteral("smu1 set enabled 1"));
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 1.0"), true), QStringLiteral("[]\n"));
        try {
            dev["smu1"]["oneshot"].call({1.0}).element0();
            // Reached only if element0() returned a value. The expected IndexError skips this
            // line, and an exception of another type is not caught by this handler.
            QFAIL("element 0 of an overload answer must fail");
        } catch (const quellin::IndexError&) {
        }
    }
    END_GUARDED_TEST

    // The flag tells about the last reading: a good one clears it.
    void errorFlagClearsWithGoodReading() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.pixels[0] = sim::DeviceModel::resistor(10.0);
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        dev.command(QStringLiteral("smartio set value pin 0 True"));
        dev.command(QStringLiteral("smu1 set enabled 1"));
        // 0.5 V across 10 ohm is 50 mA. Range 3 ends at 2.2 mA and overloads, while range 1,
        // chosen further down, takes the same current and answers 0.05.
        dev.command(QStringLiteral("smu1 set range 3"));
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 0.5"), true), QStringLiteral("[]\n"));
        QCOMPARE(dev.command(QStringLiteral("smu1 get error"), true), errorAnswer(true));
        // Asked a second time on purpose: reading the flag must not clear it. It takes a good
        // reading to do that.
        QCOMPARE(dev.command(QStringLiteral("smu1 get error"), true), errorAnswer(true));
        dev.command(QStringLiteral("smu1 set range 1"));
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 0.5"), true),
                 QStringLiteral("[0.5,0.05]\n"));
        QCOMPARE(dev.command(QStringLiteral("smu1 get error"), true), errorAnswer(false));
    }
    END_GUARDED_TEST

    // "measurei" answers a saturated reading on overload, with the flag set.
    void measureiSaturates_data() {
        QTest::addColumn<double>("volts");
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("reading");
        QTest::addColumn<bool>("overload");
        QTest::newRow("within") << 1.0 << 2 << 0.01 << false;
        // 3 V across the 100 ohm load is 30 mA, over the 22 mA limit of range 2. The reading stops
        // at that limit, 0.022 A, and the next row shows that it keeps its sign.
        QTest::newRow("positive overload") << 3.0 << 2 << 0.022 << true;
        QTest::newRow("negative overload") << -3.0 << 2 << -0.022 << true;
    }
    void measureiSaturates() GUARDED_TEST {
        QFETCH(double, volts);
        QFETCH(int, range);
        QFETCH(double, reading);
        QFETCH(bool, overload);
        sim::SimConfig c = exactConfig();
        // The test leaves the board's switch pin alone, and smu2 then drives the secondary load.
        // That is why the resistor goes here and no pixel is connected.
        c.secondary_load = sim::DeviceModel::resistor(100.0);
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        dev["smu2"]["set"]["range"].call({range}, quellin::CallOptions::noAnswer());
        // measurei takes no voltage of its own, unlike oneshot, so the level has to be set
        // beforehand.
        dev["smu2"]["set"]["voltage"].call({volts}, quellin::CallOptions::noAnswer());
        dev["smu2"]["set"]["enabled"].call({1}, quellin::CallOptions::noAnswer());
        const quellin::ResponseValue answer = dev["smu2"]["measurei"].call();
        QVERIFY2(answer.isArray(), qPrintable(answer.debugText()));
        // The answer is a flat array with one current, not the voltage and current pair of a
        // oneshot. On overload it still holds a number, so only the flag tells a saturated reading
        // from a real one.
        QCOMPARE(answer.array().size(), size_t(1));
        QCOMPARE(answer.firstNumber(), reading);
        QCOMPARE(dev.command(QStringLiteral("smu2 get error"), true), errorAnswer(overload));
    }
    END_GUARDED_TEST

    // Even with noise on, a disabled output reads exactly nothing.
    void disabledOutputMeasuresNothing() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.noise = true;
        c.pixels[0] = sim::DeviceModel::resistor(10.0);
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        dev.command(QStringLiteral("smartio set value pin 0 True"));
        // The voltage reads 0 as well, not the 0.5 that was asked for. The text is compared whole,
        // so the slightest noise in either number would fail the test.
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 0.5"), true), QStringLiteral("[0,0]\n"));
        dev.command(QStringLiteral("smu1 set enabled 1"));
        // 0.5 V across 10 ohm is 0.05 A. Noise is on, so the reading may be off by up to 0.1 mA.
        // This shows that the zeros before and after come from the disabled output and not from a
        // missing device.
        QVERIFY(std::abs(dev["smu1"]["oneshot"].call({0.5}).matrix()[0][1] - 0.05) < 1e-4);
        dev.command(QStringLiteral("smu1 set enabled False"));
        QCOMPARE(dev.command(QStringLiteral("smu1 oneshot 0.5"), true), QStringLiteral("[0,0]\n"));
        // The output is switched by word here and by digit elsewhere in this test; both spellings
        // have to work in both directions.
        dev.command(QStringLiteral("smu1 set enabled True"));
        QVERIFY(std::abs(dev["smu1"]["oneshot"].call({0.5}).matrix()[0][1] - 0.05) < 1e-4);
        dev.command(QStringLiteral("smu1 set enabled 0"));
        QCOMPARE(dev["smu1"]["measurei"].call(), quellin::ResponseValue(quellin::Array{0.0}));
    }
    END_GUARDED_TEST

    // The pins of the board decide which device the measuring channel sees.
    void pixelSelection_data() {
        QTest::addColumn<QStringList>("board");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QList<int>>("pixels");
        QTest::addColumn<bool>("secondary");
        const QString on = QStringLiteral("smartio set value pin %1 True");
        const QString off = QStringLiteral("smartio set value pin %1 False");
        // Pin n connects pixel n + 1, so pin 0 stands for pixel 1 and pin 11 for pixel 12. The
        // pixels column lists the devices the channel should see, in ascending order because it is
        // compared with connectedPixels() as a list.
        QTest::newRow("pixel 1") << QStringList{on.arg(0)} << 0 << QList<int>{1} << false;
        QTest::newRow("pixel 7") << QStringList{on.arg(6)} << 0 << QList<int>{7} << false;
        QTest::newRow("pixel 12") << QStringList{on.arg(11)} << 0 << QList<int>{12} << false;
        QTest::newRow("no pixel: open circuit") << QStringList{} << 0 << QList<int>{} << false;
        QTest::newRow("pixels 2 and 3 in parallel")
            << QStringList{on.arg(1), on.arg(2)} << 0 << QList<int>{2, 3} << false;
        QTest::newRow("pixel switched off again")
            << QStringList{on.arg(3), off.arg(3)} << 0 << QList<int>{} << false;
        // Direction 1 makes a port an input and 0 an output. Pin 9 belongs to port 1, so its pixel
        // drops out although the pin was set to True. The next row changes port 0 and must leave
        // it connected.
        QTest::newRow("port 1 as input drives no pixel")
            << QStringList{on.arg(9), QStringLiteral("smartio set direction ppins 1 1")} << 0
            << QList<int>{} << false;
        QTest::newRow("port 0 as input leaves port 1")
            << QStringList{on.arg(9), QStringLiteral("smartio set direction ppins 0 1")} << 0
            << QList<int>{10} << false;
        // The pin is not set again after the port returns to output, so its earlier value has to
        // survive the time as an input.
        QTest::newRow("port back to output")
            << QStringList{on.arg(9), QStringLiteral("smartio set direction ppins 1 1"),
                           QStringLiteral("smartio set direction ppins 1 0")}
            << 0 << QList<int>{10} << false;
        // Pin 13 swaps the two channels: at 1, smu2 gets the pixels and smu1 the secondary load.
        // The following rows check the other half of the swap and the unswapped state, each with
        // pixel 5 switched on so that a mix-up would show.
        QTest::newRow("switch pin 1: smu2 drives the pixel")
            << QStringList{on.arg(4), QStringLiteral("smartio set value pin 13 1")} << 1
            << QList<int>{5} << false;
        QTest::newRow("switch pin 1: smu1 drives the secondary load")
            << QStringList{on.arg(4), QStringLiteral("smartio set value pin 13 1")} << 0
            << QList<int>{} << true;
        QTest::newRow("smu2 drives the secondary load")
            << QStringList{on.arg(4)} << 1 << QList<int>{} << true;
    }
    void pixelSelection() GUARDED_TEST {
        QFETCH(QStringList, board);
        QFETCH(int, channel);
        QFETCH(QList<int>, pixels);
        QFETCH(bool, secondary);
        const double volts = 0.5;
        sim::Simulator simulator(exactConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        // The commands go out in the order of the row, which matters where a later one undoes an
        // earlier one.
        for (const QString& command : board)
            dev.command(command);
        const QString ch = channelWord(channel);
        dev[ch]["set"]["enabled"].call({1}, quellin::CallOptions::noAnswer());
        const quellin::ResponseValue answer = dev[ch]["oneshot"].call({volts});
        QVERIFY2(answer.isMatrix(), qPrintable(answer.debugText()));

        double expected = 0.0;
        if (secondary)
            expected = simulator.secondaryCurrent(volts);
        // Devices in parallel share the voltage, so their currents add up: for pixels 2 and 3 the
        // expected value is the sum of both model currents. With no pixel it stays 0.0, and the
        // reading must then be exactly zero.
        for (int p : pixels)
            expected += simulator.modelCurrent(p, volts);
        QCOMPARE(answer.matrix()[0][1], expected);
        // In the secondary rows the list is empty because the channel sees no pixel, although pin
        // 4 is on. It says nothing about the board there, so it is not compared.
        if (!secondary)
            QCOMPARE(simulator.connectedPixels(), pixels);
        // The devices differ enough that a wrong choice cannot pass.
        QVERIFY(secondary || pixels.isEmpty() || expected != 0.0);
    }
    END_GUARDED_TEST

    void riser_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("id");
        QTest::addColumn<double>("pin15");
        QTest::addColumn<double>("rbid");
        QTest::newRow("riser 70") << true << 70 << 1.0 << 70.0;
        QTest::newRow("riser 65") << true << 65 << 1.0 << 65.0;
        // An id of 70 is configured here too, yet the expected answer is 0: the absence of the
        // riser counts, not the id left in the configuration.
        QTest::newRow("no riser") << false << 70 << 0.0 << 0.0;
    }
    void riser() GUARDED_TEST {
        QFETCH(bool, present);
        QFETCH(int, id);
        QFETCH(double, pin15);
        QFETCH(double, rbid);
        sim::SimConfig c = exactConfig();
        c.riser_present = present;
        c.riser_id = id;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        QCOMPARE(dev["smartio"]["get"]["value"]["pin"].call({15}),
                 quellin::ResponseValue(quellin::Array{pin15}));
        // arg() writes a whole double without a decimal point, so 70.0 becomes "[70]" and 0.0
        // becomes "[0]".
        QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                 QStringLiteral("[%1]\n").arg(rbid));
        // Without the riser no pixel is there to be connected.
        dev.command(QStringLiteral("smartio set value pin 0 True"));
        dev.command(QStringLiteral("smu1 set enabled 1"));
        // Even without a riser the oneshot must answer a pair, as an open circuit does. An empty
        // overload answer would have no element to index here.
        const double amps = dev["smu1"]["oneshot"].call({0.5}).matrix()[0][1];
        QCOMPARE(amps, present ? simulator.modelCurrent(1, 0.5) : 0.0);
    }
    END_GUARDED_TEST

    void riserChangesAtRunTime() GUARDED_TEST {
        sim::Simulator simulator(exactConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        {
            Device dev = session();
            QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true),
                     QStringLiteral("[70]\n"));
        }
        // The simulator keeps running: the first session has ended with its block, and the one
        // opened next must see the new id.
        simulator.setRiser(true, 69);
        Device dev = session();
        QCOMPARE(dev.command(QStringLiteral("smartio get rbid"), true), QStringLiteral("[69]\n"));
    }
    END_GUARDED_TEST

    // Noisy readings scatter around the model current, less so with more
    // samples per reading.
    void noiseShrinksWithSamplingRate() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.noise = true;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        const double exact = simulator.modelCurrent(3, 0.5);
        Device dev = session();
        dev.command(QStringLiteral("smartio set value pin 2 True"));
        dev.command(QStringLiteral("smu1 set range 3"));
        dev.command(QStringLiteral("smu1 set enabled 1"));
        // Returns the width of eight readings at one sampling rate, or -1.0 as soon as one strays
        // too far from the model. A real width is at least 0, so the two cannot be confused. The
        // samples per reading are 64 x 2^osr: 128 for osr 1 and 32768 for osr 9.
        auto spread = [&](int osr) {
            dev["smu1"]["set"]["osr"].call({osr}, quellin::CallOptions::noAnswer());
            // The start values lie far outside anything the 2 mA range can report, so the first
            // reading replaces both.
            double lo = 1.0, hi = -1.0;
            for (int i = 0; i < 8; ++i) {
                const double amps = dev["smu1"]["oneshot"].call({0.5}).matrix()[0][1];
                // within 0.5 % of full scale of the model current
                if (std::abs(amps - exact) > 1e-5)
                    return -1.0;
                lo = std::min(lo, amps);
                hi = std::max(hi, amps);
            }
            return hi - lo;
        };
        const double coarse = spread(1);
        const double fine = spread(9);
        // This rejects the -1.0 of a stray reading and also a width of 0, which would mean that
        // the noise is not applied at all. The fine width below may be 0, as small noise can round
        // away.
        QVERIFY2(coarse > 0.0, "readings at 128 samples must scatter around the model");
        QVERIFY2(fine >= 0.0, "readings at 32768 samples must stay near the model");
        QVERIFY2(fine < coarse, qPrintable(QStringLiteral("%1 vs %2").arg(fine).arg(coarse)));
    }
    END_GUARDED_TEST

    // Lower bounds only: a slow machine can only make an exchange longer.
    void measuringTimeAndLatency_data() {
        QTest::addColumn<double>("sample_time");
        QTest::addColumn<double>("latency");
        QTest::addColumn<int>("osr");
        QTest::addColumn<double>("at_least");
        // 32768 x 20 us is 0.655 s, and the bound sits just below it. In the next row the sample
        // time is 0, so the latency alone has to account for the 0.3 s.
        QTest::newRow("32768 samples of 20 us") << 20e-6 << 0.0 << 9 << 0.65;
        QTest::newRow("latency 0.3 s") << 0.0 << 0.3 << 1 << 0.3;
    }
    void measuringTimeAndLatency() GUARDED_TEST {
        QFETCH(double, sample_time);
        QFETCH(double, latency);
        QFETCH(int, osr);
        QFETCH(double, at_least);
        sim::SimConfig c = exactConfig();
        c.sample_time = sample_time;
        c.latency = latency;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        dev["smu1"]["set"]["osr"].call({osr}, quellin::CallOptions::noAnswer());
        QElapsedTimer timer;
        timer.start();
        // Asking for the answer makes the call wait until the reading is done. Without that the
        // timer would measure little more than the sending.
        dev.command(QStringLiteral("smu1 oneshot 0.5"), true);
        QVERIFY2(timer.elapsed() >= at_least * 1000,
                 qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    }
    END_GUARDED_TEST

    // The reading time grows with the sampling rate: 128 samples are quick.
    // At 60 us per sample the 32768 samples take 1.97 s and the 128 take
    // 8 ms; the bound leaves the quick exchange a whole second for a busy
    // machine to hold it up.
    void fewSamplesAreQuick() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.sample_time = 60e-6;
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        Device dev = session();
        auto exchange = [&](int osr) {
            dev["smu1"]["set"]["osr"].call({osr}, quellin::CallOptions::noAnswer());
            QElapsedTimer timer;
            timer.start();
            dev.command(QStringLiteral("smu1 oneshot 0.5"), true);
            return timer.elapsed();
        };
        const qint64 slow = exchange(9);
        const qint64 quick = exchange(1);
        // With about 1970 ms for the slow exchange the limit is about 970 ms, and the quick one
        // needs some 8 ms. If the time did not depend on the sampling rate, the two would be about
        // equal and the check would fail.
        QVERIFY2(quick < slow - 1000,
                 qPrintable(QStringLiteral("%1 vs %2 ms").arg(quick).arg(slow)));
    }
    END_GUARDED_TEST

    void transcriptRecordsCommandsAndPauses() GUARDED_TEST {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        sim::SimConfig c = exactConfig();
        c.transcript_file = dir.filePath(QStringLiteral("transcript.txt"));
        sim::Simulator simulator(c);
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        {
            // Opened with the default options instead of session(): fast reads would skip the
            // silence after the setting, which is part of the gap measured below. The enclosing
            // block ends the session so that its closing is recorded too.
            Device dev = Device::Network(kAddress);
            dev["smu1"]["set"]["range"].call({3}, quellin::CallOptions::noAnswer());
            // The pause the transcript must show between the two commands.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            dev["smu1"]["oneshot"].call({0.25});
        }
        const QStringList expected{QStringLiteral("smu1 set range 3"),
                                   QStringLiteral("smu1 oneshot 0.25")};
        QCOMPARE(simulator.commands(), expected);
        QCOMPARE(simulator.commands(QStringLiteral("tcp")), expected);
        QCOMPARE(simulator.commands(QStringLiteral("serial")), QStringList());
        // The simulator may notice the end of the connection a little later than the program.
        // Without this wait the Close entry could be absent when the entries are counted.
        QVERIFY(simulator.waitForClosed(1));
        QCOMPARE(simulator.transcript().size(), 4);
        // Kept in a local variable, so the file can still be compared with these entries after the
        // simulator has stopped.
        const QVector<sim::TranscriptEntry> t = simulator.transcript();
        using Kind = sim::TranscriptEntry::Kind;
        QCOMPARE(t[0].kind, Kind::Open);
        QCOMPARE(t[1].kind, Kind::Command);
        QCOMPARE(t[2].kind, Kind::Command);
        QCOMPARE(t[3].kind, Kind::Close);
        for (const sim::TranscriptEntry& e : t) {
            QCOMPARE(e.transport, QStringLiteral("tcp"));
            QCOMPARE(e.instrument, kAddress);
        }
        // Set command, 70 ms of silence read, the pause, 1 ms before the next:
        // 271 ms at the program's end. The simulator may read the first
        // command a few milliseconds later than the second.
        const double gap = t[2].time - t[1].time;
        // 200 + 70 + 1 = 271 ms, so the bound of 260 ms leaves 11 ms for a first command that was
        // read late. There is no upper bound, as a busy machine can only lengthen the pause.
        QVERIFY2(gap >= 0.26, qPrintable(QString::number(gap)));
        QVERIFY(t[0].time <= t[1].time && t[2].time <= t[3].time);

        simulator.stop();
        QFile file(c.transcript_file);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // The empty piece after the last newline is dropped, which leaves one line for each entry.
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], QStringLiteral("%1\t%2\ttcp\tcommand\tsmu1 set range 3")
                               .arg(QString::number(t[1].time, 'f', 6), kAddress));
        QVERIFY(lines[2].endsWith(QStringLiteral("\tcommand\tsmu1 oneshot 0.25")));
    }
    END_GUARDED_TEST

    // Commands that reach the simulator in one piece (it was held up while
    // the program sent them, say) are each handled and answered in order.
    void commandsRunTogether() GUARDED_TEST {
        sim::Simulator simulator(exactConfig());
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        // A plain socket, because the three commands have to go out in a single write. No event
        // loop runs in this function, so the waitFor calls do the socket's work.
        QTcpSocket socket;
        socket.connectToHost(kAddress, 8888);
        QVERIFY(socket.waitForConnected(30000));
        // Nothing separates the commands, so the simulator has to find where each one ends by
        // itself. The setting in the middle gives no answer and must not disturb the other two.
        socket.write("product idsmu1 set range 3smartio get rbid");
        QByteArray answers;
        // 11 bytes are "Q-740\n" with 6 and "[70]\n" with 5. They may arrive in several pieces, so
        // reading goes on until all are there or 30 s pass without new data.
        while (answers.size() < 11 && socket.waitForReadyRead(30000))
            answers += socket.readAll();
        QCOMPARE(answers, QByteArray("Q-740\n[70]\n"));
        QCOMPARE(simulator.commands(),
                 (QStringList{QStringLiteral("product id"), QStringLiteral("smu1 set range 3"),
                              QStringLiteral("smartio get rbid")}));
        // The setting was carried out as well as recorded. Channel 0 is smu1.
        QCOMPARE(simulator.channel(0).range, 3);
    }
    END_GUARDED_TEST

    void refusesNonLoopbackAddress() GUARDED_TEST {
        sim::SimConfig c = exactConfig();
        c.address = QStringLiteral("192.0.2.1");
        sim::Simulator simulator(c);
        QVERIFY(!simulator.start());
        // Listening on a foreign address would usually fail anyway. The word in the message shows
        // that the simulator turned the address down for not being a loopback one.
        QVERIFY2(simulator.errorString().contains(QStringLiteral("loopback")),
                 qPrintable(simulator.errorString()));
        QVERIFY(!simulator.isRunning());
    }
    END_GUARDED_TEST

private:
    // Present from init() to cleanup(), with a new watch for each test or data row.
    std::unique_ptr<testutil::DropWatch> drops;
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(SimTcpTest)
#include "tst_SimTcp.moc"
