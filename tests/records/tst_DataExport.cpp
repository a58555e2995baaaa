// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a result: the CSV dialect, number texts, the data files with their
// headings, the fifteen-row settings file, numbering of taken names, and the
// log entries of every way a save can end.

#include <cerrno>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include "MountNamespace.h"
#include "records/DataExport.h"
#include "records/FileFunctions.h"
#include "records/MeasurementRecords.h"
#include "records/SettingsRecord.h"
#include "TestFiles.h"

using testutil::filesUnder;
using testutil::readAll;
using voltrace::DataExport;
using voltrace::FileFunctions;
using voltrace::PixelRecord;
using voltrace::Point;
using voltrace::Reading;
using voltrace::ResultRecord;
using voltrace::SettingsRecord;

using Log = QVector<DataExport::LogEntry>;
using LogEntry = DataExport::LogEntry;
// Test data columns and QFETCH carry values through Qt's meta-type system, so a type used there
// must be declared to it. The macro has to stand at global scope, outside the anonymous namespace,
// and before the first addColumn that names the type.
Q_DECLARE_METATYPE(Log)
Q_DECLARE_METATYPE(voltrace::Reading)
Q_DECLARE_METATYPE(DataExport::Status)

namespace {

// Left out, the second current is "not measured", which prints as "0"; a measured zero prints as
// "0.0". Tests that compare file bytes depend on that difference.
Point point(Reading v, Reading i1, Reading i2 = Reading::notMeasured()) {
    return Point{v, i1, i2};
}

// Pixel 3 goes in before pixel 1 on purpose: saving follows the order of insertion, while a folder
// listing is sorted by name, so a test can tell the two apart. The flag decides whether the second
// current gets a column; the values handed in are the same either way.
ResultRecord twoPixels(bool secondary) {
    PixelRecord a(secondary);
    a.append(point(Reading::measured(0.0), Reading::measured(1.5e-07), Reading::measured(0.0)));
    a.append(
        point(Reading::measured(0.5), Reading::measured(0.00012), Reading::measured(-3.2e-09)));
    PixelRecord b(secondary);
    // A point with a voltage but no measured currents: its row reads "2.0,0", or "2.0,0,0" with a
    // second current.
    b.append(Point::defaultFor(2.0));
    ResultRecord r;
    // Swapping these two inserts would change which file the write fault tests hit, since they
    // count files in writing order.
    r.insert(3, a);
    r.insert(1, b);
    return r;
}

// Builds the settings rows in memory, through the column builder and the CSV formatter, so a test
// of single rows needs no folder and no file.
QString settingsText(const SettingsRecord& s) {
    return QString::fromLatin1(FileFunctions::csvText(DataExport::settingsColumns(s)));
}

} // namespace

// Qt Test runs the private slots in the order declared, with init and cleanup around each data
// row, so no row sees files left by another. A slot named with "_data" fills the table for the
// slot of the same name. The write fault in FileFunctions is not reset by init or cleanup; a test
// that sets it has to clear it itself.
class TestDataExport : public QObject {
    Q_OBJECT

private:
    // Owned by the test object: made in init, deleted in cleanup, null in between. It is a pointer
    // because a QTemporaryDir cannot be reassigned and each run needs a new folder.
    QTemporaryDir* tmp = nullptr;
    // The save folder lies one level below the temporary folder, so a test can also look beside it
    // for files that ended up outside.
    QString out() const { return tmp->filePath(QStringLiteral("out")); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void csvField_data();
    void csvField();
    void csvRows();
    void csvAppend();
    void csvFailures();
    void numberTexts_data();
    void numberTexts();
    void dataFiles_data();
    void dataFiles();
    void settingsFileAutomated();
    void settingsFileManual();
    void settingsRows_data();
    void settingsRows();
    void savingTwiceNumbersEverything();
    void numberingPerFile();
    void stoppedSaves_data();
    void stoppedSaves();
    void emptyPixelGivesHeadingOnly();
    void dataFileCannotBeWritten();
    void settingsFileCannotBeWritten();
    void labelAndDirectoryFromNow();
    void refusedTargets_data();
    void refusedTargets();
    void writeFaults_data();
    void writeFaults();
    void fullDisk();
    void linkAtTargetNotFollowed_data();
    void linkAtTargetNotFollowed();
    void takenBetweenCheckAndWrite_data();
    void takenBetweenCheckAndWrite();
};

// A run meant to show that number texts ignore the locale proves nothing if the German locale did
// not take effect. With the variable set, to whatever value, the decimal point must therefore be a
// comma; without it nothing is checked.
void TestDataExport::initTestCase() {
    if (qEnvironmentVariableIsSet("VOLTRACE_EXPECT_GERMAN"))
        QCOMPARE(QLocale().decimalPoint(), QChar(','));
}

// Runs before each test row. If a check in here fails, Qt Test does not run the test function
// itself.
void TestDataExport::init() {
    tmp = new QTemporaryDir;
    QVERIFY(tmp->isValid());
    // Set anew each time because the temporary path changes. Code in this process that looks the
    // variable up is led into the temporary folder instead of a real user folder.
    qputenv("LOCALAPPDATA", QFile::encodeName(tmp->path()));
    // saveData refuses a directory that does not exist, so the output folder must be there before
    // a test starts.
    QVERIFY(QDir().mkpath(out()));
}

// Deleting the QTemporaryDir removes the folder with its contents. This also runs after a failed
// test, so a failure leaves nothing for the next one.
void TestDataExport::cleanup() {
    delete tmp;
    tmp = nullptr;
}

// A field is quoted when it holds a comma, a double quote, a carriage return or a line feed, and a
// double quote inside it is doubled: say "hi" becomes "say ""hi""". Blanks at the ends, semicolons
// and single quotes bring no quoting.
void TestDataExport::csvField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "V (V)"
                           << "V (V)";
    QTest::newRow("number") << "-3.2e-09"
                            << "-3.2e-09";
    // Taken alone, an empty field stays empty. The pair of quotes for a row made of one empty
    // field is added when the row is put together, as csvRows shows.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks kept") << " a "
                                 << " a ";
    // This is the form of the pixel list in the settings file; its comma is what brings the
    // quotes.
    QTest::newRow("comma") << "[1, 2]"
                           << "\"[1, 2]\"";
    QTest::newRow("double quote") << "say \"hi\""
                                  << "\"say \"\"hi\"\"\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("single quote") << "it's"
                                  << "it's";
    QTest::newRow("semicolon") << "a;b"
                               << "a;b";
    QTest::newRow("brackets alone") << "[]"
                                    << "[]";
}

