// SPDX-License-Identifier: GPL-3.0-or-later
// The sweep plan built from a settings record: voltage lists to the last bit,
// the validation messages and the channel, range and transport fields; a
// run's plan taken by the engine.

#include <cmath>

#include <QtTest>

#include <QThreadPool>

#include "EngineRig.h"
#include "FakeInstrument.h"
#include "engine/IVMeasurement.h"
#include "engine/MeasurementRun.h"
#include "engine/SweepPlan.h"
#include "engine/WorkerSignals.h"
#include "numbers/NumberText.h"
#include "quellin/Errors.h"
#include "records/SettingsRecord.h"

using voltrace::IVMeasurement;
using voltrace::SettingsRecord;
using voltrace::SweepPlan;

namespace {

// Shortest round-trip texts: equal texts mean bit-equal doubles.
QStringList texts(const QVector<double>& values) {
    QStringList out;
    for (double v : values)
        out << numbers::formatDouble(v);
    return out;
}

// Fills only the address and the three voltages; every other field keeps what a
// default-constructed record holds, so a test sets the fields it is about afterwards. The
// increment is passed on as given, including a zero or a wrong sign, because correcting or
// refusing it is what the tests examine.
SettingsRecord sweep(double start, double end, double inc) {
    SettingsRecord s;
    s.address = QStringLiteral("COM3");
    s.start_v = start;
    s.end_v = end;
    s.inc_v = inc;
    return s;
}

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills a table, and the slot without the
// suffix then runs once per row, fetching the columns by their names. A renamed slot or column
// must therefore change in both places.
class SweepPlanTest : public QObject {
    Q_OBJECT

private slots:
    // The expected lists follow one rule: the increment takes the sign of the direction from start
    // to end, the stop value is end plus increment, the number of points is (stop - start) /
    // increment rounded up, and point k is start + k * increment. Adding the increment repeatedly
    // instead would leave different last digits.
    void voltageList_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("inc");
        // Held as text, like the voltages, so that the comparison is exact and a failure prints
        // readable numbers.
        QTest::addColumn<QString>("corrected_inc");
        QTest::addColumn<QStringList>("expected");

