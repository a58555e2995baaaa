// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's device models, configuration and number forms, without any
// transport.

#include <cmath>
#include <set>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "sim/DeviceModel.h"
#include "sim/Instrument.h"
#include "sim/SimConfig.h"
#include "sim/Transcript.h"
#include "TestFiles.h"

using sim::DeviceModel;
using testutil::writeBytes;

namespace {

// kT/q at 300 K, the junction temperature the models assume.
constexpr double kVt = 0.025852;

// The range index (1..5) whose step-down..overload band holds |i|: the one a
// correct auto-ranging ends on.
int rangeFor(double amps) {
    // The sign is dropped, so both polarities share one set of ranges. Range r is kept once the
    // current reaches 0.2 * 10^-r amps: 0.02 A for range 1, 0.002 A for range 2 and so on.
    const double a = std::abs(amps);
    int range = 1;
    // For 5e-4 A the loop passes 0.02 and 0.002 and stops at range 3, whose lower edge is 2e-4.
    // The bound at 5 catches zero and tiny currents, which would otherwise keep the loop stepping.
    // Nothing checks an upper limit, so currents too large for range 1 also return 1.
    while (range < 5 && a < 0.2 * std::pow(10.0, -range))
        ++range;
    return range;
}

} // namespace

// Qt Test calls each slot as a test. Where a slot has a partner ending in _data, that partner runs
// first to fill a table, and the slot then runs once per row, reading the row with QFETCH. The
// column names and types given in addColumn must match those in QFETCH, or the fetch fails at run
// time.
class SimModelTest : public QObject {
    Q_OBJECT

private slots:
    void resistorFollowsOhm_data() {
        QTest::addColumn<double>("ohms");
        QTest::addColumn<double>("volts");
        QTest::addColumn<double>("amps");
        QTest::newRow("10 ohm at 1 V") << 10.0 << 1.0 << 0.1;
        QTest::newRow("1 kohm at -0.5 V") << 1e3 << -0.5 << -5e-4;
        QTest::newRow("1 Mohm at 0 V") << 1e6 << 0.0 << 0.0;
    }
    void resistorFollowsOhm() {
        QFETCH(double, ohms);
        QFETCH(double, volts);
        QFETCH(double, amps);
        // QCOMPARE compares doubles with a relative tolerance, which shrinks to nothing at zero.
        // The 0 V row therefore passes only if the current is exactly zero.
        QCOMPARE(DeviceModel::resistor(ohms).current(volts), amps);
    }

    // The current the diode models give must satisfy the implicit diode
    // equation with the series drop taken off the junction.
    void diodeSolvesItsEquation_data() {
        QTest::addColumn<double>("iph");
        QTest::addColumn<double>("volts");
        QTest::newRow("forward 0.7 V") << 0.0 << 0.7;
        QTest::newRow("forward 1 V, series-limited") << 0.0 << 1.0;
        QTest::newRow("reverse -1 V") << 0.0 << -1.0;
        QTest::newRow("solar cell at 0 V") << 0.02 << 0.0;
        QTest::newRow("solar cell at 0.6 V") << 0.02 << 0.6;
        QTest::newRow("solar cell reverse") << 0.02 << -1.0;
    }
    void diodeSolvesItsEquation() {
        QFETCH(double, iph);
        QFETCH(double, volts);
        const double is = 1e-10, n = 1.5, rs = 2.0, rsh = 1e3;
        // The photocurrent column also chooses the model: rows with iph at 0 build a plain diode,
        // the others a solar cell. Both use the same four parameters, so one equation covers them.
        const DeviceModel m = iph > 0 ? DeviceModel::solarCell(iph, is, n, rs, rsh)
                                      : DeviceModel::diode(is, n, rs, rsh);
        // The current appears on both sides of the equation through the drop across rs, so there
        // is no simple closed form to compare with. Instead the model's answer is put back into
        // the right-hand side, which must return the same current. At -1 V the shunt dominates: i
        // is about -9.98e-4 A and vd about -0.998 V.
        const double i = m.current(volts);
        const double vd = volts - i * rs;
        // expm1 keeps its precision when vd is close to zero, where exp(x) - 1 would lose digits.
        const double expected = is * std::expm1(vd / (n * kVt)) + vd / rsh - iph;
        // The tolerance is one part in 1e9 of the current, with a floor of 1e-18 A so that it
        // never becomes zero. For a current of 0.02 A it allows 2e-11 A.
        QVERIFY2(std::abs(i - expected) <= 1e-9 * std::max(std::abs(i), 1e-9),
                 qPrintable(QStringLiteral("I=%1, equation gives %2").arg(i).arg(expected)));
    }

