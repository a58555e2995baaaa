// SPDX-License-Identifier: GPL-3.0-or-later
// Current auto-ranging and compliance on a fake instrument: the starting-range
// searches, the steps within and after a point, the error flag and the empty
// answers of an overloaded channel, each with its exact commands and pauses.

#include <QtTest>

#include "EngineRig.h"
#include "quellin/Errors.h"

using rig::Rig;
using voltrace::Point;
using voltrace::Reading;
using voltrace::SettingsRecord;

namespace {

// The fake session factory notes each open as address and port. COM3 comes from
// rig::baseSettings(), so a changed address there makes the expected lists in these tests fail.
const QString kOpen = QStringLiteral("open COM3 0");
const QString kClose = QStringLiteral("close");

// In the settings a range of 0 asks for auto-ranging. The engine's own iRange() and secondIRange()
// also reach 0, but there it means a channel that has stepped past range 1, the top. A plan made
// from these settings starts both channels at range 1 unless usePlan is given another range.
SettingsRecord autoRanged() {
    SettingsRecord s = rig::baseSettings();
    s.i_range = 0;
    s.second_i_range = 0;
    return s;
}

// One step of a starting-range search: the after-point step in its own
// session, then a fresh reading in another.
QStringList searchStep(const QString& ch, int range, const QString& reading) {
    // The flag is asked before the range is changed, and the 0.05 s pause belongs to the session
    // that sets the range. The reading then opens a session of its own, so one step adds eight
    // events.
    return {kOpen,
            QStringLiteral("> %1 get error").arg(ch),
            QStringLiteral("> %1 set range %2").arg(ch).arg(range),
            QStringLiteral("pause 0.05"),
            kClose,
            kOpen,
            QStringLiteral("> %1 %2").arg(ch, reading),
            kClose};
}

// The steps are the ranges set after the opening session, in order. An empty list means the search
// was content with range 1: the opening session sets it, reads once and asks for the error flag,
// and nothing follows. With {2} one searchStep block is added, 14 events in total.
QStringList primarySearch(const QVector<int>& steps) {
    QStringList out{
        kOpen, "> smu1 set range 1", "pause 0.05", "> smu1 oneshot 0.0", "> smu1 get error",
        kClose};
    for (int range : steps)
        out << searchStep("smu1", range, "oneshot 0.0");
    return out;
}

// Differs from the primary's opening session in one place: once the error flag has come back
// clear, the secondary is read a second time before the session closes. The test with the flag set
// shows that this second reading is then left out.
QStringList secondarySearch(const QVector<int>& steps) {
    QStringList out{kOpen,
                    "> smu2 set range 1",
                    "pause 0.05",
                    "> smu2 measurei",
                    "> smu2 get error",
                    "> smu2 measurei",
                    kClose};
    for (int range : steps)
        out << searchStep("smu2", range, "measurei");
    return out;
}

} // namespace

// Each test builds a fresh Rig, so no range, queued answer or stop request carries over from one
// row to the next. The pattern is the same throughout: shape the fake's currents or queue exact
// answers, put the engine on a plan with usePlan, call one inner operation, then compare the
// transcript and the range the channel stands at. A slot ending in _data fills the table for the
// slot of the same name, which Qt Test runs once per row.
class AutoRangingTest : public QObject {
    Q_OBJECT

private slots:
    // The fake gives the same current whatever the range, so where the search stops depends only
    // on the engine's limits. Range 2 is left downwards below 1 mA: 5 µA goes on to 3, 4 and 5,
    // while 5 mA stays. From range 1, 5 mA still steps down but 50 mA does not. The negative row
    // would take the same path as a tiny current if the sign were not dropped; its twin is the
    // first row.
    void resetRange_data() {
        QTest::addColumn<double>("current");
        QTest::addColumn<int>("final_range");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("5 uA steps down to the lowest range")
            << 5e-06 << 5 << primarySearch({2, 3, 4, 5});
        QTest::newRow("5 mA stops at 20 mA") << 0.005 << 2 << primarySearch({2});
        QTest::newRow("50 mA stays at 200 mA") << 0.05 << 1 << primarySearch({});
        QTest::newRow("negative 5 uA by magnitude") << -5e-06 << 5 << primarySearch({2, 3, 4, 5});
    }
    void resetRange() {
        QFETCH(double, current);
        QFETCH(int, final_range);
        QFETCH(QStringList, expected);
        Rig r;
        r.primary_current = [current](double) { return current; };
        r.usePlan(autoRanged(), 3); // left by an earlier pixel; the search starts at 1
        // The result tells whether the search ended in compliance, not whether it succeeded: false
        // here is the ordinary end, with the range found left in iRange().
        QCOMPARE(r.engine.resetRange(), false);
        QCOMPARE(r.engine.iRange(), final_range);
        QCOMPARE(r.events(), expected);
    }