        // Point 6 is 1.0 + 6 * -0.1. Since 6 * 0.1 is 0.6000000000000001 in doubles, the result is
        // 0.3999999999999999 and not 0.4.
        QTest::newRow("downward, increment turned negative") << 1.0 << 0.0 << 0.1 << "-0.1"
                                                             << QStringList{"1.0",
                                                                            "0.9",
                                                                            "0.8",
                                                                            "0.7",
                                                                            "0.6",
                                                                            "0.5",
                                                                            "0.3999999999999999",
                                                                            "0.29999999999999993",
                                                                            "0.19999999999999996",
                                                                            "0.09999999999999998",
                                                                            "0.0"};
        QTest::newRow("upward, negative increment turned positive")
            << 0.0 << 1.0 << -0.1 << "0.1" << rig::upToOne();
        // The stop value is 1.3, and 1.3 / 0.3 is about 4.33, which rounds up to 5 points. The
        // last one, 1.2, lies past the requested end: a sweep covers its end voltage even when no
        // point falls on it.
        QTest::newRow("span not a whole number of increments")
            << 0.0 << 1.0 << 0.3 << "0.3"
            << QStringList{"0.0", "0.3", "0.6", "0.8999999999999999", "1.2"};
        // The two extra points follow the 11 of the sweep to 1.0, giving 13 where exact arithmetic
        // would give 12.
        QTest::newRow("rounding adds a point beyond the end")
            << 0.0 << 1.1 << 0.1 << "0.1"
            << rig::upToOne() + QStringList{"1.1", "1.2000000000000002"};
        // In doubles the span from -2.0 to the stop value is slightly more than 0.2, so the
        // quotient is just above 2 and rounds up to 3 points.
        QTest::newRow("negative voltages")
            << -2.0 << -1.9 << 0.1 << "0.1" << QStringList{"-2.0", "-1.9", "-1.8"};
        // The stop value is 10.51, and 10.51 / 10.5 is just above 1, so there are two points. Even
        // a tiny span gets a point at or beyond its end.
        QTest::newRow("increment larger than the span")
            << 0.0 << 0.01 << 10.5 << "10.5" << QStringList{"0.0", "10.5"};
        QTest::newRow("downward with the sign already right")
            << 0.5 << -0.5 << -0.5 << "-0.5" << QStringList{"0.5", "0.0", "-0.5"};
    }
    void voltageList() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, inc);
        QFETCH(QString, corrected_inc);
        QFETCH(QStringList, expected);

        const SweepPlan plan = SweepPlan::fromSettings(sweep(start, end, inc));
        QCOMPARE(texts(plan.volt_list), expected);
        // Only the increment may differ from the settings. Start and end stay as entered, even
        // where the list runs past the end: with an increment of 0.3 the plan still says 1.0 while
        // its last voltage is 1.2.
        QCOMPARE(numbers::formatDouble(plan.inc_v), corrected_inc);
        QCOMPARE(numbers::formatDouble(plan.start_v), numbers::formatDouble(start));
        QCOMPARE(numbers::formatDouble(plan.end_v), numbers::formatDouble(end));
    }

    // The stop value is computed first: for 0.0 to 1.1 by 0.1 it is
    // 1.2000000000000002, and the quotient rounds above 12.
    void stopValueIsComputedFirst() {
        // Pins the arithmetic the next check rests on: 1.2000000000000002 / 0.1 comes out just
        // above 12 and rounds up to 13 points.
        QCOMPARE(numbers::formatDouble(1.1 + 0.1), QStringLiteral("1.2000000000000002"));
        QCOMPARE(SweepPlan::fromSettings(sweep(0.0, 1.1, 0.1)).volt_list.size(), 13);
        // The counterpart without the extra point: 1.1 / 0.1 gives exactly 11 in doubles, so the
        // list ends on 1.0.
        const SweepPlan plan = SweepPlan::fromSettings(sweep(0.0, 1.0, 0.1));
        QCOMPARE(plan.volt_list.size(), 11);
        QCOMPARE(numbers::formatDouble(plan.volt_list.last()), QStringLiteral("1.0"));
    }

    void validation_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("inc");
        QTest::addColumn<QString>("message");

        QTest::newRow("zero increment") << 0.0 << 1.0 << 0.0 << "Voltage increment cannot be zero.";
        // Both faults are present in this row, so it fixes which message wins.
        QTest::newRow("zero increment is tested first")
            << 0.5 << 0.5 << 0.0 << "Voltage increment cannot be zero.";
        // Negative zero compares equal to zero, so it is refused the same way; a test on the sign
        // alone would let it through.
        QTest::newRow("negative zero increment")
            << 0.0 << 1.0 << -0.0 << "Voltage increment cannot be zero.";
        QTest::newRow("start equals end")
            << 0.5 << 0.5 << 0.1 << "Start and end voltage cannot be equal.";
        QTest::newRow("start equals end at zero")
            << 0.0 << -0.0 << 0.1 << "Start and end voltage cannot be equal.";
        // Values no panel produces, from a hand-written profile.
        QTest::newRow("increment not a number")
            << 0.0 << 1.0 << std::nan("") << "Voltages must be finite numbers.";
        QTest::newRow("infinite end")
            << 0.0 << HUGE_VAL << 0.1 << "Voltages must be finite numbers.";
        // The count would be around 1e300 points, far more than an integer can hold, so it has to
        // be refused as a floating-point value before it becomes a list size.
        QTest::newRow("sweep beyond any memory")
            << 0.0 << 1.0 << 1e-300 << "Too many voltage points.";
    }
    void validation() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, inc);
        QFETCH(QString, message);

        try {
            SweepPlan::fromSettings(sweep(start, end, inc));
            // Reached only when no exception was thrown. An exception of another type is not
            // caught here and also fails the test.
            QFAIL("no value error");
        } catch (const quellin::ValueError& failure) {
            // The message must be the same through both accessors; what() returns bytes, which are
            // read back as UTF-8.
            QCOMPARE(failure.text(), message);
            QCOMPARE(QString::fromUtf8(failure.what()), message);
        }
    }

    // A bad sweep ends the run before anything is sent or announced: the
    // run knows why from its plan, and its worker reports just that.
    void settingsErrorSendsNothing() {
        fake::FakeSessionFactory factory;
        IVMeasurement engine(factory);
        // Equal start and end voltages make the plan invalid. Constructing the run does not throw:
        // the refusal is kept as text and can be read before the run is started.
        voltrace::MeasurementRun run(engine, sweep(1.0, 1.0, 0.1));
        QVERIFY(!run.plan());
        QCOMPARE(run.refusal(), QStringLiteral("Start and end voltage cannot be equal."));
        int notices = 0;
        QStringList errors;
        // Delivered on this thread, as the window gets them.
        QObject here;
        // The connections are made before the start so that no early notice is missed. With the
        // context object living on this thread, signals emitted by a worker thread are queued to
        // it, and the lambdas can change plain local variables without a lock.
        const voltrace::WorkerSignals* out = run.notices();
        QObject::connect(out, &voltrace::WorkerSignals::message_signal, &here, [&] { ++notices; });
        QObject::connect(out, &voltrace::WorkerSignals::next_signal, &here, [&] { ++notices; });
        QObject::connect(out, &voltrace::WorkerSignals::meas_data_signal, &here,
                         [&] { ++notices; });
        QObject::connect(out, &voltrace::WorkerSignals::result_signal, &here, [&] { ++notices; });
        QObject::connect(out, &voltrace::WorkerSignals::error_signal, &here,
                         [&](const QString& text) { errors << text; });
        QThreadPool pool;
        run.start(pool);
        // Waiting for the pool does not deliver queued signals. That happens in the next check,
        // which processes events until the error arrives or its time runs out.
        QVERIFY(pool.waitForDone(30000));
        QTRY_COMPARE(errors, QStringList{"Start and end voltage cannot be equal."});
        QCOMPARE(factory.opened, 0);
        QCOMPARE(factory.transcript.events, QStringList());
        // Checked after the error has arrived: queued calls to one receiver are delivered in the
        // order they were posted, so a notice sent ahead of the error would have been counted by
        // now.
        QCOMPARE(notices, 0);
    }

    void transport_data() {
        // Port 0 goes with a serial address. An address counts as serial when it contains "COM" in
        // capitals at any position; everything else, the empty text included, gets port 8888.
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("serial port") << "COM3" << 0;
        // Only the text is read here: building the plan opens no connection.
        QTest::newRow("IPv4 address") << "192.168.0.20" << 8888;
        QTest::newRow("COM anywhere in the text") << "xCOMy" << 0;
        QTest::newRow("lower-case com is not serial for the engine") << "com3" << 8888;
        QTest::newRow("empty address") << "" << 8888;
    }
    void transport() {
        QFETCH(QString, address);
        QFETCH(int, port);
        SettingsRecord s = sweep(0.0, 1.0, 0.1);
        s.address = address;
        const SweepPlan plan = SweepPlan::fromSettings(s);
        QCOMPARE(plan.address, address);
        QCOMPARE(plan.port, port);
    }

    // A range setting of 0 turns autorange on and the plan then starts at range 1; any other value
    // here is a fixed range passed on unchanged. The two channels are treated independently.
    void channelsAndRanges_data() {
        QTest::addColumn<int>("primary_smu_no");
        QTest::addColumn<int>("i_range");
        QTest::addColumn<int>("second_i_range");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<bool>("auto_range");
        QTest::addColumn<int>("plan_range");
        QTest::addColumn<bool>("second_auto_range");
        QTest::addColumn<int>("plan_second_range");

        QTest::newRow("autorange primary, 20 uA secondary") << 0 << 0 << 5 << "smu1"
                                                            << "smu2" << true << 1 << false << 5;
        QTest::newRow("fixed primary, autorange secondary") << 0 << 3 << 0 << "smu1"
                                                            << "smu2" << false << 3 << true << 1;
        // A fixed range 1 gives the same plan range as autorange does, so only the flag tells the
        // two apart.
        QTest::newRow("SMU 2 swaps the channel words") << 1 << 1 << 2 << "smu2"
                                                       << "smu1" << false << 1 << false << 2;
    }
    void channelsAndRanges() {
        QFETCH(int, primary_smu_no);
        QFETCH(int, i_range);
        QFETCH(int, second_i_range);
        SettingsRecord s = sweep(0.0, 1.0, 0.1);
        s.primary_smu_no = primary_smu_no;
        s.i_range = i_range;
        s.second_i_range = second_i_range;
        const SweepPlan plan = SweepPlan::fromSettings(s);
        // QTEST compares with the named column of the current row, which is why the expected
        // values are not fetched above.
        QTEST(plan.primary_smu_no, "primary");
        QTEST(plan.secondary_smu_no, "secondary");
        QTEST(plan.auto_range, "auto_range");
        QTEST(plan.i_range, "plan_range");
        QTEST(plan.second_auto_range, "second_auto_range");
        QTEST(plan.second_i_range, "plan_second_range");
    }

    void thresholdsAndPassThrough() {
        SettingsRecord s = sweep(0.0, 1.0, 0.1);
        s.osr = 0;
        s.second_osr = 8;
        s.settle_time = 0.25;
        s.hysteresis = 1;
        s.switching = 1;
        s.pixel_list = {3, 1, 7};
        s.secondary_smu = true;
        s.second_v = -0.5;
        s.second_i = true;
        const SweepPlan plan = SweepPlan::fromSettings(s);

        // Each upper limit is above the lower limit at the same index, such as 0.015 against 0.01.
        // The arrays are compared exactly, so limits computed in the plan rather than written as
        // these decimals could fail on the last bit.
        const std::array<double, 6> up{0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};
        const std::array<double, 6> down{0.1, 0.1, 0.01, 0.001, 0.0001, 1e-05};
        QVERIFY(plan.limit_i_up == up);
        QVERIFY(plan.limit_i_down == down);
        // The plan holds the setting plus one: 0 becomes 1 and 8 becomes 9.
        QCOMPARE(plan.osr, 1);
        QCOMPARE(plan.second_osr, 9);
        QCOMPARE(plan.settle_time, 0.25);
        QCOMPARE(plan.hysteresis, 1);
        QCOMPARE(plan.switching, 1);
        // The pixels keep the order of the settings, unsorted. The extra parentheses stop the
        // macro from splitting its argument at the commas inside the braces.
        QCOMPARE(plan.pixel_list, (QVector<int>{3, 1, 7}));
        QCOMPARE(plan.use_secondary, true);
        QCOMPARE(plan.second_v, -0.5);
        QCOMPARE(plan.plot_secondary, true);
    }

    // Every run brings its own plan: ranges moved by the last run start
    // again at the new plan's values.
    void planIsRebuilt() {
        fake::FakeSessionFactory factory;
        IVMeasurement engine(factory);
        const auto control = std::make_shared<voltrace::RunControl>();
        SettingsRecord s = sweep(0.0, 1.0, 0.1);
        s.i_range = 0;
        s.second_i_range = 0;
        SweepPlan moved = SweepPlan::fromSettings(s);
        // Stands for ranges that moved during a run. Neither value is the 1 that autorange gives,
        // so a range left over from this plan would show in the later checks.
        moved.i_range = 4;
        moved.second_i_range = 0;
        engine.usePlan(moved, control);
        // The engine takes the plan's ranges as they are, even the 0 that a plan built from
        // settings would have turned into 1.
        QCOMPARE(engine.iRange(), 4);
        QCOMPARE(engine.secondIRange(), 0);
        s.end_v = 1.0;
        s.inc_v = 0.5;
        engine.usePlan(SweepPlan::fromSettings(s), control);
        QCOMPARE(engine.iRange(), 1);
        QCOMPARE(engine.secondIRange(), 1);
        QCOMPARE(numbers::formatDouble(engine.plan().inc_v), QStringLiteral("0.5"));
        QCOMPARE(texts(engine.plan().volt_list), (QStringList{"0.0", "0.5", "1.0"}));
        // Taking a plan opens no session, however often it is done.
        QCOMPARE(factory.opened, 0);
    }
};

// The guiless main creates a core application without a display, which the queued signals in
// settingsErrorSendsNothing need in order to be delivered.
QTEST_GUILESS_MAIN(SweepPlanTest)
#include "tst_SweepPlan.moc"
