// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a pixel's curve back from CSV: the data files as saved, other CSV
// files with voltage and current first, the unmeasured "0", the lines that
// cannot be taken, files that are not read at all, and the pixel number in
// a data file's name.

#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "records/DataExport.h"
#include "records/MeasurementRecords.h"
#include "records/PixelDataFile.h"
#include "records/SettingsRecord.h"
#include "TestFiles.h"
#include "Unprivileged.h"

using testutil::writeBytes;
using voltrace::DataExport;
using voltrace::PixelDataFile;
using voltrace::PixelRecord;
using voltrace::Point;
using voltrace::Reading;
using voltrace::ResultRecord;
using voltrace::SettingsRecord;

using Readings = QVector<Reading>;
// Makes the vector of readings known to QVariant, which is what QTest::addColumn and QFETCH use to
// carry a table cell from a _data function to its test.
Q_DECLARE_METATYPE(Readings)

namespace {

Reading m(double v) {
    return Reading::measured(v);
}
// What a current cell of plain "0" has to come back as. It is kept apart from m(0.0), a measured
// zero, which the files write as "0.0".
const Reading kUnmeasured = Reading::notMeasured();

} // namespace

// Qt Test finds the private slots through moc and runs a test once for each row that the slot of
// the same name with _data adds. parse and refused work on bytes in memory, savedFilesReadBack and
// notReadFiles go through real files in a temporary folder, and pixelOfName looks at a name alone.
// A failed QVERIFY or QCOMPARE returns from the slot, so later lines may rely on the checks before
// them.
class TestPixelDataFile : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void savedFilesReadBack_data();
    void savedFilesReadBack();
    void notReadFiles_data();
    void notReadFiles();
    void pixelOfName_data();
    void pixelOfName();
};

void TestPixelDataFile::parse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Readings>("voltages");
    QTest::addColumn<Readings>("currents");

    // The second current is "0" and comes back unmeasured; the third is "0.0" and comes back as a
    // measured zero. The voltage "0.0" is a measured value too.
    QTest::newRow("data file of two columns")
        << QByteArray("V (V),I (A)\r\n0.0,1.5e-07\r\n0.5,0\r\n1.0,0.0\r\n")
        << Readings{m(0.0), m(0.5), m(1.0)} << Readings{m(1.5e-07), kUnmeasured, m(0.0)};
    // The third column is accepted but not kept: 3e-06 is in neither expected list, and parse()
    // checks that the record has no secondary current.
    QTest::newRow("data file with the secondary current")
        << QByteArray("V (V),I 1 (A),I 2 (A)\r\n-0.1,-0.02,0\r\n0.1,0,3e-06\r\n")
        << Readings{m(-0.1), m(0.1)} << Readings{m(-0.02), kUnmeasured};
    // The comma inside the quoted heading must not split it, or the columns would shift by one. A
    // doubled quote stands for one quote, and the temperature column is ignored.
    QTest::newRow("other headings, quoted, line feeds only")
        << QByteArray("\"Voltage, V\",\"Current \"\"I\"\" (A)\",T (C)\n0.25,-0.0183,25\n")
        << Readings{m(0.25)} << Readings{m(-0.0183)};
    // The mark's three bytes belong to neither heading. Blanks around a number, a leading plus and
    // empty lines between the rows are all passed over.
    QTest::newRow("byte order mark and blanks")
        << QByteArray("\xef\xbb\xbfV,I\n 0.5 , 2E-3 \n\n0.6,+1e-3\n\n") << Readings{m(0.5), m(0.6)}
        << Readings{m(0.002), m(0.001)};
    // A current left empty was not measured either; "-0" and "0.0" were.
    QTest::newRow("empty current cell and signed zero")
        << QByteArray("V,I\n0.1,\n0.2,-0\n0.3, 0 \n") << Readings{m(0.1), m(0.2), m(0.3)}
        << Readings{kUnmeasured, m(-0.0), kUnmeasured};
    // A first row that reads as numbers is data, so both rows come back as points and none is lost
    // as a heading.
    QTest::newRow("no header row: the first row is a point")
        << QByteArray("0.0,-1e-3\n0.1,-0.9e-3\n") << Readings{m(0.0), m(0.1)}
        << Readings{m(-1e-3), m(-0.9e-3)};
    // Headings without a point are a valid, empty record, in contrast to an empty file, which
    // refused_data() expects to fail.
    QTest::newRow("headings alone") << QByteArray("V (V),I (A)\r\n") << Readings{} << Readings{};
    QTest::newRow("last row without a line end")
        << QByteArray("V (V),I (A)\r\n1.0,0.5") << Readings{m(1.0)} << Readings{m(0.5)};
}

