// SPDX-License-Identifier: GPL-3.0-or-later
// The run journal: what a run writes point by point reads back as the same
// result and settings; a cut or garbled end is skipped, a file that is no
// journal is refused; the journal reaches the disk at the end of every pixel
// and once a second; a discarded journal is gone, a closed one is found as
// left behind, a live one is not.

#include <cerrno>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "MountNamespace.h"
#include "quellin/Clock.h"
#include "records/DataExport.h"
#include "records/MeasurementRecords.h"
#include "records/RunJournal.h"
#include "records/SettingsRecord.h"
#include "TestFiles.h"

using voltrace::PixelRecord;
using voltrace::Point;
using voltrace::Reading;
using voltrace::ResultRecord;
using voltrace::RunJournal;
using voltrace::SettingsRecord;

namespace {

// Time stands still until the test moves it.
class ManualClock : public quellin::Clock {
public:
    void sleep(double seconds) override { now += seconds; }
    double monotonic() override { return now; }
    double now = 50.0;
};

Point pt(Reading v, Reading i1, Reading i2 = Reading::notMeasured()) {
    return Point{v, i1, i2};
}
Reading m(double v) {
    return Reading::measured(v);
}
Reading zero() {
    return Reading::notMeasured();
}

// Feeds a result to the journal as the engine would: pixel by pixel.
void feed(RunJournal& journal, const ResultRecord& result) {
    for (const auto& [pixel, record] : result.items()) {
        journal.beginPixel(pixel, record.hasSecondary());
        for (int i = 0; i < record.size(); ++i)
            journal.append(record.point(i));
        journal.endPixel();
    }
}

ResultRecord sample(bool secondary) {
    PixelRecord a(secondary);
    a.append(pt(m(0.0), m(1.5e-07), m(0.0)));
    a.append(pt(m(0.5), zero(), m(-3.2e-09)));
    a.append(pt(m(1.0), m(0.0), zero()));
    a.append(pt(m(-0.0), m(0.30000000000000004), m(1e+16)));
    PixelRecord b(secondary);
    b.append(Point::defaultFor(2.0));
    ResultRecord r;
    r.insert(3, a);
    r.insert(1, b);
    return r;
}

SettingsRecord runSettings() {
    SettingsRecord s = SettingsRecord::initial();
    s.address = QStringLiteral("127.0.0.7");
    s.start_v = -1.25;
    s.end_v = 2.5;
    s.inc_v = 0.005;
    s.settle_time = 0.1;
    s.hysteresis = 1;
    s.secondary_smu = true;
    s.second_i = true;
    s.second_v = 0.3;
    s.switching = 1;
    s.pixel_list = {1, 2, 3};
    s.save_directory = QStringLiteral("/data/runs 50% = done: yes");
    s.device_name = QStringLiteral("Cell ä #7 ;[x]");
    // The cell's conditions come back with the run, for its summary.
    s.area_cm2 = 0.0725;
    s.irradiance_mw_cm2 = 80.0;
    return s;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

const QDateTime kStarted = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);

} // namespace

Q_DECLARE_METATYPE(std::function<ResultRecord()>)

class TestRunJournal : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* tmp = nullptr;
    QString folder() const { return tmp->filePath(QStringLiteral("Journal")); }

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void damagedTail_data();
    void damagedTail();
    void unreadable_data();
    void unreadable();
    void discardDeletes();
    void leftBehind();
    void newFileEveryRun();
    void pixelWithoutItsEnd();
    void flushAtPixelEnd();
    void flushEverySecond();
    void writeFailureRemembered();
    void recoveredRunSavesAsTheRun();
    void defaultFolder();
};

void TestRunJournal::init() {
    tmp = new QTemporaryDir;
    QVERIFY(tmp->isValid());
    qputenv("LOCALAPPDATA", QFile::encodeName(tmp->path()));
}

void TestRunJournal::cleanup() {
    delete tmp;
    tmp = nullptr;
}