    void resetRangeSecondary_data() {
        QTest::addColumn<double>("current");
        QTest::addColumn<int>("final_range");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("5 uA") << 5e-06 << 5 << secondarySearch({2, 3, 4, 5});
        QTest::newRow("5 mA") << 0.005 << 2 << secondarySearch({2});
        QTest::newRow("50 mA") << 0.05 << 1 << secondarySearch({});
    }
    // Same limits as the primary's search, but the current comes from measurei, which takes no
    // voltage. The search runs on the secondary although these settings leave second_i off,
    // because the test calls it directly.
    void resetRangeSecondary() {
        QFETCH(double, current);
        QFETCH(int, final_range);
        QFETCH(QStringList, expected);
        Rig r;
        r.secondary_current = [current] { return current; };
        r.usePlan(autoRanged());
        QCOMPARE(r.engine.resetRangeSecondary(), false);
        QCOMPARE(r.engine.secondIRange(), final_range);
        QCOMPARE(r.events(), expected);
    }

    // A flag raised in the opening session ends the search at once: the channel stays at range 1
    // and the search returns true for compliance.
    void errorFlagAtSearchStart_data() {
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("primary") << false << QStringList{kOpen,
                                                         "> smu1 set range 1",
                                                         "pause 0.05",
                                                         "> smu1 oneshot 0.0",
                                                         "> smu1 get error",
                                                         kClose};
        QTest::newRow("secondary: no second reading")
            << true
            << QStringList{
                   kOpen, "> smu2 set range 1", "pause 0.05", "> smu2 measurei", "> smu2 get error",
                   kClose};
    }
    void errorFlagAtSearchStart() {
        QFETCH(bool, secondary);
        QFETCH(QStringList, expected);
        Rig r;
        // Both channels would step down to range 5 with 5 µA and a clear flag, so an end at range
        // 1 can only come from the queued flag.
        r.primary_current = [](double) { return 5e-06; };
        r.secondary_current = [] { return 5e-06; };
        r.enqueue(secondary ? "smu2 get error" : "smu1 get error", {rig::errorFlagAnswer()});
        r.usePlan(autoRanged());
        QCOMPARE(secondary ? r.engine.resetRangeSecondary() : r.engine.resetRange(), true);
        QCOMPARE(secondary ? r.engine.secondIRange() : r.engine.iRange(), 1);
        QCOMPARE(r.events(), expected);
    }

    // The runner reports the search's compliance before announcing the pixel
    // and sweeps all the same, at range 1.
    void errorFlagAtStartInRun() {
        // Only one flag is queued, for the search; later requests get the rig's clear answer. The
        // first point starts with two oneshots and no range command between the message and them,
        // which shows that the sweep begins on the range the search left. From 0 V to 0.5 V by 0.5
        // V makes two points.
        Rig r;
        r.enqueue("smu1 get error", {rig::errorFlagAnswer()});
        SettingsRecord s = autoRanged();
        s.end_v = 0.5;
        const auto [result, done] = r.run(s);
        QVERIFY(done);
        QCOMPARE(r.messages, (QStringList{"Current compliance reached.", "Measuring pixel 1"}));
        const QStringList sweep = r.eventsFrom("message Measuring pixel 1");
        QCOMPARE(sweep.mid(0, 5),
                 (QStringList{"message Measuring pixel 1", kOpen, "> smu1 oneshot 0.0",
                              "> smu1 oneshot 0.0", kClose}));
        QCOMPARE(result.value(1).size(), 2);
    }