void TestDataExport::csvField() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QCOMPARE(FileFunctions::csvField(field), text);
}

// The writer takes columns, not rows: the first elements of the columns make the first row, the
// second elements the next. The saves here share one path, so each expected text also shows that
// the former content is gone.
void TestDataExport::csvRows() {
    const QString path = tmp->filePath(QStringLiteral("rows.csv"));
    // Two columns of three give three rows. The second row pairs "b,c" with 2 and quotes the
    // comma; the third pairs d with x"y and doubles the quote.
    QVERIFY(FileFunctions::saveToCsv({{"a", "b,c", "d"}, {"1", "2", "x\"y"}}, path));
    QCOMPARE(readAll(path), QByteArray("a,1\r\n\"b,c\",2\r\nd,\"x\"\"y\"\r\n"));
    // Headings are one-element columns: one row.
    QVERIFY(FileFunctions::saveToCsv({{"V (V)"}, {"I (A)"}}, path));
    QCOMPARE(readAll(path), QByteArray("V (V),I (A)\r\n"));
    // A row of a single empty field still shows a field.
    QVERIFY(FileFunctions::saveToCsv({{"", "z"}}, path));
    // Without the pair of quotes the first row would be a bare line end, which a CSV reader may
    // take for no row.
    QCOMPARE(readAll(path), QByteArray("\"\"\r\nz\r\n"));
    // No rows: an empty file.
    QVERIFY(FileFunctions::saveToCsv({{}, {}}, path));
    QCOMPARE(readAll(path), QByteArray());
}

// Shows that rows added later line up below a heading saved first. This works because each row,
// the last one included, ends in CR LF, so an append starts on a fresh line.
void TestDataExport::csvAppend() {
    const QString path = tmp->filePath(QStringLiteral("append.csv"));
    QVERIFY(FileFunctions::saveToCsv({{"h1"}, {"h2"}}, path));
    QVERIFY(FileFunctions::appendToCsv({{"1", "2"}, {"3", "4"}}, path));
    QVERIFY(FileFunctions::appendToCsv({{"5"}, {"6"}}, path));
    // The two appended columns {1, 2} and {3, 4} become the rows "1,3" and "2,4"; the second
    // append adds "5,6" below them.
    QCOMPARE(readAll(path), QByteArray("h1,h2\r\n1,3\r\n2,4\r\n5,6\r\n"));
    // Appending creates a missing file.
    const QString fresh = tmp->filePath(QStringLiteral("fresh.csv"));
    QVERIFY(FileFunctions::appendToCsv({{"x"}}, fresh));
    QCOMPARE(readAll(fresh), QByteArray("x\r\n"));
    // Saving empties the file first.
    QVERIFY(FileFunctions::saveToCsv({{"y"}}, path));
    QCOMPARE(readAll(path), QByteArray("y\r\n"));
}

// A failed write gives an outcome that tests false and carries a reason. Missing folders are not
// created on the way, neither by saving nor by appending.
void TestDataExport::csvFailures() {
    const FileFunctions::WriteOutcome missing =
        FileFunctions::saveToCsv({{"a"}}, tmp->filePath(QStringLiteral("no/such/file.csv")));
    QVERIFY(!missing);
    QVERIFY(!missing.error.isEmpty());
    QVERIFY(!FileFunctions::appendToCsv({{"a"}}, tmp->filePath(QStringLiteral("no/file.csv"))));
    QVERIFY(!FileFunctions::saveToCsv({{"a"}}, out())); // a folder, not a file

    const QString path = tmp->filePath(QStringLiteral("ragged.csv"));
    // The second column is one element short, so the last row would lack a field. The writer
    // refuses such columns, and the check below makes sure that no file is left behind by the
    // refusal.
    QVERIFY(!FileFunctions::saveToCsv({{"1", "2"}, {"3"}}, path));
    QVERIFY(!QFileInfo::exists(path));
}