void TestRunJournal::roundTrip_data() {
    QTest::addColumn<ResultRecord>("result");
    QTest::addColumn<int>("points");

    QTest::newRow("primary current only") << sample(false) << 5;
    QTest::newRow("with secondary current") << sample(true) << 5;
    ResultRecord empty_pixel;
    empty_pixel.insert(7, PixelRecord(true));
    QTest::newRow("pixel stopped before its first point") << empty_pixel << 0;
    ResultRecord many;
    for (int p = 1; p <= 12; ++p) {
        PixelRecord r(p % 2 == 0);
        for (int i = 0; i < 101; ++i)
            r.append(pt(m(i * 0.01 - 0.5), m(1e-9 * i * p), i % 10 ? m(-2e-6 * i) : zero()));
        many.insert(13 - p, r);
    }
    QTest::newRow("twelve pixels in measuring order") << many << 12 * 101;
}

void TestRunJournal::roundTrip() {
    QFETCH(ResultRecord, result);
    QFETCH(int, points);
    QString error;
    std::unique_ptr<RunJournal> journal =
        RunJournal::create(folder(), runSettings(), kStarted, &error);
    QVERIFY2(journal, qPrintable(error));
    feed(*journal, result);
    journal->close();
    QVERIFY(!journal->failed());

    const std::optional<RunJournal::Recovered> back = RunJournal::read(journal->path(), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->path, journal->path());
    QCOMPARE(back->started, kStarted);
    QVERIFY(back->settings == runSettings());
    QCOMPARE(back->settings.address, runSettings().address);
    QCOMPARE(back->result.pixels(), result.pixels());
    QVERIFY(back->result == result);
    // The whole-number zero stays apart from a measured zero.
    for (const auto& [pixel, record] : result.items())
        for (int i = 0; i < record.size(); ++i)
            QCOMPARE(back->result.value(pixel).primaryCurrent(i).text(),
                     record.primaryCurrent(i).text());
    QCOMPARE(back->points, points);
    QVERIFY(!back->damaged_tail);
}

void TestRunJournal::damagedTail_data() {
    // How the end of a journal of sample(true) is spoiled, and what of it
    // still reads: the pixels and their point counts.
    QTest::addColumn<int>("cut");          // bytes taken off the end
    QTest::addColumn<QByteArray>("extra"); // then appended
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<QVector<int>>("counts");
    QTest::addColumn<bool>("damaged");

    // The journal ends "...p 2.0 0 0\nend\n": pixel 1's default point.
    QTest::newRow("intact") << 0 << QByteArray() << QVector<int>{3, 1} << QVector<int>{4, 1}
                            << false;
    QTest::newRow("end line cut short")
        << 2 << QByteArray() << QVector<int>{3, 1} << QVector<int>{4, 1} << true;
    QTest::newRow("end line missing")
        << 4 << QByteArray() << QVector<int>{3, 1} << QVector<int>{4, 1} << false;
    QTest::newRow("point line cut mid-number")
        << 9 << QByteArray() << QVector<int>{3, 1} << QVector<int>{4, 0} << true;
    QTest::newRow("garbage after the last good line")
        << 0 << QByteArray("p 1.0 zz 3\npixel 9 1\np 1.0 2.0 3.0\nend\n") << QVector<int>{3, 1}
        << QVector<int>{4, 1} << true;
    QTest::newRow("binary garbage")
        << 0 << QByteArray("\x00\xff\x01\n", 4) << QVector<int>{3, 1} << QVector<int>{4, 1} << true;
    QTest::newRow("point with a column too few")
        << 0 << QByteArray("pixel 5 1\np 1.0 2.0\n") << QVector<int>{3, 1, 5}
        << QVector<int>{4, 1, 0} << true;
}

