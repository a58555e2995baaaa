// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli and the solar-cell figures: the summary file measure writes
// beside the data of quellin-sim's solar pixels (on 127.0.0.217) holds what
// `figures` works out from the saved pixel files, and its table is the one
// measure prints; a run of resistors writes none; `figures` names a file it
// cannot read and still does the others; `recover` writes the summary with
// the conditions the run had.

#include <cmath>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "numbers/NumberText.h"
#include "records/FileFunctions.h"
#include "records/MeasurementRecords.h"
#include "records/RunJournal.h"
#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "TestFiles.h"

using clitest::CliRun;
using clitest::quickRecord;
using clitest::withoutPrefix;
using clitest::writeProfile;
using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;
using voltrace::FileFunctions;
using voltrace::Point;
using voltrace::Reading;
using voltrace::RunJournal;
using voltrace::SettingsRecord;

namespace {

const char* const kHeader =
    "Pixel,Sweep,Voc (V),Isc (A),Jsc (mA/cm2),Vmp (V),Imp (A),Pmax (W),FF,PCE (%),Rs (Ohm),"
    "Rsh (Ohm),HI,Area (cm2),Irradiance (mW/cm2),Note";

// A lit cell without series resistance, whose current has a closed form:
// photocurrent 20 mA, saturation current 0.1 nA, ideality 1.5, shunt 1 kOhm.
double cellCurrent(double v, double photocurrent) {
    const double thermal = 0.025852;
    return 1e-10 * (std::exp(v / (1.5 * thermal)) - 1.0) + v / 1e3 - photocurrent;
}

// A data file of such a cell from 0 V to 0.8 V in 10 mV steps, as the
// program writes them.
QByteArray cellFile(double photocurrent) {
    QByteArray text = "V (V),I (A)\r\n";
    for (int i = 0; i <= 80; ++i) {
        const double v = i * 0.01;
        text += numbers::formatDouble(v).toUtf8() + ',' +
                numbers::formatDouble(cellCurrent(v, photocurrent)).toUtf8() + "\r\n";
    }
    return text;
}

// The lines of a run's standard output after "Measurement finished": the
// figures table.
QStringList tableAfterLog(const QStringList& out) {
    const int at = out.indexOf(QStringLiteral("Measurement finished"));
    return at < 0 ? QStringList{QStringLiteral("<no end of the log>")} : out.mid(at + 1);
}

// The summary's rows as lists of cells, header included.
QVector<QStringList> csvRows(const QByteArray& bytes) {
    QVector<QStringList> rows;
    for (const QString& line : QString::fromUtf8(bytes).split(QStringLiteral("\r\n")))
        if (!line.isEmpty())
            rows.append(line.split(QLatin1Char(',')));
    return rows;
}

} // namespace

class TestVoltraceCliFigures : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void summaryMatchesSavedFiles_data();
    void summaryMatchesSavedFiles();
    void resistorsWriteNoSummary_data();
    void resistorsWriteNoSummary();
    void figuresOfFiles_data();
    void figuresOfFiles();
    void summaryNeverOverwrites();
    void recoverWritesSummary_data();
    void recoverWritesSummary();

private:
    QTemporaryDir sim_folder;
    SimProcess sim;
};

void TestVoltraceCliFigures::initTestCase() {
    QVERIFY(sim_folder.isValid());
    QVERIFY(
        sim.start("127.0.0.217", sim_folder.filePath("figures.txt"), {"--no-udp", "--no-serial"}));
}

void TestVoltraceCliFigures::init() {
    makeFolder();
}

void TestVoltraceCliFigures::cleanup() {
    removeFolder();
}

void TestVoltraceCliFigures::summaryMatchesSavedFiles_data() {
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<double>("start_v");
    QTest::addColumn<double>("end_v");
    QTest::addColumn<double>("inc_v");
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<QString>("cell"); // the profile's [CELL]: "area irradiance"; empty: none
    QTest::addColumn<QStringList>("conditions"); // measure's arguments for them
    QTest::addColumn<QString>("area");           // the summary's Area cell
    QTest::addColumn<QString>("irradiance");     // and its Irradiance cell

    // quellin-sim's pixels 8, 9 and 10 are lit cells; 1 is a 10 Ohm resistor.
    QTest::newRow("single sweep, area given")
        << QVector<int>{8, 9, 10} << 0.0 << 1.0 << 0.02 << 0 << QString()
        << QStringList{"--area", "0.25"} << "0.25"
        << "100.0";
    QTest::newRow("hysteresis, the cell from the profile")
        << QVector<int>{8, 10} << -0.1 << 0.9 << 0.05 << 1 << "0.09 80" << QStringList{} << "0.09"
        << "80.0";
    QTest::newRow("arguments before the profile's cell")
        << QVector<int>{9} << 0.0 << 1.0 << 0.01 << 0 << "0.09 80"
        << QStringList{"--area", "1.5", "--irradiance", "50"} << "1.5"
        << "50.0";
    QTest::newRow("falling sweep, no area")
        << QVector<int>{8} << 1.0 << -0.1 << -0.05 << 0 << QString() << QStringList{} << ""
        << "100.0";
    QTest::newRow("a resistor among the cells")
        << QVector<int>{1, 9} << 0.0 << 1.0 << 0.05 << 1 << QString()
        << QStringList{"--irradiance", "100"} << ""
        << "100.0";
}