void TestPixelDataFile::parse() {
    QFETCH(QByteArray, bytes);
    QFETCH(Readings, voltages);
    QFETCH(Readings, currents);
    const PixelDataFile::Outcome got = PixelDataFile::parse(bytes);
    QVERIFY2(got.ok, qPrintable(got.error));
    QVERIFY(got.error.isEmpty());
    QVERIFY(!got.record.hasSecondary());
    // The sizes are compared before the loop, so that an index taken from the expected list also
    // exists in the record.
    QCOMPARE(got.record.size(), voltages.size());
    for (int i = 0; i < voltages.size(); ++i) {
        QCOMPARE(got.record.voltage(i), voltages.at(i));
        QCOMPARE(got.record.primaryCurrent(i), currents.at(i));
        // -0.0 compares equal to 0.0, so the sign is checked by itself; otherwise the "-0" row
        // would pass with its sign lost.
        QCOMPARE(std::signbit(got.record.primaryCurrent(i).value),
                 std::signbit(currents.at(i).value));
    }
}

void TestPixelDataFile::refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty file") << QByteArray() << "the file is empty";
    QTest::newRow("blank lines only") << QByteArray("\r\n \r\n") << "the file is empty";
    QTest::newRow("voltage that is no number")
        << QByteArray("V (V),I (A)\r\n0.0,1e-3\r\nabc,2e-3\r\n")
        << "line 3: voltage \"abc\" is not a number";
    QTest::newRow("current with a decimal comma")
        << QByteArray("V,I\n0.1,\"0,5\"\n") << "line 2: current \"0,5\" is not a number";
    // "nan" does read as a number, so it gets a message of its own, without quotes, instead of the
    // one for text such as "abc".
    QTest::newRow("current not finite")
        << QByteArray("V,I\n0.1,nan\n") << "line 2: current nan is not a finite number";
    QTest::newRow("endless voltage")
        << QByteArray("V,I\n-inf,1e-3\n") << "line 2: voltage -inf is not a finite number";
    // A point needs its voltage: an empty cell is refused here, while an empty current cell passes
    // as not measured.
    QTest::newRow("empty voltage")
        << QByteArray("V,I\n,1e-3\n") << "line 2: voltage \"\" is not a number";
    QTest::newRow("one column of numbers")
        << QByteArray("V (V),I (A)\n0.1,1e-3\n0.2\n") << "line 3: fewer than two columns";
    QTest::newRow("semicolons, as a German spreadsheet writes")
        << QByteArray("V;I\n0,1;0,002\n") << "line 1: fewer than two columns";
    QTest::newRow("quote that does not end")
        << QByteArray("V,I\n\"0.1,1e-3\n") << "line 2: a quoted field does not end";
}

void TestPixelDataFile::refused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const PixelDataFile::Outcome got = PixelDataFile::parse(bytes);
    QVERIFY(!got.ok);
    QCOMPARE(got.error, error);
}

void TestPixelDataFile::savedFilesReadBack_data() {
    QTest::addColumn<bool>("second_i");
    QTest::newRow("two columns") << false;
    QTest::newRow("three columns") << true;
}