void TestRunJournal::damagedTail() {
    QFETCH(int, cut);
    QFETCH(QByteArray, extra);
    QFETCH(QVector<int>, pixels);
    QFETCH(QVector<int>, counts);
    QFETCH(bool, damaged);
    std::unique_ptr<RunJournal> journal = RunJournal::create(folder(), runSettings(), kStarted);
    QVERIFY(journal);
    feed(*journal, sample(true));
    journal->close();
    QByteArray bytes = fileBytes(journal->path());
    QVERIFY(bytes.endsWith("p 2.0 0 0\nend\n"));
    bytes.chop(cut);
    QVERIFY(writeFile(journal->path(), bytes + extra));

    QString error;
    const std::optional<RunJournal::Recovered> back = RunJournal::read(journal->path(), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->result.pixels(), pixels);
    QVector<int> got;
    int total = 0;
    for (const auto& [pixel, record] : back->result.items()) {
        got.append(record.size());
        total += record.size();
        // What reads back is what was written, point for point.
        if (sample(true).contains(pixel))
            for (int i = 0; i < record.size(); ++i)
                QVERIFY(record.point(i).voltage == sample(true).value(pixel).voltage(i));
    }
    QCOMPARE(got, counts);
    QCOMPARE(back->points, total);
    QCOMPARE(back->damaged_tail, damaged);
    QVERIFY(back->settings == runSettings());
}

void TestRunJournal::unreadable_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty file") << QByteArray() << "not a run journal";
    QTest::newRow("some other text")
        << QByteArray("[SYSTEM]\naddress = COM3\n") << "not a run journal";
    QTest::newRow("first line cut short") << QByteArray("voltrace-jour") << "not a run journal";
    QTest::newRow("unknown version")
        << QByteArray("voltrace-journal 2\nstarted x\n") << "journal version 2 is not known";
    QTest::newRow("garbage version") << QByteArray("voltrace-journal \xff\xfe\n")
                                     << "journal version \xc3\xbf\xc3\xbe is not known";
    QTest::newRow("header cut short")
        << QByteArray("voltrace-journal 1\nstarted 2026-03-04T05:06:07.089Z\nsetting SYS")
        << "the journal's header is incomplete";
    QTest::newRow("settings that do not load")
        << QByteArray("voltrace-journal 1\nstarted 2026-03-04T05:06:07.089Z\naddress \n"
                      "setting MEASUREMENT start_v abc\ndata\n")
        << "the journal's settings cannot be read";
}

void TestRunJournal::unreadable() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(folder()));
    const QString path = folder() + QStringLiteral("/Run x.journal");
    QVERIFY(writeFile(path, bytes));
    QString error;
    QVERIFY(!RunJournal::read(path, &error));
    QCOMPARE(error, path + QStringLiteral(": ") + reason);
    // Such a file is no run to offer back.
    QVERIFY(RunJournal::findLeftBehind(folder()).isEmpty());
}

void TestRunJournal::discardDeletes() {
    std::unique_ptr<RunJournal> journal = RunJournal::create(folder(), runSettings(), kStarted);
    QVERIFY(journal);
    feed(*journal, sample(false));
    QVERIFY(QFileInfo::exists(journal->path()));
    journal->discard();
    QVERIFY(!QFileInfo::exists(journal->path()));
    QCOMPARE(testutil::filesUnder(folder()), QStringList{});
    // Points after the end go nowhere and break nothing.
    journal->append(pt(m(1.0), m(2.0)));
    journal->flush();
    QVERIFY(!QFileInfo::exists(journal->path()));
}

void TestRunJournal::leftBehind() {
    // Two runs that ended without a save, the later one closed first, and
    // one run still measuring.
    const QDateTime later = kStarted.addSecs(3600);
    std::unique_ptr<RunJournal> second = RunJournal::create(folder(), runSettings(), later);
    std::unique_ptr<RunJournal> first = RunJournal::create(folder(), SettingsRecord(), kStarted);
    std::unique_ptr<RunJournal> live =
        RunJournal::create(folder(), runSettings(), kStarted.addSecs(-60));
    QVERIFY(first && second && live);
    feed(*second, sample(true));
    second->close();
    feed(*first, sample(false));
    first->close();
    live->beginPixel(1, false);
    live->append(pt(m(1.0), m(2.0)));
    live->endPixel();

    const QVector<RunJournal::Recovered> found = RunJournal::findLeftBehind(folder());
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).path, first->path());
    QCOMPARE(found.at(0).started, kStarted);
    QVERIFY(found.at(0).result == sample(false));
    QCOMPARE(found.at(1).path, second->path());
    QCOMPARE(found.at(1).started, later);
    QVERIFY(found.at(1).result == sample(true));
    QVERIFY(found.at(1).settings == runSettings());

    // Once the live run ends without a save, it is left behind too.
    live->close();
    QCOMPARE(RunJournal::findLeftBehind(folder()).size(), 3);
    QCOMPARE(RunJournal::findLeftBehind(folder()).first().path, live->path());
}