// A measured value is written with the fewest digits that read back as the same double, and keeps
// ".0" when whole. Fixed notation covers 0.0001 up to just below 1e16; outside that the exponent
// form is used, with a sign and at least two exponent digits.
void TestDataExport::numberTexts_data() {
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole-number zero") << Reading::notMeasured() << "0";
    QTest::newRow("measured zero") << Reading::measured(0.0) << "0.0";
    // Zero and negative zero compare equal as doubles, so the sign can be seen in the text alone.
    QTest::newRow("measured negative zero") << Reading::measured(-0.0) << "-0.0";
    QTest::newRow("two volts") << Reading::measured(2.0) << "2.0";
    QTest::newRow("1.5e-07") << Reading::measured(1.5e-07) << "1.5e-07";
    QTest::newRow("0.00012") << Reading::measured(0.00012) << "0.00012";
    QTest::newRow("0.0001 fixed") << Reading::measured(0.0001) << "0.0001";
    QTest::newRow("1e-05") << Reading::measured(1e-05) << "1e-05";
    QTest::newRow("-3.2e-09") << Reading::measured(-3.2e-09) << "-3.2e-09";
    QTest::newRow("123.456") << Reading::measured(123.456) << "123.456";
    QTest::newRow("1e+16") << Reading::measured(1e16) << "1e+16";
    // Doubles of this size are 2 apart, so 9999999999999998 is the direct neighbour below 1e16 and
    // marks the last value in fixed notation.
    QTest::newRow("just below 1e16")
        << Reading::measured(9999999999999998.0) << "9999999999999998.0";
    // The sum is not the double nearest to 0.3; it takes 17 significant digits to tell it from its
    // neighbours, and the text must keep them.
    QTest::newRow("0.30000000000000004") << Reading::measured(0.1 + 0.2) << "0.30000000000000004";
}

void TestDataExport::numberTexts() {
    QFETCH(Reading, reading);
    QFETCH(QString, text);
    QCOMPARE(reading.text(), text);
}

// The expected bytes cover both kinds of zero: pixel 3 has measured zeros, "0.0", and pixel 1 has
// currents that were not measured, "0".
void TestDataExport::dataFiles_data() {
    QTest::addColumn<bool>("second_i");
    QTest::addColumn<QByteArray>("pixel3");
    QTest::addColumn<QByteArray>("pixel1");
    QTest::newRow("primary current only")
        << false << QByteArray("V (V),I (A)\r\n0.0,1.5e-07\r\n0.5,0.00012\r\n")
        << QByteArray("V (V),I (A)\r\n2.0,0\r\n");
    // With a second current the headings change too: "I (A)" becomes "I 1 (A)" and is followed by
    // "I 2 (A)".
    QTest::newRow("secondary current measured")
        << true
        << QByteArray("V (V),I 1 (A),I 2 (A)\r\n0.0,1.5e-07,0.0\r\n0.5,0.00012,-3.2e-09\r\n")
        << QByteArray("V (V),I 1 (A),I 2 (A)\r\n2.0,0,0\r\n");
}

// Saves both pixels to an empty folder and checks what the save reports against what is on disk.
// The flag goes into the records and into the run's settings alike, so the two agree.
void TestDataExport::dataFiles() {
    QFETCH(bool, second_i);
    QFETCH(QByteArray, pixel3);
    QFETCH(QByteArray, pixel1);
    SettingsRecord run = SettingsRecord::initial();
    run.second_i = second_i;
    const DataExport::Outcome o =
        DataExport::saveData(twoPixels(second_i), run, out(), QStringLiteral("Device 1"));
    QCOMPARE(o.status, DataExport::Status::Saved);
    // The second member of a log entry tells whether it is shown red; false marks a plain message.
    QCOMPARE(o.log, (Log{{QStringLiteral("Data saved to ") + out(), false}}));
    // The listing is sorted by name and holds paths relative to the folder, subfolders included.
    // Pixel 1 therefore comes before pixel 3 here, unlike in data_files below.
    QCOMPARE(filesUnder(out()), (QStringList{"Device 1 Pixel 1.csv", "Device 1 Pixel 3.csv",
                                             "Settings/Device 1 Settings.csv"}));
    QCOMPARE(readAll(out() + "/Device 1 Pixel 3.csv"), pixel3);
    QCOMPARE(readAll(out() + "/Device 1 Pixel 1.csv"), pixel1);
    // Written in the record's order: pixel 3 was measured first.
    QCOMPARE(o.data_files,
             (QStringList{out() + "/Device 1 Pixel 3.csv", out() + "/Device 1 Pixel 1.csv"}));
    QCOMPARE(o.settings_file, out() + "/Settings/Device 1 Settings.csv");
}

// Pins the initial settings byte by byte: fifteen rows in a fixed order. Voltages and times keep
// their decimal point, as in "0.0", while ranges and sampling rates are whole numbers.
void TestDataExport::settingsFileAutomated() {
    SettingsRecord run = SettingsRecord::initial();
    QVERIFY(DataExport::saveData(twoPixels(false), run, out(), "Device 1").status ==
            DataExport::Status::Saved);
    QCOMPARE(readAll(out() + "/Settings/Device 1 Settings.csv"),
             QByteArray("Voltage Source,SMU 1\r\n"
                        "Current Range,0\r\n"
                        "Sampling Rate,4096\r\n"
                        "Start Voltage (V),0.0\r\n"
                        "End Voltage (V),1.0\r\n"
                        "Voltage Increment (V),0.1\r\n"
                        "Settle Time (s),0.0\r\n"
                        "Hysteresis I-V,False\r\n"
                        "Second Voltage Source,False\r\n"
                        "Secondary Voltage (V),0.0\r\n"
                        "Secondary Current Range,0\r\n"
                        "Secondary Sampling Rate,4096\r\n"
                        "Measure Current,False\r\n"
                        "Pixel Switching,Automated\r\n"
                        "Pixels to Measure,\"[1, 2, 3, 4]\"\r\n"));
}