    void solarCellGivesPhotocurrentAtZeroVolts() {
        const DeviceModel cell = DeviceModel::solarCell(0.02, 1e-10, 1.5, 2.0, 1e3);
        // Generated current counts as negative. The match is not exact because the 0.04 V across
        // rs drives about 4e-5 A through the shunt, giving roughly -0.01996 A, which is 0.2 % off
        // and inside the 1 % allowed.
        QVERIFY(std::abs(cell.current(0.0) + 0.02) < 0.02 * 0.01);
        // It delivers power between 0 V and its open-circuit voltage.
        QVERIFY(cell.current(0.3) < 0.0);
        // With these parameters the current changes sign near 0.74 V, so 0.3 V lies below the
        // open-circuit voltage and 1 V above it.
        QVERIFY(cell.current(1.0) > 0.0);
    }

    void openCircuitCarriesNothing() {
        QCOMPARE(DeviceModel::open().current(1.0), 0.0);
        QCOMPARE(DeviceModel::open().current(-1.0), 0.0);
    }

    // A default sweep from -1 V to +1 V over the twelve pixels must end on
    // every one of the five ranges, so auto-ranging is exercised for real.
    void defaultPixelsSpanEveryRange() {
        std::set<int> ranges;
        // defaultPixel counts from 1, so the loop includes kPixels itself.
        for (int p = 1; p <= sim::SimConfig::kPixels; ++p) {
            const DeviceModel m = DeviceModel::defaultPixel(p);
            double largest = 0.0;
            // Stepping an integer and scaling it gives 41 points from -1 V to +1 V without adding
            // up rounding errors. Only the largest magnitude is kept, so each pixel contributes a
            // single range.
            for (int k = -20; k <= 20; ++k)
                largest = std::max(largest, std::abs(m.current(k * 0.05)));
            ranges.insert(rangeFor(largest));
        }
        QCOMPARE(ranges, (std::set<int>{1, 2, 3, 4, 5}));
    }

    void defaultPixelsDiffer() {
        // A set drops equal values, so its size reaches kPixels only if no two pixels give the
        // same current at 0.5 V. Two pixels that both carried nothing would already fail.
        std::set<double> at_half_volt;
        for (int p = 1; p <= sim::SimConfig::kPixels; ++p)
            at_half_volt.insert(DeviceModel::defaultPixel(p).current(0.5));
        QCOMPARE(int(at_half_volt.size()), sim::SimConfig::kPixels);
    }