void TestRunJournal::newFileEveryRun() {
    // Two runs started in the same millisecond never share a file.
    std::unique_ptr<RunJournal> a = RunJournal::create(folder(), runSettings(), kStarted);
    std::unique_ptr<RunJournal> b = RunJournal::create(folder(), runSettings(), kStarted);
    QVERIFY(a && b);
    QVERIFY(a->path() != b->path());
    a->beginPixel(1, false);
    a->append(pt(m(1.0), m(2.0)));
    a->endPixel();
    a->close();
    b->close();
    QCOMPARE(RunJournal::read(a->path())->points, 1);
    QCOMPARE(RunJournal::read(b->path())->points, 0);
    // A folder that cannot be made gives no journal and the reason.
    QVERIFY(writeFile(tmp->filePath(QStringLiteral("plain")), "x"));
    QString error;
    QVERIFY(!RunJournal::create(tmp->filePath(QStringLiteral("plain/Journal")), runSettings(),
                                kStarted, &error));
    QVERIFY(error.startsWith(tmp->filePath(QStringLiteral("plain/Journal"))));
}

void TestRunJournal::pixelWithoutItsEnd() {
    // A sweep broken off without its end does not hide the pixels after it.
    std::unique_ptr<RunJournal> journal = RunJournal::create(folder(), runSettings(), kStarted);
    QVERIFY(journal);
    journal->beginPixel(1, false);
    journal->append(pt(m(0.0), m(1.0)));
    journal->beginPixel(2, true);
    journal->append(pt(m(0.5), m(2.0), m(3.0)));
    journal->endPixel();
    journal->close();
    const std::optional<RunJournal::Recovered> back = RunJournal::read(journal->path());
    QVERIFY(back);
    QCOMPARE(back->result.pixels(), (QVector<int>{1, 2}));
    QCOMPARE(back->result.value(1).size(), 1);
    QCOMPARE(back->result.value(2).secondaryCurrent(0), m(3.0));
    QVERIFY(!back->damaged_tail);
}

void TestRunJournal::flushAtPixelEnd() {
    // The clock never moves: only the pixel's end puts its points on disk,
    // where a reader sees them while the run goes on.
    ManualClock clock;
    std::unique_ptr<RunJournal> journal =
        RunJournal::create(folder(), runSettings(), kStarted, nullptr, &clock);
    QVERIFY(journal);
    journal->beginPixel(4, true);
    for (int i = 0; i < 50; ++i)
        journal->append(pt(m(i * 0.1), m(i * 1e-6), m(-i * 1e-9)));
    QCOMPARE(RunJournal::read(journal->path())->points, 0);
    journal->endPixel();
    const std::optional<RunJournal::Recovered> seen = RunJournal::read(journal->path());
    QVERIFY(seen);
    QCOMPARE(seen->points, 50);
    QCOMPARE(seen->result.value(4).size(), 50);
    QVERIFY(!seen->damaged_tail);
    QCOMPARE(seen->result.value(4).secondaryCurrent(49), m(-49e-9));
    // A live run is not left behind, though a reader sees its points.
    QVERIFY(RunJournal::findLeftBehind(folder()).isEmpty());
}