// Each of the fifteen rows gets a value other than its initial one, so a row that was filled from
// the wrong field, or left at its default, shows up in the comparison.
void TestDataExport::settingsFileManual() {
    SettingsRecord run = SettingsRecord::initial();
    // The number counts from zero while the file counts from one: 1 is written as "SMU 2".
    run.primary_smu_no = 1;
    run.i_range = 2;
    // The setting is an index, not a rate. The file shows 128 doubled that many times: index 0
    // gives 128, and the 8 used for the second source below gives 128 * 256 = 32768.
    run.osr = 0;
    run.start_v = -1.5;
    run.end_v = 2.0;
    run.inc_v = -0.05; // as set in the panel, sign and all
    run.settle_time = 0.25;
    run.hysteresis = 1;
    run.secondary_smu = true;
    run.second_v = 0.3;
    run.second_i_range = 5;
    run.second_osr = 8;
    run.second_i = true;
    // 1 is written as "Manual"; the initial setting is written as "Automated".
    run.switching = 1;
    run.pixel_list = {1, 2, 3};
    // The cell's conditions belong to the summary, never to this file.
    run.area_cm2 = 0.5;
    run.irradiance_mw_cm2 = 75.0;
    QVERIFY(DataExport::saveData(twoPixels(true), run, out(), "Device 1").status ==
            DataExport::Status::Saved);
    QCOMPARE(readAll(out() + "/Settings/Device 1 Settings.csv"),
             QByteArray("Voltage Source,SMU 2\r\n"
                        "Current Range,2\r\n"
                        "Sampling Rate,128\r\n"
                        "Start Voltage (V),-1.5\r\n"
                        "End Voltage (V),2.0\r\n"
                        "Voltage Increment (V),-0.05\r\n"
                        "Settle Time (s),0.25\r\n"
                        "Hysteresis I-V,True\r\n"
                        "Second Voltage Source,True\r\n"
                        "Secondary Voltage (V),0.3\r\n"
                        "Secondary Current Range,5\r\n"
                        "Secondary Sampling Rate,32768\r\n"
                        "Measure Current,True\r\n"
                        "Pixel Switching,Manual\r\n"
                        "Pixels to Measure,\"[1, 2, 3]\"\r\n"));
}

// Covers what the two whole-file tests leave out: lists of one, no and twelve pixels, further
// sampling indices, and a hysteresis of 2. Index 1 gives 128 * 2 = 256, index 4 gives 2048 and
// index 7 gives 16384.
void TestDataExport::settingsRows_data() {
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<int>("osr");
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<QString>("pixelRow");
    QTest::addColumn<QString>("rateRow");
    QTest::addColumn<QString>("hysteresisRow");
    QTest::newRow("one pixel unquoted") << QVector<int>{3} << 1 << 0 << "Pixels to Measure,[3]\r\n"
                                        << "Sampling Rate,256\r\n"
                                        << "Hysteresis I-V,False\r\n";
    // Hysteresis is a number, not a flag: 2 is written as "True" just like 1. An empty list is
    // written as a pair of brackets and, without a comma, needs no quotes.
    QTest::newRow("no pixels unquoted") << QVector<int>{} << 4 << 2 << "Pixels to Measure,[]\r\n"
                                        << "Sampling Rate,2048\r\n"
                                        << "Hysteresis I-V,True\r\n";
    QTest::newRow("twelve pixels quoted")
        << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << 7 << 1
        << "Pixels to Measure,\"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]\"\r\n"
        << "Sampling Rate,16384\r\n"
        << "Hysteresis I-V,True\r\n";
}

