// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>

#include <QtTest>

#include "engine/RunProgress.h"
#include "engine/SweepPlan.h"
#include "quellin/Clock.h"
#include "quellin/Errors.h"
#include "records/SettingsRecord.h"

using voltrace::RunProgress;
using voltrace::SettingsRecord;
using voltrace::SweepPlan;

namespace {

// A clock that moves only when the test says so.
class StepClock : public quellin::Clock {
public:
    void sleep(double seconds) override { now += seconds; }
    double monotonic() override { return now; }
    double now = 500.0;
};

} // namespace

class TestRunProgress : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void estimateFromThePaceOfThisRun();
    void noEstimateBeforeAFewPoints();
    void pixelDialogTimeDoesNotCount();
    void laterPixelsCountThePlannedPoints();
    void switchOffCountsTowardTheNextPixel();
    void pixelSetUpIsPacedApart_data();
    void pixelSetUpIsPacedApart();
    void timeLeftText_data();
    void timeLeftText();
};

void TestRunProgress::plan_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("inc");
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<int>("switching");
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<int>("plan_pixels"); // -1: the engine refuses
    QTest::addColumn<int>("points");

    QTest::newRow("forward") << 0.0 << 1.0 << 0.1 << 0 << 0 << QVector<int>{1, 2, 3, 4} << 4 << 11;
    QTest::newRow("hysteresis counts the turn once")
        << 0.0 << 1.0 << 0.1 << 1 << 0 << QVector<int>{2, 5} << 2 << 21;
    QTest::newRow("downward sweep") << 1.0 << -1.0 << -0.5 << 0 << 0 << QVector<int>{7} << 1 << 5;
    QTest::newRow("manual pixels")
        << 0.0 << 1.0 << 0.5 << 0 << 1 << QVector<int>{1, 2, 3} << 3 << 3;
    QTest::newRow("no pixel ticked") << 0.0 << 1.0 << 0.1 << 0 << 0 << QVector<int>{} << 0 << 11;
    QTest::newRow("zero increment") << 0.0 << 1.0 << 0.0 << 0 << 0 << QVector<int>{1} << -1 << 0;
}

void TestRunProgress::plan() {
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, inc);
    QFETCH(int, hysteresis);
    QFETCH(int, switching);
    QFETCH(QVector<int>, pixels);
    QFETCH(int, plan_pixels);
    QFETCH(int, points);

    SettingsRecord s = SettingsRecord::initial();
    s.address = QStringLiteral("127.0.0.1");
    s.start_v = start;
    s.end_v = end;
    s.inc_v = inc;
    s.hysteresis = hysteresis;
    s.switching = switching;
    s.pixel_list = pixels;
    // A sweep the engine refuses has no plan to count.
    std::optional<SweepPlan> sweep;
    try {
        sweep = SweepPlan::fromSettings(s);
    } catch (const quellin::ValueError&) {
    }
    QCOMPARE(!sweep, plan_pixels < 0);
    if (!sweep)
        return;
    const RunProgress::Plan plan = RunProgress::planFor(*sweep);
    QCOMPARE(plan.pixels, plan_pixels);
    QCOMPARE(plan.points_per_pixel, points);
}

void TestRunProgress::estimateFromThePaceOfThisRun() {
    StepClock clock;
    RunProgress p(clock);
    p.start({4, 151});
    p.pixelStarted();
    for (int k = 1; k <= 151; ++k) {
        clock.now += 0.5;
        p.pointMeasured(k);
    }
    p.pixelStarted();
    for (int k = 1; k <= 37; ++k) {
        clock.now += 0.5;
        p.pointMeasured(k);
    }
    // 188 of 604 points in 94 s: 416 points left at 0.5 s each.
    QCOMPARE(p.pointsDone(), 188);
    QVERIFY(p.secondsLeft());
    QCOMPARE(*p.secondsLeft(), 208.0);
    QCOMPARE(p.text(),
             QStringLiteral("Pixel 2 of 4 \u00B7 point 37 of 151 \u00B7 about 3 min left"));
    QCOMPARE(p.fraction(), 188.0 / 604.0);
}

void TestRunProgress::noEstimateBeforeAFewPoints() {
    StepClock clock;
    RunProgress p(clock);
    p.start({2, 10});
    QCOMPARE(p.text(), QStringLiteral("Pixel 1 of 2 \u00B7 point 0 of 10"));
    p.pixelStarted();
    for (int k = 1; k < RunProgress::kPointsBeforeEstimate; ++k) {
        clock.now += 1.0;
        p.pointMeasured(k);
        QVERIFY(!p.estimateReady());
    }
    clock.now += 1.0;
    p.pointMeasured(RunProgress::kPointsBeforeEstimate);
    QVERIFY(p.estimateReady());
    QCOMPARE(*p.secondsLeft(), 17.0);
}