void TestRunJournal::flushEverySecond() {
    ManualClock clock;
    std::unique_ptr<RunJournal> journal =
        RunJournal::create(folder(), runSettings(), kStarted, nullptr, &clock);
    QVERIFY(journal);
    journal->beginPixel(2, false);
    journal->append(pt(m(0.0), m(1.0)));
    journal->append(pt(m(0.1), m(2.0)));
    clock.now += 0.5;
    journal->append(pt(m(0.2), m(3.0)));
    QCOMPARE(RunJournal::read(journal->path())->points, 0);
    clock.now += 0.25;
    journal->append(pt(m(0.3), m(4.0)));
    QCOMPARE(RunJournal::read(journal->path())->points, 0);
    // Past a second since the last write: the next point takes all out.
    clock.now += 0.5;
    journal->append(pt(m(0.4), m(5.0)));
    std::optional<RunJournal::Recovered> seen = RunJournal::read(journal->path());
    QVERIFY(seen);
    QCOMPARE(seen->points, 5);
    QCOMPARE(seen->result.value(2).primaryCurrent(4), m(5.0));
    QVERIFY(!seen->damaged_tail);
    // The second is counted from that write on.
    clock.now += 0.5;
    journal->append(pt(m(0.5), m(6.0)));
    QCOMPARE(RunJournal::read(journal->path())->points, 5);
    clock.now += 0.5;
    journal->append(pt(m(0.6), m(7.0)));
    QCOMPARE(RunJournal::read(journal->path())->points, 7);
    journal->append(pt(m(0.7), m(8.0)));
    journal->flush();
    QCOMPARE(RunJournal::read(journal->path())->points, 8);
}

void TestRunJournal::writeFailureRemembered() {
    // A disk that fills up during the run: a 64 KiB tmpfs in a mount
    // namespace of a child process. The points keep coming without a throw;
    // the journal says that it failed and why.
    const QString mountpoint = tmp->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountpoint));
    const std::optional<QByteArray> ran =
        testutil::inMountNamespace(testutil::smallDisk(mountpoint, "64k"), [&] {
            std::unique_ptr<RunJournal> journal =
                RunJournal::create(mountpoint, runSettings(), kStarted);
            if (!journal)
                return QByteArray("not created");
            for (int p = 1; p <= 10; ++p) {
                journal->beginPixel(p, true);
                for (int i = 0; i < 1000; ++i)
                    journal->append(pt(m(i * 1e-3), m(1.2345678e-07), m(-9.87654e-09)));
                journal->endPixel();
            }
            return (journal->failed() ? QByteArray("failed|") : QByteArray("ok|")) +
                   journal->failure().toUtf8();
        });
    if (!ran)
        QSKIP("no mount namespace for a small tmpfs here");
    const QByteArray report = *ran;
    const QString text = QString::fromUtf8(report);
    QVERIFY2(text.startsWith(QStringLiteral("failed|") + mountpoint + QStringLiteral("/Run ")),
             qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(": ") + qt_error_string(ENOSPC)), qPrintable(text));
}

void TestRunJournal::recoveredRunSavesAsTheRun() {
    // A run left behind, saved from its journal, gives the very files the
    // run itself would have given: data files and settings file alike.
    SettingsRecord settings = runSettings();
    settings.save_directory = tmp->filePath(QStringLiteral("from run"));
    QVERIFY(QDir().mkpath(settings.save_directory));
    std::unique_ptr<RunJournal> journal = RunJournal::create(folder(), settings, kStarted);
    QVERIFY(journal);
    feed(*journal, sample(true));
    journal->close();
    QCOMPARE(voltrace::DataExport::saveData(sample(true), settings, settings.save_directory,
                                            settings.device_name)
                 .status,
             voltrace::DataExport::Status::Saved);

    const QVector<RunJournal::Recovered> found = RunJournal::findLeftBehind(folder());
    QCOMPARE(found.size(), 1);
    const RunJournal::Recovered& rec = found.first();
    const QString again = tmp->filePath(QStringLiteral("from journal"));
    QVERIFY(QDir().mkpath(again));
    const voltrace::DataExport::Outcome o =
        voltrace::DataExport::saveData(rec.result, rec.settings, again, rec.settings.device_name);
    QVERIFY(o.complete());
    const QStringList files = testutil::filesUnder(settings.save_directory);
    QCOMPARE(files.size(), 3);
    QCOMPARE(testutil::filesUnder(again), files);
    for (const QString& f : files)
        QCOMPARE(fileBytes(again + QLatin1Char('/') + f),
                 fileBytes(settings.save_directory + QLatin1Char('/') + f));
    QCOMPARE(rec.settings.save_directory, settings.save_directory);
}

void TestRunJournal::defaultFolder() {
    QCOMPARE(RunJournal::defaultFolder(),
             tmp->path() + QStringLiteral("/Corvane/Voltrace/Journal"));
}

QTEST_GUILESS_MAIN(TestRunJournal)
#include "tst_RunJournal.moc"