void TestDataExport::settingsRows() {
    QFETCH(QVector<int>, pixels);
    QFETCH(int, osr);
    QFETCH(int, hysteresis);
    QFETCH(QString, pixelRow);
    QFETCH(QString, rateRow);
    QFETCH(QString, hysteresisRow);
    SettingsRecord run = SettingsRecord::initial();
    run.pixel_list = pixels;
    run.osr = osr;
    run.hysteresis = hysteresis;
    const QString text = settingsText(run);
    // None of the fields holds a line end, so the count of CR LF pairs is the count of rows.
    QCOMPARE(text.count(QStringLiteral("\r\n")), 15);
    // The pixel list has to be the last row, hence the check at the end of the text.
    QVERIFY(text.endsWith(pixelRow));
    // The line end put in front ties the match to the start of a row. Without it "Sampling
    // Rate,256" could also be found inside a row "Secondary Sampling Rate,256".
    QVERIFY2(text.contains(QStringLiteral("\r\n") + rateRow), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\r\n") + hysteresisRow), qPrintable(text));
}

// A second save of the same result under the same label replaces nothing: the data files and the
// settings file each get " (2)" before the extension.
void TestDataExport::savingTwiceNumbersEverything() {
    const SettingsRecord run = SettingsRecord::initial();
    const ResultRecord result = twoPixels(false);
    QCOMPARE(DataExport::saveData(result, run, out(), "Device 1").status,
             DataExport::Status::Saved);
    const DataExport::Outcome second = DataExport::saveData(result, run, out(), "Device 1");
    QCOMPARE(second.status, DataExport::Status::Saved);
    // The numbered name sorts ahead of the plain one because a blank comes before a dot.
    QCOMPARE(filesUnder(out()),
             (QStringList{"Device 1 Pixel 1 (2).csv", "Device 1 Pixel 1.csv",
                          "Device 1 Pixel 3 (2).csv", "Device 1 Pixel 3.csv",
                          "Settings/Device 1 Settings (2).csv", "Settings/Device 1 Settings.csv"}));
    QCOMPARE(readAll(out() + "/Device 1 Pixel 3 (2).csv"),
             readAll(out() + "/Device 1 Pixel 3.csv"));
    QCOMPARE(second.settings_file, out() + "/Settings/Device 1 Settings (2).csv");
}

// The number is chosen for each file by itself. Only pixel 1's name is taken here, so it alone
// becomes "(2)", while pixel 2 and the settings file keep their plain names.
void TestDataExport::numberingPerFile() {
    QFile taken(out() + "/Device 1 Pixel 1.csv");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("keep me");
    // Closing writes out the buffered bytes; the comparison at the end reads them back from disk.
    taken.close();
    PixelRecord p(false);
    p.append(point(Reading::measured(1.0), Reading::measured(2.0)));
    ResultRecord result;
    result.insert(1, p);
    result.insert(2, p);
    QCOMPARE(DataExport::saveData(result, SettingsRecord::initial(), out(), "Device 1").status,
             DataExport::Status::Saved);
    QCOMPARE(filesUnder(out()),
             (QStringList{"Device 1 Pixel 1 (2).csv", "Device 1 Pixel 1.csv",
                          "Device 1 Pixel 2.csv", "Settings/Device 1 Settings.csv"}));
    QCOMPARE(readAll(out() + "/Device 1 Pixel 1.csv"), QByteArray("keep me"));
}

// The rows also fix the order of the checks: first whether there is data, then whether the fields
// are filled, then whether the directory and the label can be used. Status tells the first two
// from the last, which gives Stopped.
void TestDataExport::stoppedSaves_data() {
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("directory"); // "@" is the output folder
    QTest::addColumn<QString>("label");
    QTest::addColumn<DataExport::Status>("status");
    QTest::addColumn<Log>("log");

    auto red = [](const char* t) { return Log{{QString::fromUtf8(t), true}}; };
    const QString forbidden =
        QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");
    QTest::newRow("no data") << true << "@"
                             << "Device 1" << DataExport::Status::NoData << red("No data to save");
    // Both fields are empty as well, yet the missing data is the one thing reported.
    QTest::newRow("no data wins over empty fields")
        << true << ""
        << "" << DataExport::Status::NoData << red("No data to save");
    QTest::newRow("both fields empty") << false << ""
                                       << "" << DataExport::Status::FieldsMissing
                                       << red("No save directory or device label entered");
    QTest::newRow("no directory") << false << ""
                                  << "Device 1" << DataExport::Status::FieldsMissing
                                  << red("No save directory entered");
    QTest::newRow("no label") << false << "@"
                              << "" << DataExport::Status::FieldsMissing
                              << red("No device label entered");
    QTest::newRow("directory missing")
        << false << "@/gone"
        << "Device 1" << DataExport::Status::Stopped << red("Save directory does not exist");
    // The text is not trimmed: three blanks count as an entry, and the save stops later because
    // there is no such folder.
    QTest::newRow("blank directory passes the field check")
        << false << "   "
        << "Device 1" << DataExport::Status::Stopped << red("Save directory does not exist");
    QTest::newRow("asterisk in label")
        << false << "@"
        << "Dev*ce" << DataExport::Status::Stopped << Log{{forbidden, true}};
    QTest::newRow("slash in label stays a name")
        << false << "@"
        << "sub/dir" << DataExport::Status::Stopped << Log{{forbidden, true}};
    // Followed as a path, this label would put the files one level above the output folder. That
    // is why stoppedSaves searches the whole temporary folder.
    QTest::newRow("parent folder in label")
        << false << "@"
        << "../escape" << DataExport::Status::Stopped << Log{{forbidden, true}};
}

void TestDataExport::stoppedSaves() {
    QFETCH(bool, empty);
    QFETCH(QString, directory);
    QFETCH(QString, label);
    QFETCH(DataExport::Status, status);
    QFETCH(Log, log);
    // With these folders in place the label "sub/dir" would lead to a folder that exists, so the
    // save must stop because of the slash and not because a folder is missing.
    QVERIFY(QDir().mkpath(out() + "/sub/dir"));
    const DataExport::Outcome o =
        DataExport::saveData(empty ? ResultRecord() : twoPixels(false), SettingsRecord::initial(),
                             directory.replace(QLatin1Char('@'), out()), label);
    QCOMPARE(o.log, log);
    QCOMPARE(o.status, status);
    // The listing holds files, not folders, so the empty folders made for the test do not appear
    // in it.
    QCOMPARE(filesUnder(tmp->path()), QStringList{});
}

// A pixel without a single point still gets its file, holding the heading row and nothing else.
void TestDataExport::emptyPixelGivesHeadingOnly() {
    ResultRecord result;
    result.insert(2, PixelRecord(true));
    SettingsRecord run = SettingsRecord::initial();
    run.second_i = true;
    QCOMPARE(DataExport::saveData(result, run, out(), "D").status, DataExport::Status::Saved);
    QCOMPARE(readAll(out() + "/D Pixel 2.csv"), QByteArray("V (V),I 1 (A),I 2 (A)\r\n"));
}

void TestDataExport::dataFileCannotBeWritten() {
    // The disk fills up while pixel 1's file is written (pixel 3 came first
    // and was written in full): the designed entry, then the file and the
    // reason; pixel 3's file stays, nothing of pixel 1's is left under any
    // name, and no settings file is written.
    FileFunctions::setWriteFault(8, ENOSPC, 1);
    const DataExport::Outcome o =
        DataExport::saveData(twoPixels(false), SettingsRecord::initial(), out(), "Device 1");
    // A negative count switches the fault off. This comes before the checks because a failing
    // QCOMPARE returns from the function at once, and the fault would then stay on for the tests
    // that follow.
    FileFunctions::setWriteFault(-1, 0);
    const QString failed = out() + "/Device 1 Pixel 1.csv";
    QCOMPARE(o.status, DataExport::Status::Stopped);
    QCOMPARE(o.log, (Log{{"Error saving data.", true},
                         {failed + QStringLiteral(": ") + qt_error_string(ENOSPC), true}}));
    // Files finished before the failure are still reported, although the save as a whole counts as
    // stopped.
    QCOMPARE(o.data_files, QStringList{out() + "/Device 1 Pixel 3.csv"});
    QCOMPARE(o.failed_file, failed);
    QCOMPARE(o.failure, qt_error_string(ENOSPC));
    QVERIFY(!o.complete());
    QCOMPARE(filesUnder(out()), (QStringList{"Device 1 Pixel 3.csv"}));
    QCOMPARE(readAll(out() + "/Device 1 Pixel 3.csv"),
             QByteArray("V (V),I (A)\r\n0.0,1.5e-07\r\n0.5,0.00012\r\n"));
}

void TestDataExport::settingsFileCannotBeWritten() {
    // A file named "Settings" takes the place of the folder.
    QFile blocker(out() + "/Settings");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const DataExport::Outcome o =
        DataExport::saveData(twoPixels(false), SettingsRecord::initial(), out(), "Device 1");
    // Data files come first, so a settings file that fails does not take back the save: the status
    // stays Saved, and complete() is what tells the caller that something is missing.
    QCOMPARE(o.status, DataExport::Status::Saved);
    // The order matters: the red error, the red line with path and reason, then the plain message
    // that the data was saved.
    QCOMPARE(o.log, (Log{{"Error saving settings file.", true},
                         {out() + QStringLiteral("/Settings: ") + qt_error_string(ENOTDIR), true},
                         {QStringLiteral("Data saved to ") + out(), false}}));
    // "Settings" in this list is the empty blocking file itself, still in its place.
    QCOMPARE(filesUnder(out()),
             (QStringList{"Device 1 Pixel 1.csv", "Device 1 Pixel 3.csv", "Settings"}));
    QVERIFY(o.settings_file.isEmpty());
    QVERIFY(!o.complete());

    // A label the settings path check refuses: its message, then the error.
    QVERIFY(blocker.remove());
    Log log;
    // Called directly, because saveData would stop at such a label before it came to the settings
    // file.
    QVERIFY(!DataExport::saveMeasurementSettings(SettingsRecord::initial(), out(), "a|b", log));
    QCOMPARE(log, (Log{{"File name not valid, cannot contain \\ / : * ? \" < > |", true}}));
}

void TestDataExport::labelAndDirectoryFromNow() {
    // The directory text is logged exactly as entered, trailing slash and
    // all; the headings and the settings file describe the run.
    SettingsRecord run = SettingsRecord::initial();
    run.second_i = true;
    // The label and folder in the run's settings are out of date on purpose; the arguments must
    // win. The old folder exists, so a save that used it would succeed and be noticed only through
    // the file list and the log.
    run.device_name = QStringLiteral("Old label");
    run.save_directory = tmp->path();
    const QString entered = out() + QLatin1Char('/');
    const DataExport::Outcome o = DataExport::saveData(twoPixels(true), run, entered, "New label");
    QCOMPARE(o.log, (Log{{QStringLiteral("Data saved to ") + entered, false}}));
    QCOMPARE(filesUnder(out()), (QStringList{"New label Pixel 1.csv", "New label Pixel 3.csv",
                                             "Settings/New label Settings.csv"}));
    QVERIFY(readAll(out() + "/New label Pixel 1.csv").startsWith("V (V),I 1 (A),I 2 (A)\r\n"));
    QVERIFY(
        readAll(out() + "/Settings/New label Settings.csv").contains("Measure Current,True\r\n"));
}

void TestDataExport::refusedTargets_data() {
    QTest::addColumn<QString>("directory"); // "@" is the output folder
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("message");

    const QString not_valid = QStringLiteral("Save directory or file name not valid");
    // The path exists but is no folder, and the message is the same as for a missing one.
    QTest::newRow("folder is a regular file") << "@/plain.txt"
                                              << "Device 1"
                                              << "Save directory does not exist";
    // File names are limited to 255 bytes on the usual Linux file systems. 250 letters plus the 12
    // of " Pixel 3.csv" make 262.
    QTest::newRow("label too long for the file system")
        << "@" << QString(250, QLatin1Char('a')) << not_valid;
    // This letter takes two bytes in UTF-8: 125 of them are 250 bytes, and the ending brings the
    // name to 262 bytes although it has just 137 characters. A check that counted characters would
    // let it through.
    QTest::newRow("label too long in bytes, not in characters")
        << "@" << QString(125, QChar(0x00e9)) << not_valid;
    // Line ends are not in the list of forbidden characters that the other message names, so these
    // labels get the general message.
    QTest::newRow("line feed in label") << "@"
                                        << "Dev\nice" << not_valid;
    QTest::newRow("carriage return in label") << "@"
                                              << "Dev\rice" << not_valid;
}

void TestDataExport::refusedTargets() {
    // The check before a run and the save refuse the same targets with the
    // same message, and the save writes nothing.
    QFETCH(QString, directory);
    QFETCH(QString, label);
    QFETCH(QString, message);
    // Serves twice: it is the regular file that the first row gives as directory, and in the other
    // rows a bystander that must come through unchanged.
    QVERIFY(testutil::writeBytes(out() + "/plain.txt", "keep"));
    directory.replace(QLatin1Char('@'), out());
    // A value is the reason for a refusal, in the words that the save logs afterwards.
    QCOMPARE(DataExport::checkSaveTarget(directory, label), std::optional<QString>(message));
    const DataExport::Outcome o =
        DataExport::saveData(twoPixels(false), SettingsRecord::initial(), directory, label);
    QCOMPARE(o.log, (Log{{message, true}}));
    QCOMPARE(o.status, DataExport::Status::Stopped);
    QCOMPARE(filesUnder(out()), QStringList{"plain.txt"});
    QCOMPARE(readAll(out() + "/plain.txt"), QByteArray("keep"));
}

// Files are counted in writing order: pixel 3, pixel 1, then settings. "spared" therefore picks
// the file that fails, and "after" says how far into it the fault strikes.
void TestDataExport::writeFaults_data() {
    QTest::addColumn<int>("after");  // bytes a file may take before the fault
    QTest::addColumn<int>("spared"); // files written in full first
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("failed"); // the file named in the log

    QTest::newRow("nothing of the first file")
        << 0 << 0 << ENOSPC << QStringList{} << "Device 1 Pixel 3.csv";
    // Pixel 3's file has three rows of 13 bytes, 39 in all, so the fault at 20 bytes falls inside
    // the first data row.
    QTest::newRow("half of the first file")
        << 20 << 0 << EIO << QStringList{} << "Device 1 Pixel 3.csv";
    QTest::newRow("second data file")
        << 1 << 1 << EDQUOT << QStringList{"Device 1 Pixel 3.csv"} << "Device 1 Pixel 1.csv";
    // The first settings row takes 22 bytes, so the fault at 30 strikes in the second. Pixel 3's
    // 39 bytes would hit the same limit, but the two spared files are exempt from it.
    QTest::newRow("settings file")
        << 30 << 2 << ENOSPC << QStringList{"Device 1 Pixel 1.csv", "Device 1 Pixel 3.csv"}
        << "Settings/Device 1 Settings.csv";
}

// A fault in a data file ends the save with Stopped; one in the settings file leaves it Saved with
// an extra plain entry. Both must name the file and the system's reason in the log and must not
// count as complete.
void TestDataExport::writeFaults() {
    QFETCH(int, after);
    QFETCH(int, spared);
    QFETCH(int, error);
    QFETCH(QStringList, files);
    QFETCH(QString, failed);
    FileFunctions::setWriteFault(after, error, spared);
    const DataExport::Outcome o =
        DataExport::saveData(twoPixels(false), SettingsRecord::initial(), out(), "Device 1");
    // Cleared before the first check, since a failing check would leave the function with the
    // fault still set.
    FileFunctions::setWriteFault(-1, 0);
    const bool settings = failed.startsWith(QLatin1String("Settings/"));
    const LogEntry named{
        out() + QLatin1Char('/') + failed + QStringLiteral(": ") + qt_error_string(error), true};
    if (settings)
        QCOMPARE(o.log, (Log{{"Error saving settings file.", true},
                             named,
                             {QStringLiteral("Data saved to ") + out(), false}}));
    else
        QCOMPARE(o.log, (Log{{"Error saving data.", true}, named}));
    QCOMPARE(o.status, settings ? DataExport::Status::Saved : DataExport::Status::Stopped);
    QVERIFY(!o.complete());
    // No empty or partial file, and no temporary file, is left anywhere.
    QStringList expected = files;
    if (settings)
        expected.sort();
    QCOMPARE(filesUnder(out()), expected);
}

void TestDataExport::fullDisk() {
    // A real file system that fills up: a 64 KiB tmpfs mounted in a mount
    // namespace of a child process, so nothing is seen outside it. The save
    // of a result bigger than the disk runs there; the child reports back.
    const QString mountpoint = tmp->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountpoint));
    // A row takes at least 22 bytes, as in "0.0,1.2345678901e-07" with its line end, so 6000 rows
    // come to 132000 bytes or more, about twice what the disk holds.
    PixelRecord big(false);
    for (int i = 0; i < 6000; ++i)
        big.append(point(Reading::measured(i * 1e-3), Reading::measured(1.2345678901e-07)));
    PixelRecord small(false);
    small.append(point(Reading::measured(1.0), Reading::measured(2.0)));
    ResultRecord result;
    // The small pixel is inserted first and so written first; it fits, and must still be there
    // after the large one has failed.
    result.insert(1, small);
    result.insert(2, big);

    // The second function runs in a forked child, so nothing it changes in memory reaches this
    // process. It returns its findings as text, and the comparisons are made here.
    const std::optional<QByteArray> ran =
        testutil::inMountNamespace(testutil::smallDisk(mountpoint, "64k"), [&] {
            // The files have to be listed in the child as well: the small disk is mounted in its
            // namespace, and this process sees just the empty folder.
            const DataExport::Outcome o =
                DataExport::saveData(result, SettingsRecord::initial(), mountpoint, "Dev");
            QStringList lines;
            for (const LogEntry& e : o.log)
                lines.append((e.red ? QStringLiteral("red|") : QStringLiteral("plain|")) + e.text);
            lines.append(QStringLiteral("files|") + filesUnder(mountpoint).join(QLatin1Char(',')));
            return lines.join(QLatin1Char('\n')).toUtf8();
        });
    // No value comes back when the namespace or the mount was refused, and also when the child did
    // not end normally.
    if (!ran)
        QSKIP("no mount namespace for a small tmpfs here; the write faults cover a full disk");
    const QByteArray report = *ran;
    const QString expected = QStringLiteral("red|Error saving data.\nred|") + mountpoint +
                             QStringLiteral("/Dev Pixel 2.csv: ") + qt_error_string(ENOSPC) +
                             QStringLiteral("\nfiles|Dev Pixel 1.csv");
    QCOMPARE(QString::fromUtf8(report), expected);
}