    void modelFromJson_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // Rows that must be refused carry 0.0 here as a filler; the test returns before reading
        // it.
        QTest::addColumn<double>("amps_at_half_volt");
        QTest::newRow("resistor") << QByteArray(R"({"model":"resistor","ohms":500})") << true
                                  << 1e-3;
        QTest::newRow("open") << QByteArray(R"({"model":"open"})") << true << 0.0;
        // The expected value has no shunt term, so an rsh of 0 has to mean that there is no shunt
        // path, not a short circuit. The junction alone gives about 2.5e-4 A at 0.5 V.
        QTest::newRow("diode without series resistance")
            << QByteArray(R"({"model":"diode","is":1e-12,"n":1,"rs":0,"rsh":0})") << true
            << 1e-12 * std::expm1(0.5 / kVt);
        QTest::newRow("unknown model") << QByteArray(R"({"model":"capacitor"})") << false << 0.0;
        QTest::newRow("negative resistance")
            << QByteArray(R"({"model":"resistor","ohms":-5})") << false << 0.0;
        QTest::newRow("zero resistance")
            << QByteArray(R"({"model":"resistor","ohms":0})") << false << 0.0;
        QTest::newRow("text for a number")
            << QByteArray(R"({"model":"diode","is":"1e-12"})") << false << 0.0;
    }
    void modelFromJson() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(double, amps_at_half_volt);
        // Starting from 1 ohm gives a known reading of 1 A at 1 V, which shows below whether a
        // refused object altered the model.
        DeviceModel m = DeviceModel::resistor(1.0);
        QString error;
        QCOMPARE(DeviceModel::fromJson(QJsonDocument::fromJson(text).object(), m, &error), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            QCOMPARE(m.current(1.0), 1.0); // untouched
            return;
        }
        QCOMPARE(m.current(0.5), amps_at_half_volt);
        // The second model starts from the default, so matching the first one's current depends on
        // what toJson wrote and fromJson read back.
        DeviceModel again;
        QVERIFY(DeviceModel::fromJson(m.toJson(), again, &error));
        QCOMPARE(again.current(0.5), m.current(0.5));
    }

    void configFromJson_data() {
        QTest::addColumn<QByteArray>("text");
        // For a refused object this is the key that the error message must name, so that a user
        // can find the faulty entry.
        QTest::addColumn<QString>("error_part"); // empty: valid
        QTest::newRow("address and faults")
            << QByteArray(R"({"address":"127.0.0.7","faults":{"close_after":3,"identity":"Q-1"}})")
            << QString();
        QTest::newRow("late terminator and unasked answers")
            << QByteArray(R"({"faults":{"late_terminator":0.04,"set_answer":"OK\n"}})")
            << QString();
        QTest::newRow("negative late terminator")
            << QByteArray(R"({"faults":{"late_terminator":-1}})")
            << QStringLiteral("late_terminator");
        QTest::newRow("babble and the record of answers")
            << QByteArray(R"({"faults":{"babble_interval":0.02},"transcript_answers":true})")
            << QString();
        QTest::newRow("negative babble interval")
            << QByteArray(R"({"faults":{"babble_interval":-0.5}})")
            << QStringLiteral("babble_interval");
        QTest::newRow("record of answers not a flag")
            << QByteArray(R"({"transcript_answers":"yes"})")
            << QStringLiteral("transcript_answers");
        QTest::newRow("one pixel replaced")
            << QByteArray(R"({"pixels":{"4":{"model":"resistor","ohms":50}}})") << QString();
        // Misspelt keys are refused rather than ignored, since an ignored one would leave the
        // default silently in force.
        QTest::newRow("unknown key")
            << QByteArray(R"({"adress":"127.0.0.7"})") << QStringLiteral("adress");
        QTest::newRow("unknown fault")
            << QByteArray(R"({"faults":{"explode":true}})") << QStringLiteral("explode");
        QTest::newRow("pixel 13") << QByteArray(R"({"pixels":{"13":{"model":"open"}}})")
                                  << QStringLiteral("13");
        // TCP port numbers end at 65535.
        QTest::newRow("port out of range")
            << QByteArray(R"({"tcp_port":70000})") << QStringLiteral("tcp_port");
        QTest::newRow("fractional count")
            << QByteArray(R"({"faults":{"vanish_after":1.5}})") << QStringLiteral("vanish_after");
    }
    void configFromJson() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error_part);
        sim::SimConfig c;
        QString error;
        const bool ok = c.applyJson(QJsonDocument::fromJson(text).object(), &error);
        QCOMPARE(ok, error_part.isEmpty());
        if (!ok) {
            QVERIFY2(error.contains(error_part), qPrintable(error));
            QCOMPARE(c.address, sim::SimConfig().address); // untouched
            return;
        }
        // What the object does not name keeps its default; a round trip
        // through JSON keeps everything.
        sim::SimConfig again;
        QVERIFY(again.applyJson(c.toJson(), &error));
        // Comparing the two JSON objects covers every setting that toJson writes, without listing
        // the fields here.
        QCOMPARE(again.toJson(), c.toJson());
    }

    void configFileWithSeveralInstruments() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("bench.json"));
        QVERIFY(writeBytes(path, R"({"instruments":[{"address":"127.0.0.2"},
                   {"address":"127.0.0.3","riser_id":65,"pixels":{"1":{"model":"open"}}}]})"));
        sim::SimConfig base;
        base.noise = false;
        QVector<sim::SimConfig> configs;
        QString error;
        QVERIFY2(sim::SimConfig::readFile(path, base, configs, &error), qPrintable(error));
        // A failed QCOMPARE returns from the test function, so the indexing below is reached only
        // with two entries present.
        QCOMPARE(configs.size(), 2);
        QCOMPARE(configs[0].address, QStringLiteral("127.0.0.2"));
        QCOMPARE(configs[1].riser_id, 65);
        QCOMPARE(configs[0].riser_id, base.riser_id);
        QCOMPARE(configs[1].noise, false); // from the base
        // Pixel keys in JSON count from 1 while the container counts from 0, so key "1" lands in
        // pixels[0]. The next check shows that the replacement stays with its own instrument.
        QCOMPARE(configs[1].pixels[0].kind(), DeviceModel::Kind::Open);
        QCOMPARE(configs[0].pixels[0].kind(), DeviceModel::Kind::Resistor);
    }

    // The example that ships with the simulator stays a valid configuration.
    void exampleConfigurationReads() {
        QVector<sim::SimConfig> configs;
        QString error;
        // The macro must expand to a string literal, because QStringLiteral works on literals at
        // compile time.
        QVERIFY2(sim::SimConfig::readFile(QStringLiteral(QUELLIN_SIM_EXAMPLE_CONFIG),
                                          sim::SimConfig(), configs, &error),
                 qPrintable(error));
        QCOMPARE(configs.size(), 2);
        QCOMPARE(configs[1].riser_id, 69);
        QCOMPARE(configs[1].pixels[0].kind(), DeviceModel::Kind::SolarCell);
    }

    // Answers must fit the program's number form: digits, an optional
    // fraction, "e" with an optional "-" only.
    void numberForm_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("half") << 0.5;
        QTest::newRow("micro") << 1.2e-6;
        QTest::newRow("negative") << -3.25e-5;
        // The usual printf form, 1e+20, would fail the pattern below because of its plus sign.
        QTest::newRow("huge") << 1e20;
        QTest::newRow("zero") << 0.0;
        QTest::newRow("ugly sum") << 0.1 + 0.2;
    }
    void numberForm() {
        QFETCH(double, value);
        const QByteArray text = sim::Instrument::formatNumber(value);
        static const QRegularExpression form(QStringLiteral("^[-+]?\\d+(\\.\\d+)?(e-?\\d+)?$"));
        QVERIFY2(form.match(QString::fromLatin1(text)).hasMatch(), text.constData());
        // The text must also read back as the same number, within the relative tolerance of about
        // 1e-12 that QCOMPARE allows for doubles.
        QCOMPARE(text.toDouble(), value);
    }

    void splitCommandsThatRanTogether_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::newRow("one") << QByteArray("smu1 set range 1")
                             << QList<QByteArray>{"smu1 set range 1"};
        // Nothing separates the two commands, so the split has to be found where a known command
        // begins, here directly after the digits of 0.5.
        QTest::newRow("two") << QByteArray("smu2 set voltage 0.5smartio set direction ppins 0 1")
                             << QList<QByteArray>{"smu2 set voltage 0.5",
                                                  "smartio set direction ppins 0 1"};
        QTest::newRow("three") << QByteArray("product idserialsmu1 measurei")
                               << QList<QByteArray>{"product id", "serial", "smu1 measurei"};
        QTest::newRow("unknown text stays whole")
            << QByteArray("hello there") << QList<QByteArray>{"hello there"};
    }
    void splitCommandsThatRanTogether() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, commands);
        QCOMPARE(sim::Instrument::splitCommands(bytes), commands);
    }

    // The same seed gives the same noisy readings; another seed does not.
    void noiseFollowsTheSeed() {
        // Each call builds a new configuration, transcript and instrument, so no random state
        // carries over between runs. The command sequence is identical too, which leaves the seed
        // as the only difference.
        auto readings = [](quint64 seed) {
            sim::SimConfig c;
            c.seed = seed;
            sim::Transcript t;
            sim::Instrument inst(c, t);
            inst.handle("smartio set value pin 2 True", sim::Transport::Tcp);
            inst.handle("smu1 set range 3", sim::Transport::Tcp);
            inst.handle("smu1 set enabled 1", sim::Transport::Tcp);
            QList<QByteArray> out;
            for (int i = 0; i < 5; ++i)
                out.append(inst.handle("smu1 oneshot 0.5", sim::Transport::Tcp).bytes);
            return out;
        };
        QCOMPARE(readings(7), readings(7));
        // The lists differ as soon as one of the five readings does, so a chance match in a single
        // reading does not fail the test.
        QVERIFY(readings(7) != readings(8));
    }
};

// This main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and the generated
// code needs its full definition.
QTEST_GUILESS_MAIN(SimModelTest)
#include "tst_SimModel.moc"