    // With the error flag staying set during the search the range climbs past
    // the top; a further step up there has nowhere to go, and the search ends.
    void errorFlagDuringSearchEnds() {
        // The five answers trace as follows. The first clears the opening session at range 1, and
        // the second clears the step down to 2, asked for by the 5 µA. The third is set and moves
        // the channel up to 1, the fourth moves it to 0 without a command, and the fifth finds no
        // range above 0 and ends the search. A further request would get the rig's clear answer
        // and show in the count of 5.
        Rig r;
        r.primary_current = [](double) { return 5e-06; };
        r.enqueue("smu1 get error", {"false\n", "false\n", rig::errorFlagAnswer(),
                                     rig::errorFlagAnswer(), rig::errorFlagAnswer()});
        r.usePlan(autoRanged());
        QCOMPARE(r.engine.resetRange(), true);
        QCOMPARE(r.engine.iRange(), 0);
        QCOMPARE(r.factory.transcript.count("> smu1 get error"), 5);
        QCOMPARE(r.factory.transcript.count("> smu1 set range 0"), 0);
        QStringList ranges;
        // Takes the fourth word on, which is the range number: "smu1 set range 2" gives "2". Range
        // 0 exists only in the engine's bookkeeping and must not reach the instrument, so the list
        // ends with the return to 1.
        for (const QString& c : r.factory.transcript.commands())
            if (c.startsWith(QLatin1String("smu1 set range")))
                ranges << c.section(QLatin1Char(' '), 3);
        QCOMPARE(ranges, (QStringList{"1", "2", "1"}));
    }

    // One point and the step after it, at a given range.
    void pointAndAfterPointStep_data() {
        // point_events is what measureIV sends, step_events what the following autoRange sends.
        // They are kept apart because the two use different limits: within the point the signed
        // current is compared with an upper limit, after the point its magnitude is compared with
        // both ends of the range's band.
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("current");
        QTest::addColumn<QStringList>("point_events");
        QTest::addColumn<QStringList>("step_events");
        QTest::addColumn<int>("final_range");

        // A plain point reads twice: the first oneshot is checked for compliance, the second gives
        // the values the point keeps.
        const QStringList plain{kOpen, "> smu1 oneshot 0.5", "> smu1 oneshot 0.5", kClose};
        const QStringList no_step{kOpen, "> smu1 get error", kClose};
        // The first reading of 16 mA is over the 15 mA limit of range 2, so range 1 is set and the
        // check is read again. That one passes and the third oneshot is the measurement. The step
        // after the point then finds 16 mA in range 1's band and only asks for the flag.
        QTest::newRow("+16 mA at range 2 steps up within the point")
            << 2 << 0.016 << QStringList{kOpen,        "> smu1 oneshot 0.5", "> smu1 set range 1",
                                         "pause 0.05", "> smu1 oneshot 0.5", "> smu1 oneshot 0.5",
                                         kClose}
            << no_step << 1;
        // The check within the point compares the signed value, so -16 mA passes it and the point
        // is measured at range 2. The step after the point goes by magnitude and moves up then.
        QTest::newRow("-16 mA at range 2 steps up after the point")
            << 2 << -0.016 << plain
            << QStringList{kOpen, "> smu1 get error", "> smu1 set range 1", "pause 0.05", kClose}
            << 1;
        QTest::newRow("0.5 mA at range 2 steps down after the point")
            << 2 << 0.0005 << plain
            << QStringList{kOpen, "> smu1 get error", "> smu1 set range 3", "pause 0.05", kClose}
            << 3;
        // The lower limit is exclusive: only a current below 1 mA steps down from range 2, as 0.5
        // mA does in the row above.
        QTest::newRow("exactly 1 mA at range 2 stays") << 2 << 0.001 << plain << no_step << 2;
        QTest::newRow("12 mA at range 2 stays for the primary")
            << 2 << 0.012 << plain << no_step << 2;
        // The upper limit is inclusive: 15 mA itself already steps up, whereas 12 mA stays.
        QTest::newRow("exactly 15 mA at range 2 steps up within the point")
            << 2 << 0.015 << QStringList{kOpen,        "> smu1 oneshot 0.5", "> smu1 set range 1",
                                         "pause 0.05", "> smu1 oneshot 0.5", "> smu1 oneshot 0.5",
                                         kClose}
            << no_step << 1;
        QTest::newRow("at range 5 nothing is lower") << 5 << 1e-09 << plain << no_step << 5;
    }
    void pointAndAfterPointStep() {
        QFETCH(int, range);
        QFETCH(double, current);
        QFETCH(QStringList, point_events);
        QFETCH(QStringList, step_events);
        QFETCH(int, final_range);
        Rig r;
        r.primary_current = [current](double) { return current; };
        r.usePlan(autoRanged(), range);

        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(r.events(), point_events);
        QCOMPARE(point.voltage, Reading::measured(0.5));
        QCOMPARE(point.primary_current, Reading::measured(current));

        // Clearing the transcript leaves only the after-point step in it for the next comparison.
        // The engine keeps its range, so the step starts from where the point left the channel.
        r.events().clear();
        QCOMPARE(r.engine.autoRange(point.primary_current.value), false);
        QCOMPARE(r.events(), step_events);
        QCOMPARE(r.engine.iRange(), final_range);
    }