void TestDataExport::linkAtTargetNotFollowed_data() {
    QTest::addColumn<bool>("dangling");
    QTest::newRow("link to a file elsewhere") << false;
    QTest::newRow("link that leads nowhere") << true;
}

void TestDataExport::linkAtTargetNotFollowed() {
    // A symbolic link at the data file's name takes the name: the data goes
    // to the next number, the link and what it points at stay untouched.
    QFETCH(bool, dangling);
    const QString elsewhere = tmp->filePath(QStringLiteral("elsewhere.txt"));
    // For a dangling link the target is simply not made. QFile::exists follows links and reports
    // such a name as absent, so a check built on it alone would take the name for free.
    if (!dangling)
        QVERIFY(testutil::writeBytes(elsewhere, "precious"));
    const QString link = out() + "/Device 1 Pixel 1.csv";
    QVERIFY(QFile::link(elsewhere, link));
    PixelRecord p(false);
    p.append(point(Reading::measured(1.0), Reading::measured(2.0)));
    ResultRecord result;
    result.insert(1, p);
    const DataExport::Outcome o =
        DataExport::saveData(result, SettingsRecord::initial(), out(), "Device 1");
    QCOMPARE(o.status, DataExport::Status::Saved);
    QCOMPARE(o.data_files, QStringList{out() + "/Device 1 Pixel 1 (2).csv"});
    QCOMPARE(readAll(out() + "/Device 1 Pixel 1 (2).csv"),
             QByteArray("V (V),I (A)\r\n1.0,2.0\r\n"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), elsewhere);
    // Had the save written through the dangling link, it would have created this file.
    if (dangling)
        QVERIFY(!QFileInfo::exists(elsewhere));
    else
        QCOMPARE(readAll(elsewhere), QByteArray("precious"));
}