void TestRunProgress::pixelDialogTimeDoesNotCount() {
    StepClock clock;
    RunProgress p(clock);
    p.start({3, 4});
    p.pause(); // the first pixel's dialog
    clock.now += 300.0;
    p.resume();
    p.pixelStarted();
    for (int k = 1; k <= 4; ++k) {
        clock.now += 2.0;
        p.pointMeasured(k);
    }
    p.pause(); // the second pixel's dialog, still open
    clock.now += 1000.0;
    // 4 of 12 points in 8 s of measuring: 8 left at 2 s.
    QCOMPARE(*p.secondsLeft(), 16.0);
    p.resume();
    p.pixelStarted();
    clock.now += 2.0;
    p.pointMeasured(1);
    QCOMPARE(*p.secondsLeft(), 14.0);
}

void TestRunProgress::laterPixelsCountThePlannedPoints() {
    StepClock clock;
    RunProgress p(clock);
    p.start({2, 5});
    p.pixelStarted();
    p.pointMeasured(2); // cut short
    p.pixelStarted();
    p.pointMeasured(1);
    QCOMPARE(p.pixel(), 2);
    QCOMPARE(p.pointsDone(), 6);
    p.pointMeasured(99); // never beyond the plan
    QCOMPARE(p.point(), 5);
    QCOMPARE(p.fraction(), 1.0);
}

// After a pixel's last point the engine switches the outputs off and resets
// the board before it announces the next pixel; with short sweeps that is a
// large part of each pixel, and the pixels ahead are charged for it.
void TestRunProgress::switchOffCountsTowardTheNextPixel() {
    StepClock clock;
    RunProgress p(clock);
    p.start({3, 4});
    p.pixelStarted();
    for (int k = 1; k <= 4; ++k) {
        clock.now += 1.0;
        p.pointMeasured(k);
    }
    // 8 points left at 1 s, the next set-up paced like the first.
    QCOMPARE(*p.secondsLeft(), 8.0);
    clock.now += 3.0; // the switch-off
    p.pixelStarted();
    clock.now += 1.0;
    p.pointMeasured(1);
    // Pixel 3 costs 3 s of switch-off and 1 s to its first point, then 3
    // points at 1 s; pixel 2 has 3 points to go.
    QCOMPARE(*p.secondsLeft(), 4.0 + 3.0 + 3.0);
}

// A pixel's set-up takes about a second whatever the sweep; the points are
// much faster. The estimate charges each pixel still to set up once, and
// every other point the pace between points.
void TestRunProgress::pixelSetUpIsPacedApart_data() {
    QTest::addColumn<int>("pixels_done");
    QTest::addColumn<int>("points_in_current"); // of the current pixel
    QTest::addColumn<double>("seconds_left");
    QTest::addColumn<QString>("text");
    // 3 pixels of 2,000 points: set-up 1.2 s (its first point included),
    // then 0.05 s a point.
    QTest::newRow("first estimate")
        << 0 << 3 << 2 * 1.2 + (5997 - 2) * 0.05
        << "Pixel 1 of 3 \u00B7 point 3 of 2000 \u00B7 about 5 min left";
    QTest::newRow("mid run") << 1 << 1000 << 1.2 + (3000 - 1) * 0.05
                             << "Pixel 2 of 3 \u00B7 point 1000 of 2000 \u00B7 about 3 min left";
    QTest::newRow("next pixel still setting up")
        << 2 << 0 << 1.2 + (2000 - 1) * 0.05
        << "Pixel 3 of 3 \u00B7 point 0 of 2000 \u00B7 about 2 min left";
    QTest::newRow("last point") << 2 << 2000 << 0.0
                                << "Pixel 3 of 3 \u00B7 point 2000 of 2000 \u00B7 about 5 s left";
}

void TestRunProgress::pixelSetUpIsPacedApart() {
    QFETCH(int, pixels_done);
    QFETCH(int, points_in_current);
    QFETCH(double, seconds_left);
    QFETCH(QString, text);
    StepClock clock;
    RunProgress p(clock);
    p.start({3, 2000});
    const auto sweep = [&](int points) {
        p.pixelStarted();
        for (int k = 1; k <= points; ++k) {
            clock.now += k == 1 ? 1.2 : 0.05;
            p.pointMeasured(k);
        }
    };
    for (int n = 0; n < pixels_done; ++n)
        sweep(2000);
    sweep(points_in_current);
    QVERIFY(p.secondsLeft());
    QVERIFY2(qAbs(*p.secondsLeft() - seconds_left) < 1e-6,
             qPrintable(QString::number(*p.secondsLeft())));
    QCOMPARE(p.text(), text);
}

void TestRunProgress::timeLeftText_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("almost done") << 0.2 << "about 5 s left";
    QTest::newRow("seconds round up to 5") << 41.0 << "about 45 s left";
    QTest::newRow("just under a minute") << 58.0 << "about 1 min left";
    QTest::newRow("minutes") << 208.0 << "about 3 min left";
    QTest::newRow("an hour and more") << 3900.0 << "about 1 h 5 min left";
    QTest::newRow("whole hours") << 7190.0 << "about 2 h left";
}

void TestRunProgress::timeLeftText() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(RunProgress::timeLeftText(seconds), text);
}

QTEST_APPLESS_MAIN(TestRunProgress)
#include "tst_RunProgress.moc"