    // The secondary is checked after the primary's two oneshots, on its own reading. A step sets
    // the next range up and reads again; a step past range 1 sends nothing and keeps the reading
    // already taken. Its limit at range 2 is lower than the primary's: 12 mA steps up here but
    // stays in the primary's table. The comparison is signed, as for the primary.
    void secondaryWithinPoint_data() {
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("current");
        QTest::addColumn<QStringList>("point_events");
        QTest::addColumn<int>("range_after_point");
        QTest::newRow("12 mA at range 2 steps to range 1") << 2 << 0.012
                                                           << QStringList{kOpen,
                                                                          "> smu1 oneshot 0.5",
                                                                          "> smu1 oneshot 0.5",
                                                                          "> smu2 measurei",
                                                                          "> smu2 set range 1",
                                                                          "pause 0.05",
                                                                          "> smu2 measurei",
                                                                          kClose}
                                                           << 1;
        QTest::newRow("150 mA at range 1 steps past the top")
            << 1 << 0.15
            << QStringList{kOpen, "> smu1 oneshot 0.5", "> smu1 oneshot 0.5", "> smu2 measurei",
                           kClose}
            << 0;
        QTest::newRow("9 mA at range 2 stays")
            << 2 << 0.009
            << QStringList{kOpen, "> smu1 oneshot 0.5", "> smu1 oneshot 0.5", "> smu2 measurei",
                           kClose}
            << 2;
        QTest::newRow("negative 12 mA at range 2: no step within the point")
            << 2 << -0.012
            << QStringList{kOpen, "> smu1 oneshot 0.5", "> smu1 oneshot 0.5", "> smu2 measurei",
                           kClose}
            << 2;
    }
    void secondaryWithinPoint() {
        QFETCH(int, range);
        QFETCH(double, current);
        QFETCH(QStringList, point_events);
        QFETCH(int, range_after_point);
        Rig r;
        r.secondary_current = [current] { return current; };
        SettingsRecord s = autoRanged();
        // With the primary on a fixed range, any range command in the transcript has to be the
        // secondary's.
        s.i_range = 2;
        s.second_i = true;
        r.usePlan(s, {}, range);

        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(r.events(), point_events);
        QCOMPARE(point.secondary_current, Reading::measured(current));
        QCOMPARE(r.engine.secondIRange(), range_after_point);
    }

    // 150 mA on the secondary: past the top within the first point, no
    // after-point step (0.15 A is inside range 1's band), and at the next
    // point a further step up has nowhere to go: the loop ends at once.
    void secondaryPastTopTwice() {
        Rig r;
        r.secondary_current = [] { return 0.15; };
        SettingsRecord s = autoRanged();
        s.i_range = 2;
        s.second_i = true;
        r.usePlan(s);

        r.engine.measureIV(0.5);
        QCOMPARE(r.engine.secondIRange(), 0);
        r.events().clear();
        QCOMPARE(r.engine.autoRangeSecondary(0.15), false);
        QCOMPARE(r.events(), (QStringList{kOpen, "> smu2 get error", kClose}));
        QCOMPARE(r.engine.secondIRange(), 0);

        r.events().clear();
        const Point second = r.engine.measureIV(0.5);
        QCOMPARE(second.secondary_current, Reading::measured(0.15));
        QCOMPARE(r.events(), (QStringList{kOpen, "> smu1 oneshot 0.5", "> smu1 oneshot 0.5",
                                          "> smu2 measurei", kClose}));
        QCOMPARE(r.engine.secondIRange(), 0);
    }