// What the data export writes comes back point for point: the voltage, the
// primary current and which currents were not measured.
void TestPixelDataFile::savedFilesReadBack() {
    QFETCH(bool, second_i);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PixelRecord written(second_i);
    // 0.30000000000000004 is a different double from 0.3 and needs all its 17 digits in the file
    // to come back as the same value.
    const double voltages[] = {0.0, 0.1, 0.30000000000000004, -0.7, 1e-05, 2.0};
    // Index 2 is a measured zero and index 5 is replaced by an unmeasured reading below, so both
    // kinds of zero pass through the file.
    const double currents[] = {-0.0183, -1.5e-07, 0.0, 0.00012, 3.3e-11, 0.0};
    for (int i = 0; i < 6; ++i)
        written.append(Point{m(voltages[i]), i == 5 ? kUnmeasured : m(currents[i]),
                             second_i ? m(1e-6 * i) : kUnmeasured});
    ResultRecord result;
    result.insert(7, written);
    SettingsRecord run = SettingsRecord::initial();
    // The settings carry the same flag as the record, so both agree on whether there is a
    // secondary current to save.
    run.second_i = second_i;
    const DataExport::Outcome saved = DataExport::saveData(result, run, dir.path(), "Dev");
    // The name is made of the label "Dev" and the pixel number 7. The check also ensures that the
    // list has a first entry for the read below.
    QCOMPARE(saved.data_files, QStringList{dir.filePath("Dev Pixel 7.csv")});

    const PixelDataFile::Outcome got = PixelDataFile::read(saved.data_files.first());
    QVERIFY2(got.ok, qPrintable(got.error));
    QCOMPARE(got.record.size(), written.size());
    for (int i = 0; i < written.size(); ++i) {
        QCOMPARE(got.record.voltage(i), written.voltage(i));
        QCOMPARE(got.record.primaryCurrent(i), written.primaryCurrent(i));
    }
}

void TestPixelDataFile::notReadFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("a folder") << "folder"
                              << "not a regular file";
    // Refused at once, never waited on.
    QTest::newRow("a named pipe nobody writes to") << "fifo"
                                                   << "not a regular file";
    QTest::newRow("an endless device") << "device"
                                       << "not a regular file";
    QTest::newRow("larger than any data file") << "large"
                                               << "larger than 64 MiB";
    QTest::newRow("not readable") << "unreadable"
                                  << "Permission denied";
}

// Makes the kind of file the row asks for and reads it as an unprivileged user. "missing" has no
// branch: the path simply stays unused.
void TestPixelDataFile::notReadFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("Dev Pixel 1.csv");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("large")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte above the limit is the smallest size that has to be refused.
        QVERIFY(f.resize(PixelDataFile::kMaxBytes + 1)); // sparse: no disk space taken
    } else if (kind == QLatin1String("unreadable")) {
        QVERIFY(writeBytes(path, "V,I\n0,1\n"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    // Root reads every file: the reader runs as a user that an unreadable
    // file shuts out, and who may look into the folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther));
    // The result comes back as bytes. A successful read gives "read", which contains none of the
    // expected errors and so fails the check below.
    const std::optional<QByteArray> outcome = testsupport::runUnprivileged([&path] {
        const PixelDataFile::Outcome got = PixelDataFile::read(path);
        return got.ok ? QByteArray("read") : got.error.toUtf8();
    });
    if (!outcome)
        QSKIP("cannot run as an unprivileged user here");
    QVERIFY2(outcome->contains(error.toUtf8()), outcome->constData());
}

void TestPixelDataFile::pixelOfName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixel"); // 0: none
    QTest::newRow("data file") << "Device 1 Pixel 3.csv" << 3;
    QTest::newRow("numbered data file") << "Device 1 Pixel 12 (2).csv" << 12;
    // The last "Pixel" followed by a number counts, so a label of that form does not hide the real
    // number: 4, not 9.
    QTest::newRow("label that names a pixel itself") << "Pixel 9 Pixel 4.csv" << 4;
    QTest::newRow("upper-case extension") << "Wafer Pixel 200.CSV" << 200;
    QTest::newRow("summary file") << "Device 1 Summary.csv" << 0;
    QTest::newRow("settings file") << "Device 1 Settings.csv" << 0;
    QTest::newRow("another name") << "cell_a.csv" << 0;
    QTest::newRow("no number") << "Device 1 Pixel .csv" << 0;
    QTest::newRow("word glued to Pixel") << "SubPixel 3.csv" << 0;
    // 12345678901 is beyond the int maximum of 2147483647; the name then has no pixel instead of a
    // wrapped number.
    QTest::newRow("number too long") << "Dev Pixel 12345678901.csv" << 0;
}

void TestPixelDataFile::pixelOfName() {
    QFETCH(QString, name);
    QFETCH(int, pixel);
    const std::optional<int> got = PixelDataFile::pixelOfName(name);
    QCOMPARE(got.value_or(0), pixel);
}

QTEST_GUILESS_MAIN(TestPixelDataFile)
#include "tst_PixelDataFile.moc"