// What measure writes beside the data is what `figures` works out from the
// pixel files it saved, byte for byte, and the table measure prints after
// its log is the one `figures` prints.
void TestVoltraceCliFigures::summaryMatchesSavedFiles() {
    QFETCH(QVector<int>, pixels);
    QFETCH(double, start_v);
    QFETCH(double, end_v);
    QFETCH(double, inc_v);
    QFETCH(int, hysteresis);
    QFETCH(QString, cell);
    QFETCH(QStringList, conditions);
    QFETCH(QString, area);
    QFETCH(QString, irradiance);

    SettingsRecord r = quickRecord("127.0.0.217", path("out"));
    r.pixel_list = pixels;
    r.start_v = start_v;
    r.end_v = end_v;
    r.inc_v = inc_v;
    r.hysteresis = hysteresis;
    QByteArray profile = FileFunctions::profileText(r.toProfile(), QStringLiteral("\n")).toUtf8();
    // The profile's own cell section, or none at all, as a profile written
    // before the section existed.
    profile = profile.left(profile.indexOf("[CELL]"));
    if (!cell.isEmpty()) {
        const QStringList v = cell.split(QLatin1Char(' '));
        profile += "[CELL]\narea_cm2 = " + v.at(0).toUtf8() +
                   "\nirradiance_mw_cm2 = " + v.at(1).toUtf8() + "\n";
    }
    QVERIFY(writeBytes(path("p.ini"), profile));

    const CliRun measured =
        run(QStringList{"measure", "--profile", path("p.ini"), "--fast-reads"} + conditions);
    QVERIFY2(measured.exit_code == 0, qPrintable(measured.err.join('\n')));
    QVERIFY2(measured.err.isEmpty(), qPrintable(measured.err.join('\n')));
    const QByteArray summary = readAll(path("out/Dev Summary.csv"));
    QVERIFY2(summary.startsWith(QByteArray(kHeader) + "\r\n"), summary.constData());

    // One row per pixel and leg, in measuring order; HI on reverse rows only.
    const QVector<QStringList> rows = csvRows(summary);
    QCOMPARE(rows.size(), 1 + pixels.size() * (hysteresis ? 2 : 1));
    const QString single = end_v > start_v ? QStringLiteral("forward") : QStringLiteral("reverse");
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows.at(i);
        QCOMPARE(row.size(), 16);
        const int leg = hysteresis ? (i - 1) % 2 : 0;
        QCOMPARE(row.at(0), numbers::formatInteger(pixels.at(hysteresis ? (i - 1) / 2 : i - 1)));
        QCOMPARE(row.at(1), hysteresis
                                ? (leg == 0 ? QStringLiteral("forward") : QStringLiteral("reverse"))
                                : single);
        QCOMPARE(row.at(13), area);
        QCOMPARE(row.at(14), irradiance);
        if (row.at(0) == QLatin1String("1")) {
            // The resistor generates no power: no figures, a reason.
            for (int c = 2; c <= 12; ++c)
                QCOMPARE(row.at(c), QString());
            QVERIFY(!row.at(15).isEmpty());
        } else {
            for (int c : {2, 3, 5, 6, 7, 8, 10, 11})
                QVERIFY2(!row.at(c).isEmpty(), qPrintable(row.join(',')));
            QCOMPARE(row.at(4).isEmpty(), area.isEmpty()); // Jsc
            QCOMPARE(row.at(9).isEmpty(), area.isEmpty()); // PCE
        }
        if (!hysteresis || leg == 0 || row.at(0) == QLatin1String("1"))
            QCOMPARE(row.at(12), QString());
        else
            QVERIFY2(!row.at(12).isEmpty(), qPrintable(row.join(',')));
    }

    QStringList files;
    for (int p : pixels)
        files.append(path(QStringLiteral("out/Dev Pixel %1.csv").arg(p)));
    QStringList again_args = QStringList{"figures"} + files;
    QStringList condition_args = conditions;
    if (conditions.isEmpty() && !cell.isEmpty())
        condition_args = QStringList{QStringLiteral("--area"), cell.section(' ', 0, 0),
                                     QStringLiteral("--irradiance"), cell.section(' ', 1, 1)};
    const CliRun again =
        run(again_args + condition_args + QStringList{"--summary", path("again.csv")});
    QCOMPARE(again.exit_code, 0);
    QVERIFY2(again.err.isEmpty(), qPrintable(again.err.join('\n')));
    QCOMPARE(readAll(path("again.csv")), summary);
    QCOMPARE(again.out.last(), QStringLiteral("Summary saved to ") + path("again.csv"));
    const QStringList table = again.out.mid(0, again.out.size() - 1);
    QCOMPARE(tableAfterLog(measured.out), table);
    // The header, a row per leg, a mean and a deviation row per direction.
    QVERIFY2(table.first().startsWith(QStringLiteral("Pixel  Sweep")), qPrintable(table.first()));
    QCOMPARE(table.size(), rows.size() + (hysteresis ? 4 : 2));
}