    // An empty oneshot answer means overload. On a fixed range the point is given up and the range
    // kept. With auto-ranging the channel moves one range up first: from 3 that is 2, where the
    // point can go on, but from 1 it is the step past the top, where no command is sent and the
    // point is cut short. Only the first oneshot gets the queued answer; later ones get the rig's
    // 5 mA.
    void emptyOneshot_data() {
        QTest::addColumn<int>("i_range");
        QTest::addColumn<int>("start_range");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("point_events");
        QTest::addColumn<bool>("cut_short");
        QTest::addColumn<int>("range_after_point");

        QTest::newRow("fixed range: compliance for this point only")
            << 2 << 2 << QStringList{rig::emptyAnswer()}
            << QStringList{kOpen, "> smu1 oneshot 0.5", kClose} << true << 2;
        QTest::newRow("auto at range 1: past the top, nothing sent")
            << 0 << 1 << QStringList{rig::emptyAnswer()}
            << QStringList{kOpen, "> smu1 oneshot 0.5", kClose} << true << 0;
        QTest::newRow("auto at range 3: one range up, then a pair")
            << 0 << 3 << QStringList{rig::emptyAnswer()}
            << QStringList{kOpen,        "> smu1 oneshot 0.5", "> smu1 set range 2",
                           "pause 0.05", "> smu1 oneshot 0.5", "> smu1 oneshot 0.5",
                           kClose}
            << false << 2;
        QTest::newRow("auto already past the top: compliance again, nothing sent")
            << 0 << 0 << QStringList{rig::emptyAnswer()}
            << QStringList{kOpen, "> smu1 oneshot 0.5", kClose} << true << 0;
        // An empty line and an empty bracket pair count as overload just as "[]" with a line feed
        // does. Garbage and half a pair do not; they raise an InstrumentError in
        // unreadableOneshotIsInstrumentError.
        QTest::newRow("bare line feed is empty too")
            << 2 << 2 << QStringList{"\n"} << QStringList{kOpen, "> smu1 oneshot 0.5", kClose}
            << true << 2;
        QTest::newRow("bracket pair without line feed holds no current either")
            << 2 << 2 << QStringList{"[]"} << QStringList{kOpen, "> smu1 oneshot 0.5", kClose}
            << true << 2;
    }
    void emptyOneshot() {
        QFETCH(int, i_range);
        QFETCH(int, start_range);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, point_events);
        QFETCH(bool, cut_short);
        QFETCH(int, range_after_point);
        Rig r;
        r.enqueue("smu1 oneshot 0.5", answers);
        SettingsRecord s = rig::baseSettings();
        s.i_range = i_range;
        r.usePlan(s, start_range);

        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(r.events(), point_events);
        QCOMPARE(r.engine.iRange(), range_after_point);
        // A point cut short still carries its voltage, 0.5 V, although the empty answer held none.
        // Its current is marked as not measured, which is different from a measured 0 A.
        if (cut_short) {
            QCOMPARE(point.voltage, Reading::measured(0.5));
            QCOMPARE(point.primary_current, Reading::notMeasured());
        } else {
            QCOMPARE(point.primary_current, Reading::measured(0.005));
        }
    }

    // After the step past the top the next after-point step sees 0 A and
    // comes back to range 1.
    void afterEmptyAnswerRangeReturns() {
        Rig r;
        r.enqueue("smu1 oneshot 0.5", {rig::emptyAnswer()});
        r.usePlan(autoRanged());
        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(r.engine.iRange(), 0);
        r.events().clear();
        // The unmeasured current carries the value 0, which is below what keeps a channel past the
        // top, so the step goes down from 0 to 1. A current of 0.15 A leaves the channel at 0, as
        // secondaryPastTopTwice shows for the secondary.
        QCOMPARE(r.engine.autoRange(point.primary_current.value), false);
        QCOMPARE(r.events(), (QStringList{kOpen, "> smu1 get error", "> smu1 set range 1",
                                          "pause 0.05", kClose}));
        QCOMPARE(r.engine.iRange(), 1);
    }

    // 0.25 A is over the limit of range 1, the starting range, so the check steps past the top
    // without sending a range command and reports compliance. What follows depends on the settle
    // time: a settle wait notices the compliance and gives the point up, while without a wait the
    // second oneshot is sent and its 0.25 A kept.
    void complianceAndSettleTime_data() {
        QTest::addColumn<double>("settle_time");
        QTest::addColumn<QStringList>("point_events");
        QTest::addColumn<bool>("cut_short");
        QTest::newRow("settle 0.5 s: cut short")
            << 0.5 << QStringList{kOpen, "> smu1 oneshot 0.5", kClose} << true;
        QTest::newRow("settle 0: measured all the same")
            << 0.0 << QStringList{kOpen, "> smu1 oneshot 0.5", "> smu1 oneshot 0.5", kClose}
            << false;
    }
    // A stop that is pending when a point begins sends nothing, whatever the
    // settle time: the exchange before it was the run's last.
    void pendingStopSendsNothing_data() {
        QTest::addColumn<double>("settle_time");
        QTest::newRow("settle 0.5 s") << 0.5;
        QTest::newRow("settle 0") << 0.0;
    }
    void pendingStopSendsNothing() {
        QFETCH(double, settle_time);
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.settle_time = settle_time;
        r.usePlan(s);
        r.stop();
        // The stop is seen before a session is opened, so the transcript lacks even the open
        // event.
        QVERIFY_EXCEPTION_THROWN(r.engine.measureIV(0.5), quellin::StopRequested);
        QVERIFY(r.events().isEmpty());
    }

    // The wait's sleeps and the short command pauses move the fake clock but leave no event in the
    // transcript, so the clock has to show how long the wait lasted. Of the 2 ms expected, one
    // belongs to the single oneshot and one to the first step of the wait; sitting out the settle
    // time would have added 0.5 s.
    void complianceAndSettleTime() {
        QFETCH(double, settle_time);
        QFETCH(QStringList, point_events);
        QFETCH(bool, cut_short);
        Rig r;
        r.primary_current = [](double) { return 0.25; };
        SettingsRecord s = autoRanged();
        s.settle_time = settle_time;
        r.usePlan(s);

        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(r.events(), point_events);
        QCOMPARE(r.engine.iRange(), 0);
        QCOMPARE(point.primary_current,
                 cut_short ? Reading::notMeasured() : Reading::measured(0.25));
        // The settle wait noticed the compliance after its first 1 ms step.
        if (cut_short)
            QCOMPARE(r.factory.fakeClock().now, 1000.0 + 2 * 0.001);
    }

    // A whole point within the settle wait: the wait sleeps 1 ms at a time
    // on the monotonic clock until the settle time is met.
    void settleWaitLength() {
        // The bounds come from 0.25 s of settling plus 1 ms for each of the two oneshots, 0.252 s
        // together. The 1.5 ms above that leaves room for one extra sleep step caused by rounding
        // in the summed times, but not for two.
        Rig r;
        SettingsRecord s = rig::baseSettings();
        s.settle_time = 0.25;
        r.usePlan(s);
        const double before = r.factory.fakeClock().now;
        r.engine.measureIV(0.5);
        const double spent = r.factory.fakeClock().now - before;
        // Two command pauses, then the wait.
        QVERIFY2(spent >= 0.25 + 0.002 && spent < 0.25 + 0.002 + 0.0015,
                 qPrintable(QString::number(spent)));
    }

    // A point at or past the top that still reads too much: one step up is
    // asked for where none exists, and the loop ends with compliance.
    void withinPointPastTopEnds() {
        Rig r;
        r.primary_current = [](double) { return 0.3; };
        r.usePlan(autoRanged(), 0);
        // The session is a temporary that lives until the end of the full expression, so it is
        // closed before the events are compared. Between open and close nothing may appear: at
        // range 0 the check must neither send a range nor read again, or it would loop on the same
        // 0.3 A.
        QCOMPARE(r.engine.checkCompliance(*r.factory.open("COM3", 0), 0.5, 0.3), true);
        QCOMPARE(r.engine.iRange(), 0);
        QCOMPARE(r.events(), (QStringList{kOpen, kClose}));
    }

    // A stop request ends the climbs within a point after the step in
    // progress. The primary's climb comes before the reading, so the point
    // is left unmeasured; the secondary's comes after both readings, which
    // the point keeps.
    void stopEndsWithinPointClimb_data() {
        // At 16 mA an undisturbed climb from range 5 would go on through 4, 3 and 2 to 1. The
        // pause after "set range 4" still shows in both rows: the stop takes effect once the step
        // is complete, so the engine's range and the instrument's agree.
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("primary") << false
                                 << QStringList{kOpen, "> smu1 oneshot 0.5", "> smu1 set range 4",
                                                "pause 0.05", kClose};
        QTest::newRow("secondary") << true
                                   << QStringList{kOpen,
                                                  "> smu1 oneshot 0.5",
                                                  "> smu1 oneshot 0.5",
                                                  "> smu2 measurei",
                                                  "> smu2 set range 4",
                                                  "pause 0.05",
                                                  kClose};
    }
    void stopEndsWithinPointClimb() {
        QFETCH(bool, secondary);
        QFETCH(QStringList, expected);
        Rig r;
        // In the secondary's row the primary reads 1 µA, which range 5 can hold. Otherwise the
        // primary would climb first and meet the stop before the secondary is read.
        r.primary_current = [secondary](double) { return secondary ? 1e-06 : 0.016; };
        r.secondary_current = [] { return 0.016; };
        // The hook raises the stop while the command is being written, which puts it in the middle
        // of the step without depending on timing.
        r.factory.on_write = [&r](const QString& command) {
            if (command.endsWith(QLatin1String("set range 4")))
                r.stop();
        };
        SettingsRecord s = autoRanged();
        s.second_i = secondary;
        r.usePlan(s, 5, 5);
        // The secondary's reading was taken before its climb began, so measureIV returns the point
        // with it. The primary's climb leaves nothing to return and ends in StopRequested.
        if (secondary)
            QCOMPARE(r.engine.measureIV(0.5).secondary_current, Reading::measured(0.016));
        else
            QVERIFY_EXCEPTION_THROWN(r.engine.measureIV(0.5), quellin::StopRequested);
        QCOMPARE(r.events(), expected);
        QCOMPARE(secondary ? r.engine.secondIRange() : r.engine.iRange(), 4);
    }

    // A starting current that no range can read is compliance, not a
    // failure: overloading on the top range (a shorted pixel) ends the
    // search at once; overloading on a range the search stepped down to
    // steps back up to the range that read it and ends the search there.
    void overloadInSearch_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("compliance");
        QTest::addColumn<int>("final_range");
        QTest::addColumn<QStringList>("expected");
        // One queued empty answer is enough, because overload on range 1 ends the search before
        // the flag is asked for or a second reading is made.
        QTest::newRow("every range overloads")
            << QStringList{rig::emptyAnswer()} << true << 1
            << QStringList{kOpen, "> smu1 set range 1", "pause 0.05", "> smu1 oneshot 0.0", kClose};
        // The 5 µA read at range 1 sends the search down to 2, where the empty answer makes it set
        // range 1 again within the same session. The result is false, since range 1 did read the
        // current. Stepping down once more from there would only repeat the overload.
        QTest::newRow("the range stepped down to overloads")
            << QStringList{rig::pairAnswer(0.0, 5e-06), rig::emptyAnswer()} << false << 1
            << (QStringList{kOpen, "> smu1 set range 1", "pause 0.05", "> smu1 oneshot 0.0",
                            "> smu1 get error", kClose, kOpen, "> smu1 get error",
                            "> smu1 set range 2", "pause 0.05", kClose, kOpen, "> smu1 oneshot 0.0",
                            "> smu1 set range 1", "pause 0.05", kClose});
    }
    void overloadInSearch() {
        QFETCH(QStringList, answers);
        QFETCH(bool, compliance);
        QFETCH(int, final_range);
        QFETCH(QStringList, expected);
        Rig r;
        r.enqueue("smu1 oneshot 0.0", answers);
        r.usePlan(autoRanged());
        QCOMPARE(r.engine.resetRange(), compliance);
        QCOMPARE(r.engine.iRange(), final_range);
        QCOMPARE(r.events(), expected);
    }

    // An answer that is neither a reading nor the overload is the
    // instrument's fault: garbage, half a pair, a pair run together with a
    // late line end, a single number.
    void unreadableOneshotIsInstrumentError_data() {
        QTest::addColumn<QString>("answer");
        // The third row holds a complete pair and is refused all the same: the line feed in front
        // shows that the answer does not line up with its command.
        QTest::newRow("garbage") << "x7#q";
        QTest::newRow("half a pair") << "[0.5,";
        QTest::newRow("pair behind a late line end") << "\n[0.5,0.004]\n";
        QTest::newRow("one number") << "[0.5]\n";
        QTest::newRow("two lines of text") << "a\nb\n";
    }
    void unreadableOneshotIsInstrumentError() {
        QFETCH(QString, answer);
        Rig r;
        r.enqueue("smu1 oneshot 0.5", {answer});
        r.usePlan(rig::baseSettings());
        // A try block instead of QVERIFY_EXCEPTION_THROWN, because the text is checked too: it
        // must name the command whose answer could not be read.
        try {
            r.engine.measureIV(0.5);
            QFAIL("an unreadable answer passed for a reading");
        } catch (const quellin::InstrumentError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("smu1 oneshot 0.5")), qPrintable(e.text()));
        }
    }

    void emptyMeasuringAnswer() {
        Rig r;
        // The first answer passes the compliance check and the second is the overload, so the
        // current is lost only at the measurement. The point is not abandoned then: the secondary
        // is still read, and the primary is marked as not measured.
        r.enqueue("smu1 oneshot 0.5", {rig::pairAnswer(0.5, 0.004), rig::emptyAnswer()});
        SettingsRecord s = rig::baseSettings();
        s.second_i = true;
        r.usePlan(s);
        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(point.voltage, Reading::measured(0.5));
        QCOMPARE(point.primary_current, Reading::notMeasured());
        QCOMPARE(point.primary_current.text(), QStringLiteral("0"));
        QCOMPARE(point.secondary_current, Reading::measured(2.5e-06));
    }

    // The counterpart of emptyMeasuringAnswer: a real 0 A is written "0.0", an unmeasured current
    // "0". The text is what keeps the two apart once a record is written out as text.
    void measuredZeroIsNotWholeZero() {
        Rig r;
        r.primary_current = [](double) { return 0.0; };
        r.usePlan(rig::baseSettings());
        const Point point = r.engine.measureIV(0.5);
        QCOMPARE(point.primary_current, Reading::measured(0.0));
        QCOMPARE(point.primary_current.text(), QStringLiteral("0.0"));
    }

    // The error flag counts only as "true" followed by exactly one NUL.
    void errorFlag_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("set");
        // Built from a QChar because a conversion from a plain C string stops at the first NUL and
        // would lose it.
        const QString nul(QChar(u'\0'));
        QTest::newRow("true and NUL") << QStringLiteral("true") + nul << true;
        // A line feed after the NUL does not matter, but one in place of the NUL does, as the row
        // for "true" and a line feed shows.
        QTest::newRow("true, NUL and line feed") << QStringLiteral("true") + nul + "\n" << true;
        QTest::newRow("true alone") << "true" << false;
        QTest::newRow("true and line feed") << "true\n" << false;
        QTest::newRow("True and NUL") << QStringLiteral("True") + nul << false;
        QTest::newRow("true and two NULs") << QStringLiteral("true") + nul + nul << false;
        QTest::newRow("false") << "false\n" << false;
        QTest::newRow("a number") << "1\n" << false;
    }
    void errorFlag() {
        QFETCH(QString, answer);
        QFETCH(bool, set);
        Rig r;
        r.enqueue("smu1 get error", {answer});
        r.usePlan(autoRanged(), 3);
        // A current inside range 3's band: only the flag can move the range.
        QCOMPARE(r.engine.autoRange(0.0005), false);
        // A set flag moves the channel one range up, from 3 to 2, even though the current alone
        // would keep it at 3. The step returns false either way, since there was still a range to
        // move to.
        QCOMPARE(r.engine.iRange(), set ? 2 : 3);
    }
};

// The test needs no window system, so it runs on a core application. The moc file is included
// after the class because the class is declared in a source file and its slots table has to be
// compiled here.
QTEST_GUILESS_MAIN(AutoRangingTest)
#include "tst_AutoRanging.moc"