// A name that ends in a slash stands for a folder, which blocks the name just as a file does.
void TestDataExport::takenBetweenCheckAndWrite_data() {
    QTest::addColumn<QStringList>("taken"); // made after the name was chosen
    QTest::addColumn<QString>("written");
    QTest::newRow("the name") << QStringList{"D Pixel 1.csv"} << "D Pixel 1 (2).csv";
    QTest::newRow("the name and its next number")
        << QStringList{"D Pixel 1.csv", "D Pixel 1 (2).csv"} << "D Pixel 1 (3).csv";
    QTest::newRow("a folder at the name") << QStringList{"D Pixel 1.csv/"} << "D Pixel 1 (2).csv";
}

void TestDataExport::takenBetweenCheckAndWrite() {
    // The writer is handed a name that was free when it was chosen; someone
    // else's file appeared there since. It is never replaced.
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    for (const QString& t : taken) {
        if (t.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(out() + QLatin1Char('/') + t));
        else
            QVERIFY(testutil::writeBytes(out() + QLatin1Char('/') + t, "someone else's"));
    }
    // The writer is called directly with the first name, after the loop has taken it. This plays
    // through the moment between choosing a name and writing, without a second process.
    const FileFunctions::SaveOutcome o =
        FileFunctions::saveNewCsv({{"V (V)", "1.0"}, {"I (A)", "2.0"}}, out() + "/D Pixel 1.csv");
    QVERIFY2(o.ok, qPrintable(o.error));
    // The outcome reports the name really used, which may differ from the one asked for.
    QCOMPARE(o.path, out() + QLatin1Char('/') + written);
    QCOMPARE(readAll(o.path), QByteArray("V (V),I (A)\r\n1.0,2.0\r\n"));
    for (const QString& t : taken)
        if (!t.endsWith(QLatin1Char('/')))
            QCOMPARE(readAll(out() + QLatin1Char('/') + t), QByteArray("someone else's"));
    // Keeps the names that do not end in a slash, because the listing holds files and no folders.
    // In the folder row nothing is left but the file written.
    QStringList expected = taken.filter(QRegularExpression(QStringLiteral("[^/]$")));
    expected.append(written);
    // The listing is sorted, and a numbered name belongs before the plain one, so appending at the
    // end is not enough.
    expected.sort();
    QCOMPARE(filesUnder(out()), expected);
}

// Runs the tests without a GUI, so no display is needed. The moc file included next is required
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDataExport)
#include "tst_DataExport.moc"