void TestVoltraceCliFigures::resistorsWriteNoSummary_data() {
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<int>("hysteresis");
    QTest::newRow("10 and 100 Ohm") << QVector<int>{1, 2} << 0;
    QTest::newRow("100 kOhm and 1 MOhm, there and back") << QVector<int>{5, 12} << 1;
}

// Resistors generate no power: the data and settings files as always, no
// summary file, no message and no table.
void TestVoltraceCliFigures::resistorsWriteNoSummary() {
    QFETCH(QVector<int>, pixels);
    QFETCH(int, hysteresis);
    SettingsRecord r = quickRecord("127.0.0.217", path("out"));
    r.pixel_list = pixels;
    r.hysteresis = hysteresis;
    r.area_cm2 = 0.25;
    QVERIFY(writeProfile(path("p.ini"), r));
    const CliRun measured = run({"measure", "--profile", path("p.ini"), "--fast-reads"});
    QCOMPARE(measured.exit_code, 0);
    QVERIFY2(measured.err.isEmpty(), qPrintable(measured.err.join('\n')));
    QCOMPARE(measured.out.last(), QStringLiteral("Measurement finished"));
    QCOMPARE(measured.out.at(measured.out.size() - 2),
             QStringLiteral("Data saved to ") + path("out"));
    QStringList expected{QStringLiteral("Settings/Dev Settings.csv")};
    for (int p : pixels)
        expected.append(QStringLiteral("Dev Pixel %1.csv").arg(p));
    expected.sort();
    QCOMPARE(filesUnder(path("out")), expected);
}

void TestVoltraceCliFigures::figuresOfFiles_data() {
    // Files by kind: "cell:NAME" a lit cell's data file, "bad:NAME" one with
    // a line that is no number, "missing:NAME" none, "folder:NAME" a folder.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("errors"); // standard error, without the time
    QTest::addColumn<QStringList>("rows");   // the starts of the table's rows

    QTest::newRow("data file and another CSV")
        << QStringList{"cell:Dev Pixel 4.csv", "cell:cell.csv"} << 0 << QStringList{}
        << QStringList{"    4  forward", "    2  forward", " mean  forward", "  std  forward"};
    QTest::newRow("a missing file among good ones")
        << QStringList{"cell:Dev Pixel 4.csv", "missing:gone.csv", "cell:other.csv"} << 1
        << QStringList{"@gone.csv: no such file"}
        << QStringList{"    4  forward", "    3  forward", " mean  forward", "  std  forward"};
    QTest::newRow("a line that is no number first")
        << QStringList{"bad:Dev Pixel 7.csv", "cell:Dev Pixel 1 (2).csv"} << 1
        << QStringList{"@Dev Pixel 7.csv: line 3: voltage \"abc\" is not a number"}
        << QStringList{"    1  forward", " mean  forward", "  std  forward"};
    QTest::newRow("nothing readable")
        << QStringList{"folder:Dev Pixel 2.csv", "missing:Dev Pixel 3.csv"} << 1
        << QStringList{"@Dev Pixel 2.csv: not a regular file", "@Dev Pixel 3.csv: no such file"}
        << QStringList{};
}

void TestVoltraceCliFigures::figuresOfFiles() {
    QFETCH(QStringList, files);
    QFETCH(int, exit_code);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, rows);
    QStringList args{"figures"};
    double photocurrent = 0.02;
    for (const QString& file : files) {
        const QString kind = file.section(':', 0, 0);
        const QString at = path("out/") + file.section(':', 1);
        if (kind == QLatin1String("cell"))
            QVERIFY(writeBytes(at, cellFile(photocurrent += 0.001)));
        else if (kind == QLatin1String("bad"))
            QVERIFY(writeBytes(at, "V (V),I (A)\r\n0.0,-0.02\r\nabc,-0.019\r\n"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(at));
        args.append(at);
    }
    const CliRun r = run(args + QStringList{"--area", "0.5"});
    QCOMPARE(r.exit_code, exit_code);
    for (QString& e : errors)
        e.replace(QLatin1Char('@'), path("out/"));
    QCOMPARE(withoutPrefix(r.err), errors);
    if (rows.isEmpty()) {
        QCOMPARE(r.out, QStringList{});
        return;
    }
    QCOMPARE(r.out.size(), rows.size() + 1);
    QVERIFY2(r.out.first().startsWith(QStringLiteral("Pixel  Sweep")), qPrintable(r.out.first()));
    for (int i = 0; i < rows.size(); ++i)
        QVERIFY2(r.out.at(i + 1).startsWith(rows.at(i)), qPrintable(r.out.at(i + 1)));
    // The cells have figures: a Voc near the closed form's 0.74 V.
    QVERIFY2(r.out.at(1).contains(QStringLiteral(" 0.7")), qPrintable(r.out.at(1)));
}

// `figures --summary` numbers a taken name as the data files are numbered.
void TestVoltraceCliFigures::summaryNeverOverwrites() {
    QVERIFY(writeBytes(path("out/Dev Pixel 3.csv"), cellFile(0.02)));
    QVERIFY(writeBytes(path("out/s.csv"), "mine"));
    const QStringList args{"figures", path("out/Dev Pixel 3.csv"), "--summary", path("out/s.csv")};
    const CliRun first = run(args);
    QCOMPARE(first.exit_code, 0);
    QCOMPARE(first.out.last(), QStringLiteral("Summary saved to ") + path("out/s (2).csv"));
    const CliRun second = run(args);
    QCOMPARE(second.exit_code, 0);
    QCOMPARE(second.out.last(), QStringLiteral("Summary saved to ") + path("out/s (3).csv"));
    QCOMPARE(readAll(path("out/s.csv")), QByteArray("mine"));
    QCOMPARE(readAll(path("out/s (3).csv")), readAll(path("out/s (2).csv")));
    const QVector<QStringList> rows = csvRows(readAll(path("out/s (2).csv")));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).mid(0, 2), (QStringList{"3", "forward"}));
    QCOMPARE(rows.at(1).mid(13, 2), (QStringList{"", "100.0"}));
}

void TestVoltraceCliFigures::recoverWritesSummary_data() {
    QTest::addColumn<bool>("cells");
    QTest::newRow("cells") << true;
    QTest::newRow("resistors") << false;
}

// A run left in its journal is saved by recover with its summary, under the
// area and irradiance the run was measured with.
void TestVoltraceCliFigures::recoverWritesSummary() {
    QFETCH(bool, cells);
    SettingsRecord s = quickRecord("127.0.0.217", path("elsewhere"));
    s.pixel_list = {2, 5};
    s.area_cm2 = 0.0725;
    s.irradiance_mw_cm2 = 90.0;
    QString error;
    std::unique_ptr<RunJournal> journal =
        RunJournal::create(RunJournal::defaultFolder(), s, QDateTime::currentDateTimeUtc(), &error);
    QVERIFY2(journal, qPrintable(error));
    for (int pixel : s.pixel_list) {
        journal->beginPixel(pixel, false);
        for (int i = 0; i <= 80; ++i) {
            const double v = i * 0.01;
            const double current = cells ? cellCurrent(v, 0.01 * pixel) : v / 100.0;
            journal->append(
                Point{Reading::measured(v), Reading::measured(current), Reading::notMeasured()});
        }
        journal->endPixel();
    }
    journal->close();
    journal.reset();

    const CliRun recovered = run({"recover", "--save-dir", path("out")});
    QCOMPARE(recovered.exit_code, 0);
    QVERIFY2(recovered.err.isEmpty(), qPrintable(recovered.err.join('\n')));
    QCOMPARE(recovered.out.last(), QStringLiteral("Data saved to ") + path("out"));
    QStringList expected{"Dev Pixel 2.csv", "Dev Pixel 5.csv", "Settings/Dev Settings.csv"};
    if (cells)
        expected.append(QStringLiteral("Dev Summary.csv"));
    expected.sort();
    QCOMPARE(filesUnder(path("out")), expected);
    if (!cells)
        return;

    const CliRun again =
        run({"figures", path("out/Dev Pixel 2.csv"), path("out/Dev Pixel 5.csv"), "--area",
             "0.0725", "--irradiance", "90", "--summary", path("again.csv")});
    QCOMPARE(again.exit_code, 0);
    const QByteArray summary = readAll(path("out/Dev Summary.csv"));
    QCOMPARE(readAll(path("again.csv")), summary);
    const QVector<QStringList> rows = csvRows(summary);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(1).mid(13, 2), (QStringList{"0.0725", "90.0"}));
    QVERIFY2(!rows.at(2).at(9).isEmpty(), qPrintable(rows.at(2).join(','))); // PCE
}

QTEST_GUILESS_MAIN(TestVoltraceCliFigures)
#include "tst_VoltraceCliFigures.moc"
