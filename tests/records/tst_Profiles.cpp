// SPDX-License-Identifier: GPL-3.0-or-later
// Settings profiles: the record's text forms, the INI file as written, the
// reading rules, malformed files, the values taken for missing keys, the
// profile folder, listing and deleting.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "records/FileFunctions.h"
#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"
#include "TestFiles.h"
#include "Unprivileged.h"

using testutil::readAll;
using testutil::writeBytes;
using voltrace::FileFunctions;
using voltrace::ProfileDocument;
using voltrace::ProfileSection;
using voltrace::SettingsRecord;

using RecordEdit = std::function<void(SettingsRecord&)>;
// Lets a table column hold a function that edits a record, so that a row can say what it changes
// in the initial record.
Q_DECLARE_METATYPE(RecordEdit)
Q_DECLARE_METATYPE(FileFunctions::ReadStatus)

namespace {

// The name handed to the profile functions; it becomes the last folder of the profile path, below
// "Corvane".
const QString kSoftware = QStringLiteral("Voltrace");

// A record whose every value differs from the initial one, so that applying
// a section shows which keys were taken.
SettingsRecord distinctRecord() {
    // A field added to the record needs a value here that differs from its initial one. With an
    // equal value, a test that starts from this record could not tell a key that was taken from
    // one that was skipped.
    SettingsRecord r;
    r.address = QStringLiteral("127.0.0.9");
    r.primary_smu_no = 1;
    r.i_range = 3;
    r.osr = 8;
    r.start_v = -2.5;
    r.end_v = 7.25;
    r.inc_v = 0.125;
    r.settle_time = 1.5;
    r.hysteresis = 1;
    r.secondary_smu = true;
    r.second_v = 0.75;
    r.second_i = true;
    r.second_i_range = 4;
    r.second_osr = 2;
    r.switching = 1;
    r.pixel_list = {7, 9};
    r.auto_save = 0;
    r.save_directory = QStringLiteral("/some/where");
    r.device_name = QStringLiteral("Sample X");
    r.area_cm2 = 0.25;
    r.irradiance_mw_cm2 = 42.5;
    return r;
}

// A section holding one key with the given text.
ProfileSection oneKey(const QString& key, const QString& text) {
    // The other keys of the section are missing on purpose, so applying the result also depends on
    // their fallbacks.
    ProfileSection s;
    s.set(key, text);
    return s;
}

// The full MEASUREMENT/DEVICE sections of the initial record, so that the
// keys without a fallback are present unless a test removes them.
ProfileSection sectionOf(const SettingsRecord& r, const QString& name) {
    // section() gives a pointer into doc, which ends with this function, so the section is copied
    // out. The name has to be one that toProfile() writes, since the pointer is not checked.
    const ProfileDocument doc = r.toProfile();
    return *doc.section(name);
}

// Copies the entries in their order and leaves out the one with the key. A key that does not occur
// gives an equal copy.
ProfileSection without(const ProfileSection& s, const QString& key) {
    ProfileSection out;
    for (const auto& e : s.entries)
        if (e.first != key)
            out.set(e.first, e.second);
    return out;
}

// Keeps the order and the number of entries. A key that does not occur is not added, so the caller
// has to name one that the section holds.
ProfileSection replaced(const ProfileSection& s, const QString& key, const QString& value) {
    ProfileSection out;
    for (const auto& e : s.entries)
        out.set(e.first, e.first == key ? value : e.second);
    return out;
}

// Searches a written profile instead of keeping a second list of keys. The first match is enough
// because no key occurs in two sections of a written profile. An unknown key gives an empty
// string.
QString sectionOfKey(const QString& key) {
    const ProfileDocument doc = SettingsRecord().toProfile();
    for (const auto& s : doc.sections)
        if (s.second.contains(key))
            return s.first;
    return QString();
}

} // namespace

// Tests of settings records and their profile files, each run in a temporary folder of its own.
// init() points LOCALAPPDATA at that folder, which is where FileFunctions looks for profiles, and
// cleanup() removes it again. Most tests take the same path: a SettingsRecord becomes a
// ProfileDocument, is written as INI text, read back and applied to another record, which is then
// compared. Others skip the file and hand a section straight to applySection(), so that the
// conversion of one text is seen alone. Tests that take permissions away or redirect standard
// error restore them before their checks.
class TestProfiles : public QObject {
    Q_OBJECT

private:
    // Made by init() and deleted by cleanup(), which Qt Test calls around every test and every
    // data row. No row therefore sees the profiles of another.
    QTemporaryDir* appdata = nullptr;
    // Spells out the path that FileFunctions has to arrive at by itself. It gives the name without
    // creating the folder, and it needs appdata, so it can be used between init() and cleanup().
    QString folder() const { return appdata->filePath(QStringLiteral("Corvane/Voltrace")); }

private slots:
    // Qt Test knows these three by name: initTestCase() runs once before the tests, init() and
    // cleanup() run around each of them.
    void initTestCase();
    void init();
    void cleanup();

    void freshProfileText();
    void valueTexts_data();
    void valueTexts();
    void roundTrip_data();
    void roundTrip();
    void readingRules_data();
    void readingRules();
    void malformed_data();
    void malformed();
    void notFoundAndUndecodable();
    void malformedNamesTheLine_data();
    void malformedNamesTheLine();
    void notARegularFile_data();
    void notARegularFile();
    void sizeLimit_data();
    void sizeLimit();
    void applyProblem_data();
    void applyProblem();
    void missingKeys_data();
    void missingKeys();
    void wholeNumberTexts_data();
    void wholeNumberTexts();
    void realTexts_data();
    void realTexts();
    void switchWords_data();
    void switchWords();
    void pixelListTexts_data();
    void pixelListTexts();
    void addressNeverTaken();
    void failureKeepsEarlierKeys();
    void missingSectionStopsTheLoad();
    void cellSection_data();
    void cellSection();
    void initialRecord();
    void fitToPanels_data();
    void fitToPanels();
    void profileFolderFromLocalAppData();
    void profileFolderWithoutLocalAppData();
    void writeCreatesFolderAndReplaces();
    void writeFailureGoesToStandardError();
    void failedWriteKeepsOldProfile_data();
    void failedWriteKeepsOldProfile();
    void configList();
    void configListWithoutFolder();
    void deleteOutcomes();
    void deleteRefused();
};

// A row changes one key of the initial profile. Either "refused" names the key that does not fit,
// or "check" holds a word that fitToPanels() below turns into a comparison.
void TestProfiles::fitToPanels_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refused"); // the key named, or empty when the panels take it
    QTest::addColumn<QString>("check");   // what the record holds afterwards
    // Applying a profile takes any number; the limits of the panels are a second step. So 20.0
    // gets into the record first and is refused by fitToPanels().
    QTest::newRow("voltage beyond 10.5 V") << "start_v"
                                           << "20.0"
                                           << "start_v"
                                           << "";
    QTest::newRow("negative end beyond -10.5 V") << "end_v"
                                                 << "-11"
                                                 << "end_v"
                                                 << "";
    // "nan" passes as a number when the profile is applied. It compares false with any limit, so a
    // range check has to be written such that it is refused and not let through.
    QTest::newRow("increment not finite") << "inc_v"
                                          << "nan"
                                          << "inc_v"
                                          << "";
    // Infinity also reads as a number, and is caught at this step instead of when the text is
    // converted.
    QTest::newRow("endless settle time") << "settle_time"
                                         << "inf"
                                         << "settle_time"
                                         << "";
    QTest::newRow("negative settle time") << "settle_time"
                                          << "-1"
                                          << "settle_time"
                                          << "";
    QTest::newRow("sampling rate index 9") << "osr"
                                           << "9"
                                           << "osr"
                                           << "";
    QTest::newRow("range index 6") << "i_range"
                                   << "6"
                                   << "i_range"
                                   << "";
    QTest::newRow("third voltage source") << "primary_smu_no"
                                          << "2"
                                          << "primary_smu_no"
                                          << "";
    QTest::newRow("third switching type") << "switching"
                                          << "2"
                                          << "switching"
                                          << "";
    // The initial record has switching 0, and with it pixel 13 is refused. The round trip with
    // switching 1 writes and reads a pixel 13, which shows that reading alone sets no such limit.
    QTest::newRow("board pixel 13") << "pixel_list"
                                    << "[1, 13]"
                                    << "pixel_list"
                                    << "";
    // Reading keeps the list as written, here 3, 1, 3. Fitting it sorts the pixels and drops the
    // second 3, which leaves 1, 3.
    QTest::newRow("board pixels sorted, once") << "pixel_list"
                                               << "[3, 1, 3]"
                                               << ""
                                               << "pixels 1,3";
    // The row ends in 1 whatever non-zero number the file holds, so later code can compare with 1.
    QTest::newRow("hysteresis 7 is on") << "hysteresis"
                                        << "7"
                                        << ""
                                        << "hysteresis 1";
    // The initial record does not measure the secondary current. The range index 3 from the file
    // is then replaced by 1, and the sampling index is set to 5 along with it.
    QTest::newRow("unmeasured secondary shows 200 mA, 4096") << "second_i_range"
                                                             << "3"
                                                             << ""
                                                             << "secondary 1 5";
    // The limit itself belongs to the range: -10.5 is kept, while -11 in the row above is refused.
    QTest::newRow("limits themselves") << "start_v"
                                       << "-10.5"
                                       << ""
                                       << "start -10.5";
    // A number this long overflows to infinity when it is read. It has to be refused as too large
    // and must not end up as 0.0, which would fit.
    QTest::newRow("end of 1 and 309 zeros is beyond 10.5 V")
        << "end_v"
        << "1" + QString(309, QLatin1Char('0')) << "end_v"
        << "";
    // The list conversion takes -1 as written, so the refusal has to come from here.
    QTest::newRow("negative board pixel") << "pixel_list"
                                          << "[-1, 2]"
                                          << "pixel_list"
                                          << "";
}

// Changes the profile in memory, without a file, and runs the two steps in order: applyProfile()
// converts the texts, fitToPanels() then checks and adjusts the values.
void TestProfiles::fitToPanels() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, refused);
    QFETCH(QString, check);
    ProfileDocument doc = SettingsRecord::initial().toProfile();
    // The key is looked for in all sections, which saves the table a section column. A key that
    // matches nowhere would leave the profile as it was.
    for (auto& section : doc.sections)
        for (auto& entry : section.second.entries)
            if (entry.first == key)
                entry.second = text;
    SettingsRecord record = SettingsRecord::initial();
    // The conversion has to succeed, or a refusal further down would not be due to the limits.
    QVERIFY(record.applyProfile(doc));
    // A copy taken after applying and before fitting, to show that a refusal leaves the record
    // exactly as it was, with the value that did not fit still in it.
    const SettingsRecord before = record;
    const std::optional<QString> outcome = record.fitToPanels();
    // No value means that the record fits. It is turned into an empty string here to match the
    // table's empty cell.
    QCOMPARE(outcome.value_or(QString()), refused);
    if (!refused.isEmpty()) {
        // Compared as text: a record holding NaN never equals itself.
        QCOMPARE(FileFunctions::profileText(record.toProfile(), "\n"),
                 FileFunctions::profileText(before.toProfile(), "\n"));
        // The words in "check" describe a record that was adjusted, so they do not apply to a
        // refused one.
        return;
    }
    if (check == QLatin1String("pixels 1,3"))
        QCOMPARE(record.pixel_list, (QVector<int>{1, 3}));
    else if (check == QLatin1String("hysteresis 1"))
        QCOMPARE(record.hysteresis, 1);
    else if (check == QLatin1String("secondary 1 5"))
        QVERIFY(record.second_i_range == 1 && record.second_osr == 5);
    else if (check == QLatin1String("start -10.5"))
        QCOMPARE(record.start_v, -10.5);
}

// The variable is set for a run under a German locale. Without it there is nothing to check and
// the tests run under whatever locale is present.
void TestProfiles::initTestCase() {
    if (qEnvironmentVariableIsSet("VOLTRACE_EXPECT_GERMAN")) {
        // The German run must really run under a locale that writes a half
        // as "0,5", or it proves nothing.
        QCOMPARE(QLocale().decimalPoint(), QChar(','));
        char buf[16];
        // "0,5" and its end need four bytes. The C functions for numbers follow this setting, and
        // a profile written or read through them would otherwise get a comma for the point.
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        QCOMPARE(QByteArray(buf), QByteArray("0,5"));
    }
}

// Runs before each data row as well, so a test that unsets or changes LOCALAPPDATA does not affect
// the next one.
void TestProfiles::init() {
    appdata = new QTemporaryDir;
    QVERIFY(appdata->isValid());
    // Has to be set before the first call of a profile function, which would otherwise work in the
    // user's own profile folder. The profile folder itself is not made here; some tests rely on
    // its absence.
    qputenv("LOCALAPPDATA", QFile::encodeName(appdata->path()));
}

// Deleting the object removes the folder with all its contents. That needs write permission on the
// folders inside, which is why tests that take it away give it back first.
void TestProfiles::cleanup() {
    delete appdata;
    appdata = nullptr;
}

// Compares the whole file byte for byte, so a change in the order of sections or keys, in blanks
// or in line ends fails here even if the reader would accept it.
void TestProfiles::freshProfileText() {
    SettingsRecord r = SettingsRecord::initial();
    // The folder does not exist yet; writing has to create it.
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Last Used"), r.toProfile());
    // Reals keep a decimal point ("0.0", "100.0"). The SECONDARY switches are words, True and
    // False, while hysteresis and auto_save are the numbers 0 and 1. The empty address still has
    // the blank after its equals sign, and an empty line follows every section, including the
    // last.
    const QByteArray expected = QByteArray("[SYSTEM]\n"
                                           "address = \n"
                                           "primary_smu_no = 0\n"
                                           "i_range = 0\n"
                                           "osr = 5\n"
                                           "\n"
                                           "[MEASUREMENT]\n"
                                           "start_v = 0.0\n"
                                           "end_v = 1.0\n"
                                           "inc_v = 0.1\n"
                                           "settle_time = 0.0\n"
                                           "hysteresis = 0\n"
                                           "\n"
                                           "[SECONDARY]\n"
                                           "secondary_smu = False\n"
                                           "second_v = 0.0\n"
                                           "second_i = False\n"
                                           "second_i_range = 0\n"
                                           "second_osr = 5\n"
                                           "\n"
                                           "[DEVICE]\n"
                                           "switching = 0\n"
                                           "pixel_list = [1, 2, 3, 4]\n"
                                           "\n"
                                           "[SAVING]\n"
                                           "auto_save = 1\n"
                                           "save_directory = ") +
                                QDir::homePath().toUtf8() +
                                QByteArray("\n"
                                           "device_name = Device 1\n"
                                           "\n"
                                           "[CELL]\n"
                                           "area_cm2 = 0.0\n"
                                           "irradiance_mw_cm2 = 100.0\n"
                                           "\n");
    QCOMPARE(readAll(folder() + QStringLiteral("/Last Used.ini")), expected);
}

// A row sets one value and names the text expected for it in the file. What the reader makes of
// such texts is tested separately.
void TestProfiles::valueTexts_data() {
    QTest::addColumn<RecordEdit>("edit");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    // The parameter type turns the lambda into a RecordEdit before it is streamed. The type
    // streamed into a row has to be the column's own, and a bare lambda is not.
    auto row = [](const char* name, RecordEdit e, const char* key, const char* text) {
        QTest::newRow(name) << e << QString::fromLatin1(key) << QString::fromUtf8(text);
    };
    // A whole real is written with one decimal, so it can be told from a whole number such as
    // "hysteresis = 0".
    row(
        "real zero", [](SettingsRecord& r) { r.start_v = 0.0; }, "start_v", "0.0");
    row(
        "real one", [](SettingsRecord& r) { r.end_v = 1.0; }, "end_v", "1.0");
    row(
        "real tenth", [](SettingsRecord& r) { r.inc_v = 0.1; }, "inc_v", "0.1");
    row(
        "real negative", [](SettingsRecord& r) { r.start_v = -10.5; }, "start_v", "-10.5");
    row(
        "real hundred", [](SettingsRecord& r) { r.settle_time = 100.0; }, "settle_time", "100.0");
    // Small values stay in fixed notation, as 0.005 and not as 5e-03.
    row(
        "real small", [](SettingsRecord& r) { r.inc_v = 0.005; }, "inc_v", "0.005");
    row(
        "real two decimals", [](SettingsRecord& r) { r.second_v = -0.35; }, "second_v", "-0.35");
    row(
        "boolean true", [](SettingsRecord& r) { r.secondary_smu = true; }, "secondary_smu", "True");
    row(
        "boolean false", [](SettingsRecord& r) { r.second_i = false; }, "second_i", "False");
    // Writing does not check ranges: the index -1 goes into the file as it is.
    row(
        "whole negative", [](SettingsRecord& r) { r.i_range = -1; }, "i_range", "-1");
    row(
        "list of four",
        [](SettingsRecord& r) {
            r.pixel_list = {1, 2, 3, 4};
        },
        "pixel_list", "[1, 2, 3, 4]");
    // An empty list is still a pair of brackets. Without them the text would be refused when read,
    // as pixelListTexts_data() shows.
    row(
        "empty list", [](SettingsRecord& r) { r.pixel_list = {}; }, "pixel_list", "[]");
    row(
        "single pixel", [](SettingsRecord& r) { r.pixel_list = {3}; }, "pixel_list", "[3]");
    row(
        "twelve pixels",
        [](SettingsRecord& r) {
            r.pixel_list = {10, 11, 12};
        },
        "pixel_list", "[10, 11, 12]");
    // The percent sign is written as it is. INI dialects that expand %(name)s would want it
    // doubled; this format does not.
    row(
        "text with percent", [](SettingsRecord& r) { r.device_name = "100% done"; }, "device_name",
        "100% done");
    row(
        "hysteresis on", [](SettingsRecord& r) { r.hysteresis = 1; }, "hysteresis", "1");
    row(
        "auto save off", [](SettingsRecord& r) { r.auto_save = 0; }, "auto_save", "0");
    // The shortest text that stands for the value is expected: 0.16, without digits from its
    // binary form.
    row(
        "cell area", [](SettingsRecord& r) { r.area_cm2 = 0.16; }, "area_cm2", "0.16");
    row(
        "whole irradiance", [](SettingsRecord& r) { r.irradiance_mw_cm2 = 100.0; },
        "irradiance_mw_cm2", "100.0");
}

// Writes the edited record and looks for the key's complete line.
void TestProfiles::valueTexts() {
    QFETCH(RecordEdit, edit);
    QFETCH(QString, key);
    QFETCH(QString, text);
    SettingsRecord r = SettingsRecord::initial();
    edit(r);
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("p"), r.toProfile());
    // Split into lines because contains() on a list compares whole entries. A search in the text
    // would also find "inc_v = 0.1" within "inc_v = 0.125".
    const QStringList lines =
        QString::fromUtf8(readAll(folder() + QStringLiteral("/p.ini"))).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(key + QStringLiteral(" = ") + text),
             qPrintable(lines.join(QLatin1Char('|'))));
}

// Values that could be mistaken for INI syntax, and those that lose something when converted to
// text. A row also names one line of the file, so that an error in writing which reading happens
// to undo is still seen.
void TestProfiles::roundTrip_data() {
    QTest::addColumn<RecordEdit>("edit");
    QTest::addColumn<QString>("line");

    auto row = [](const char* name, RecordEdit e, const char* line) {
        QTest::newRow(name) << e << QString::fromUtf8(line);
    };
    // The text looks like a reference to another key and has to come back as plain characters.
    row(
        "percent sign in label", [](SettingsRecord& r) { r.device_name = "50% %(x)s"; },
        "device_name = 50% %(x)s");
    // The line has three equals signs. The first one ends the key, and the rest, "a = b=c", is the
    // value.
    row(
        "equals sign in label", [](SettingsRecord& r) { r.device_name = "a = b=c"; },
        "device_name = a = b=c");
    // The doubled backslash is C++ spelling for a single one. It starts no escape in the file, and
    // the colons after the equals sign separate nothing.
    row(
        "colon in directory", [](SettingsRecord& r) { r.save_directory = "D:\\Data:x"; },
        "save_directory = D:\\Data:x");
    row(
        "colon and equals in label", [](SettingsRecord& r) { r.device_name = "x:=y"; },
        "device_name = x:=y");
    // The comment signs stand inside the value. They mark a comment at the start of a line, not
    // after a key, so nothing is cut off.
    row(
        "hash and semicolon in label", [](SettingsRecord& r) { r.device_name = "#1; ;2"; },
        "device_name = #1; ;2");
    // The value names a real section, but the line starts with a key and so must not open DEVICE a
    // second time.
    row(
        "brackets in label", [](SettingsRecord& r) { r.device_name = "[DEVICE]"; },
        "device_name = [DEVICE]");
    // The file is UTF-8, so the sign takes two bytes there. The row fails if writer and reader do
    // not agree on the encoding.
    row(
        "non-ASCII label", [](SettingsRecord& r) { r.device_name = "Probe µ 1"; },
        "device_name = Probe µ 1");
    // Shows how the address is written. What is read back for it is not compared, as the test sets
    // the address itself afterwards.
    row(
        "empty address", [](SettingsRecord& r) { r.address.clear(); }, "address = ");
    row(
        "empty label", [](SettingsRecord& r) { r.device_name.clear(); }, "device_name = ");
    row(
        "empty pixel list", [](SettingsRecord& r) { r.pixel_list.clear(); }, "pixel_list = []");
    row(
        "single pixel", [](SettingsRecord& r) { r.pixel_list = {12}; }, "pixel_list = [12]");
    // Thirteen pixels with switching 1. Applying keeps the list as it is; the limit on pixel
    // numbers belongs to fitToPanels().
    row(
        "manual pixels",
        [](SettingsRecord& r) {
            r.switching = 1;
            r.pixel_list = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        },
        "pixel_list = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]");
    row(
        "every value changed", [](SettingsRecord& r) { r = distinctRecord(); }, "inc_v = 0.125");
    // Both figures lie below 1, so a loss of decimals or of the leading zero would show.
    row(
        "cell area and dim light",
        [](SettingsRecord& r) {
            r.area_cm2 = 0.0725;
            r.irradiance_mw_cm2 = 0.5;
        },
        "irradiance_mw_cm2 = 0.5");
    row(
        "no cell area", [](SettingsRecord& r) { r.area_cm2 = 0.0; }, "area_cm2 = 0.0");
    // 0.30000000000000004 and 0.3 are neighbouring but different doubles. Written with fewer than
    // 17 digits, the first would come back as the second and the records would differ.
    row(
        "awkward reals",
        [](SettingsRecord& r) {
            r.start_v = 0.30000000000000004;
            r.end_v = -0.1;
            r.settle_time = 99.999;
        },
        "start_v = 0.30000000000000004");
}

// Record to file to record: first the written line is checked, then the file is read and applied
// to a record that holds other values.
void TestProfiles::roundTrip() {
    QFETCH(RecordEdit, edit);
    QFETCH(QString, line);
    SettingsRecord written = SettingsRecord::initial();
    edit(written);
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Round Trip"), written.toProfile());

    const QStringList lines =
        QString::fromUtf8(readAll(folder() + QStringLiteral("/Round Trip.ini")))
            .split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('|'))));

    // Uses the same name as the write. Both add the folder and the ".ini" themselves.
    const FileFunctions::ReadOutcome read =
        FileFunctions::readConfigFile(kSoftware, QStringLiteral("Round Trip"));
    QCOMPARE(read.status, FileFunctions::ReadStatus::Read);
    // Starting from a record with other values shows a key that the reader skips, since its old
    // value would remain. From the initial record such a gap would go unnoticed for most rows.
    SettingsRecord applied = distinctRecord();
    QVERIFY(applied.applyProfile(read.document));
    applied.address = written.address; // never taken from a profile
    // The text comparison comes first because on failure it shows the differing values, while the
    // comparison of the records below it can report no more than that they differ.
    QCOMPARE(FileFunctions::profileText(applied.toProfile(), "\n"),
             FileFunctions::profileText(written.toProfile(), "\n"));
    QVERIFY(applied == written);
}

// A row is a small file and the value expected for one key. These forms need not come from the
// program's own writer; a profile edited by hand may contain them.
void TestProfiles::readingRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Blanks are dropped at both ends of the key and of the value. The one inside "spaced out"
    // stays.
    QTest::newRow("blanks around key and value")
        << QByteArray("[SAVING]\n   device_name    =    spaced out   \n") << "SAVING"
        << "device_name"
        << "spaced out";
    // A colon separates as well as an equals sign. As it comes first here, the later equals sign
    // belongs to the value.
    QTest::newRow("colon separator") << QByteArray("[SAVING]\ndevice_name: Dev = 2\n") << "SAVING"
                                     << "device_name"
                                     << "Dev = 2";
    // Whichever separator comes first ends the key. This row and the next are mirror images, so a
    // reader that prefers one of the signs fails one of them.
    QTest::newRow("first separator wins, equals")
        << QByteArray("[SAVING]\ndevice_name = a:b\n") << "SAVING"
        << "device_name"
        << "a:b";
    QTest::newRow("first separator wins, colon")
        << QByteArray("[SAVING]\ndevice_name : a=b\n") << "SAVING"
        << "device_name"
        << "a=b";
    // Keys are stored in lower case, so OSR is found as osr. Section names are not treated this
    // way; see the lower-case [cell] in cellSection_data().
    QTest::newRow("key in upper case") << QByteArray("[SYSTEM]\nOSR = 3\n") << "SYSTEM"
                                       << "osr"
                                       << "3";
    // Both comment signs count, and blanks before the sign do not turn the line into a key.
    QTest::newRow("comments and empty lines skipped")
        << QByteArray("# comment\n; another\n\n[SYSTEM]\n  # indented comment\nosr = 2\n\n")
        << "SYSTEM"
        << "osr"
        << "2";
    // If the carriage return were left on the line, the value would be "7\r" and would not compare
    // equal.
    QTest::newRow("windows line ends") << QByteArray("[SYSTEM]\r\nosr = 7\r\n\r\n") << "SYSTEM"
                                       << "osr"
                                       << "7";
    // A key without text is present with an empty value, which is not the same as a missing key: a
    // missing one may get a fallback, an empty number is refused.
    QTest::newRow("empty value") << QByteArray("[SYSTEM]\naddress =\n") << "SYSTEM"
                                 << "address"
                                 << "";
    // The osr in the unknown section must not leak into SYSTEM, where the value is 4, and the
    // unknown key foo does not stop the reading.
    QTest::newRow("unknown section and key kept apart")
        << QByteArray("[EXTRA]\nosr = 1\n[SYSTEM]\nfoo = bar\nosr = 4\n") << "SYSTEM"
        << "osr"
        << "4";
    // A key has to be unique within its section. Across sections it may repeat, and each section
    // keeps its own value.
    QTest::newRow("same key in two sections")
        << QByteArray("[SYSTEM]\ni_range = 1\n[SECONDARY]\ni_range = 2\n") << "SECONDARY"
        << "i_range"
        << "2";
}

// Writes the bytes as they are, without the profile writer, and checks what the reader stores. No
// record is involved.
void TestProfiles::readingRules() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QVERIFY(writeBytes(folder() + QStringLiteral("/r.ini"), file));
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "r");
    QCOMPARE(read.status, FileFunctions::ReadStatus::Read);
    // The pointer leads into read.document, so the outcome has to stay alive as long as it is
    // used.
    const ProfileSection* s = read.document.section(section);
    QVERIFY(s);
    // Checked apart from the value, because the empty-value row could not otherwise tell an empty
    // key from one that is absent.
    QVERIFY(s->contains(key));
    QCOMPARE(s->value(key), value);
}

// One fault makes the whole file malformed, even when other lines are correct, so that no
// half-read profile is handed on.
void TestProfiles::malformed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("key before any section") << QByteArray("osr = 5\n[SYSTEM]\ni_range = 0\n");
    QTest::newRow("line that is neither") << QByteArray("[SYSTEM]\nosr 5\n");
    // The two SYSTEM sections hold different keys and could be merged. They are refused all the
    // same, with another section between them.
    QTest::newRow("duplicate section")
        << QByteArray("[SYSTEM]\nosr = 5\n\n[DEVICE]\nswitching = 0\n\n[SYSTEM]\ni_range = 1\n");
    QTest::newRow("duplicate key") << QByteArray("[SYSTEM]\nosr = 5\nosr = 6\n");
    // Keys are compared in lower case, which makes osr and OSR the same key twice.
    QTest::newRow("duplicate key in other case") << QByteArray("[SYSTEM]\nosr = 5\nOSR = 6\n");
    // There is a separator but nothing in front of it once the blanks are dropped.
    QTest::newRow("empty key") << QByteArray("[SYSTEM]\n = 5\n");
    QTest::newRow("empty brackets") << QByteArray("[]\nosr = 5\n");
    QTest::newRow("arbitrary text") << QByteArray("Lorem ipsum dolor sit amet\nconsectetur\n");
    // Without the closing bracket the line is not a section, and without a separator it is not a
    // key either.
    QTest::newRow("unclosed section") << QByteArray("[SYSTEM\nosr = 5\n");
}

// Any error text will do here; the exact wording is checked for some of these faults in
// malformedNamesTheLine().
void TestProfiles::malformed() {
    QFETCH(QByteArray, file);
    QVERIFY(writeBytes(folder() + QStringLiteral("/bad.ini"), file));
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "bad");
    QCOMPARE(read.status, FileFunctions::ReadStatus::Malformed);
    QVERIFY(!read.error.isEmpty());
}

void TestProfiles::notFoundAndUndecodable() {
    // Nothing has been written yet, so the profile folder is missing as well. That counts as "not
    // found" and not as a failure.
    QCOMPARE(FileFunctions::readConfigFile(kSoftware, "absent").status,
             FileFunctions::ReadStatus::NotFound);
    // Bytes that are no text in the system encoding (UTF-8 here).
    QVERIFY(writeBytes(folder() + QStringLiteral("/binary.ini"),
                       QByteArray("[SYSTEM]\naddress = \xff\xfe\n")));
    // The bytes ff and fe do not occur in valid UTF-8. The file is refused as a whole; replacement
    // characters would quietly change the value.
    QCOMPARE(FileFunctions::readConfigFile(kSoftware, "binary").status,
             FileFunctions::ReadStatus::Malformed);
    // A folder in place of the file exists but cannot be read as a profile.
    QVERIFY(QDir().mkpath(folder() + QStringLiteral("/folder.ini")));
    // The name exists, so "not found" would be misleading. A folder gets the status for things
    // that are not regular files.
    QCOMPARE(FileFunctions::readConfigFile(kSoftware, "folder").status,
             FileFunctions::ReadStatus::NotAFile);
}

// Lines are counted from 1 as an editor shows them, with comments and empty lines included.
void TestProfiles::malformedNamesTheLine_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("key before any section")
        << QByteArray("; note\n\nosr = 5\n[SYSTEM]\n") << "line 3: key before the first section";
    QTest::newRow("line that is neither")
        << QByteArray("[SYSTEM]\nosr = 5\n\nosr 5\n") << "line 4: neither a section nor a key";
    QTest::newRow("duplicate key, CR LF line ends")
        << QByteArray("[SYSTEM]\r\nosr = 5\r\n\r\nOSR = 6\r\n") << "line 4: key OSR occurs twice";
    // The line named is that of the repetition, not that of the first DEVICE.
    QTest::newRow("duplicate section")
        << QByteArray("[DEVICE]\n[SYSTEM]\n[DEVICE]\n") << "line 3: section DEVICE occurs twice";
}

// The error is compared whole, since its line number is what leads the user to the fault.
void TestProfiles::malformedNamesTheLine() {
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QVERIFY(writeBytes(folder() + QStringLiteral("/bad.ini"), file));
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "bad");
    QCOMPARE(read.status, FileFunctions::ReadStatus::Malformed);
    QCOMPARE(read.error, error);
}

void TestProfiles::notARegularFile_data() {
    // What is made at the path ("@" is the profile folder), the status and
    // the text. Each returns at once: a pipe without a writer or an endless
    // device would otherwise hold the reader for ever.
    QTest::addColumn<QString>("kind");
    // The profile folder is not known while the rows are made, because init() creates a new one
    // for each of them. The sign is therefore replaced in the test itself.
    QTest::addColumn<QString>("path");
    QTest::addColumn<FileFunctions::ReadStatus>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("named pipe") << "fifo"
                                << "@/pipe.ini" << FileFunctions::ReadStatus::NotAFile
                                << "@/pipe.ini is not a regular file";
    // "none" means that nothing has to be made; the device is already there.
    QTest::newRow("/dev/zero") << "none"
                               << "/dev/zero" << FileFunctions::ReadStatus::NotAFile
                               << "/dev/zero is not a regular file";
    // A link is followed before the type is judged, so a name inside the profile folder does not
    // help the device through. The error names the link, which is what the caller asked for.
    QTest::newRow("link to /dev/zero") << "link"
                                       << "@/zero.ini" << FileFunctions::ReadStatus::NotAFile
                                       << "@/zero.ini is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "@/dir.ini" << FileFunctions::ReadStatus::NotAFile
                            << "@/dir.ini is not a regular file";
    // Opening such a link reports that the file does not exist, so it counts as missing, and a
    // missing profile has no error text.
    QTest::newRow("link that leads nowhere")
        << "dangling"
        << "@/gone.ini" << FileFunctions::ReadStatus::NotFound << "";
}

void TestProfiles::notARegularFile() {
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(FileFunctions::ReadStatus, status);
    QFETCH(QString, error);
    // Neither mkfifo() nor a link creates the folders above it, so the profile folder has to exist
    // first.
    QVERIFY(QDir().mkpath(folder()));
    // A path without the sign, such as /dev/zero, stays as it is. The expected error needs the
    // same replacement because it repeats the path.
    path.replace(QLatin1Char('@'), folder());
    error.replace(QLatin1Char('@'), folder());
    if (kind == QLatin1String("fifo"))
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(folder() + QStringLiteral("/nothing"), path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    // This function takes a complete path, which is how a device outside the profile folder can be
    // read. readConfigFile() would build the path from a profile name.
    const FileFunctions::ReadOutcome read = FileFunctions::readProfileFile(path);
    QCOMPARE(read.status, status);
    QCOMPARE(read.error, error);
}

// The limit is 1048576 bytes and belongs to the sizes that load; the second row is one byte above
// it.
void TestProfiles::sizeLimit_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<FileFunctions::ReadStatus>("status");
    QTest::newRow("exactly 1 MiB loads") << 1024 * 1024 << FileFunctions::ReadStatus::Read;
    QTest::newRow("1 MiB and a byte") << 1024 * 1024 + 1 << FileFunctions::ReadStatus::TooLarge;
    QTest::newRow("2 MiB") << 2 * 1024 * 1024 << FileFunctions::ReadStatus::TooLarge;
}

void TestProfiles::sizeLimit() {
    // A real profile, filled up to the size with comment lines.
    QFETCH(int, size);
    QFETCH(FileFunctions::ReadStatus, status);
    // Starts with a full profile, so the accepted file can also be checked for its values and not
    // for its size alone.
    QByteArray bytes = FileFunctions::profileText(distinctRecord().toProfile(), "\n").toUtf8();
    while (bytes.size() < size) {
        // A comment line takes its sign, the filling and a line feed, so the filling is two bytes
        // short of the line. With 1001 bytes to go, the first pass adds 1000 and the next has room
        // for 1, too little for a comment, and adds an empty line. With 2 to go the line is "#"
        // and a line feed.
        const int room = size - bytes.size();
        bytes += room >= 2 ? QByteArray("#") + QByteArray(std::min(room, 1000) - 2, 'x') + '\n'
                           : QByteArray("\n");
    }
    // The rows differ by a single byte, so the size has to be exact for the result to mean
    // anything.
    QCOMPARE(bytes.size(), size);
    const QString path = folder() + QStringLiteral("/big.ini");
    QVERIFY(writeBytes(path, bytes));
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "big");
    QCOMPARE(read.status, status);
    // The comment lines must have left no trace in the record. A file that is too large gives an
    // error instead, which names its path and the limit.
    if (status == FileFunctions::ReadStatus::Read) {
        SettingsRecord r = SettingsRecord::initial();
        QVERIFY(r.applyProfile(read.document));
        SettingsRecord expected = distinctRecord();
        // The address in the file is not applied, so the comparison leaves it out by taking the
        // record's own.
        expected.address = r.address;
        QVERIFY(r == expected);
        QVERIFY(read.error.isEmpty());
    } else {
        QCOMPARE(read.error, path + QStringLiteral(" is larger than 1 MiB"));
    }
}

void TestProfiles::applyProblem_data() {
    // A change to a complete profile and the line that names what failed.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");    // "-" removes the key; "--" the section
    QTest::addColumn<QString>("dropped"); // a section removed as well
    QTest::addColumn<QString>("problem");
    // The message gives section, key and text, so that the user can find the line in the file.
    QTest::newRow("number that is no number") << "MEASUREMENT"
                                              << "start_v"
                                              << "abc"
                                              << ""
                                              << "MEASUREMENT: start_v = abc is not a number";
    // The value is not rounded or cut to 4: a whole number has to be written as one.
    QTest::newRow("whole number with a fraction") << "SYSTEM"
                                                  << "osr"
                                                  << "4.5"
                                                  << ""
                                                  << "SYSTEM: osr = 4.5 is not a whole number";
    QTest::newRow("pixel list without brackets")
        << "DEVICE"
        << "pixel_list"
        << "1, 2"
        << ""
        << "DEVICE: pixel_list = 1, 2 is not a list of pixel numbers such as [1, 2, 3]";
    // The text "-" removes the key. hysteresis has no fallback, so its absence alone makes the
    // section fail.
    QTest::newRow("key without a default missing") << "MEASUREMENT"
                                                   << "hysteresis"
                                                   << "-"
                                                   << ""
                                                   << "MEASUREMENT: hysteresis is missing";
    // No key is named, as there is no section it could belong to. The key column is not used with
    // "--".
    QTest::newRow("section missing") << "SAVING"
                                     << ""
                                     << "--"
                                     << ""
                                     << "missing section SAVING";
    // The panels take DEVICE before SECONDARY: its failure is the one named.
    QTest::newRow("first failure in the panels' order") << "DEVICE"
                                                        << "switching"
                                                        << "-"
                                                        << "SECONDARY"
                                                        << "DEVICE: switching is missing";
    // The counterpart to hysteresis above: osr has a fallback, so the profile loads and there is
    // no problem to report.
    QTest::newRow("key with a default missing loads") << "SYSTEM"
                                                      << "osr"
                                                      << "-"
                                                      << ""
                                                      << "";
    // Every profile written before the cell's figures lacks CELL.
    QTest::newRow("profile without the cell section loads") << "CELL"
                                                            << ""
                                                            << "--"
                                                            << ""
                                                            << "";
    // The CELL values are checked for their range at once, while a voltage is checked later
    // against the panels. One message covers both text and range here.
    QTest::newRow("cell area that is no number") << "CELL"
                                                 << "area_cm2"
                                                 << "big"
                                                 << ""
                                                 << "CELL: area_cm2 = big is not a number of 0 "
                                                    "or more";
    QTest::newRow("negative cell area") << "CELL"
                                        << "area_cm2"
                                        << "-0.1"
                                        << ""
                                        << "CELL: area_cm2 = -0.1 is not a number of 0 or more";
    // The area may be 0, which stands for no area given, but the irradiance has to be above 0. The
    // same text "0" is therefore accepted for one and refused for the other.
    QTest::newRow("zero irradiance") << "CELL"
                                     << "irradiance_mw_cm2"
                                     << "0"
                                     << ""
                                     << "CELL: irradiance_mw_cm2 = 0 is not a number above 0";
    // Infinity is above 0 but is refused as well, so a finite value is required in CELL.
    QTest::newRow("endless irradiance") << "CELL"
                                        << "irradiance_mw_cm2"
                                        << "inf"
                                        << ""
                                        << "CELL: irradiance_mw_cm2 = inf is not a number above 0";
}

void TestProfiles::applyProblem() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, dropped);
    QFETCH(QString, problem);
    // Every value differs from the initial record, so the two records compared at the end show how
    // far the loading went before it stopped.
    const ProfileDocument full = distinctRecord().toProfile();
    ProfileDocument doc;
    // Builds the profile anew, section by section, with the row's change made on the way. An empty
    // "dropped" matches no section name.
    for (const auto& s : full.sections) {
        if ((s.first == section && text == QLatin1String("--")) || s.first == dropped)
            continue;
        ProfileSection values = s.second;
        // Removal has to be tested before replacement, or "-" would be written into the profile as
        // the key's text.
        if (s.first == section && text == QLatin1String("-"))
            values = without(values, key);
        else if (s.first == section)
            values = replaced(values, key, text);
        doc.add(s.first) = values;
    }
    SettingsRecord r = SettingsRecord::initial();
    QString got;
    const bool applied = r.applyProfile(doc, &got);
    // The result and the problem have to agree: a profile that loads has an empty text, one that
    // fails has a reason.
    QCOMPARE(applied, problem.isEmpty());
    QCOMPARE(got, problem);
    // Asks for the problem of a profile without a record to change. No value means that it would
    // load, and a text has to be the same as the one above.
    QCOMPARE(SettingsRecord::profileProblem(doc),
             problem.isEmpty() ? std::optional<QString>() : std::optional<QString>(problem));
    // The overload without the problem decides the same, and goes as far.
    SettingsRecord plain = SettingsRecord::initial();
    QCOMPARE(plain.applyProfile(doc), applied);
    // Both started from the initial record. After a failure each keeps what was taken before it,
    // and the two have to have stopped at the same place.
    QVERIFY(plain == r);
}

// A row removes one key from a complete section. The value is compared as profile text, so one
// column serves numbers, words and paths alike.
void TestProfiles::missingKeys_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("value"); // the key's text in the record afterwards

    QTest::newRow("primary_smu_no") << "primary_smu_no" << true << "0";
    QTest::newRow("i_range") << "i_range" << true << "0";
    QTest::newRow("osr") << "osr" << true << "5";
    QTest::newRow("start_v") << "start_v" << true << "0.0";
    QTest::newRow("end_v") << "end_v" << true << "1.0";
    // The fallback is not the initial value: a new record has 0.1, a profile without the key gives
    // 0.01.
    QTest::newRow("inc_v is 0.01, not 0.1") << "inc_v" << true << "0.01";
    QTest::newRow("settle_time") << "settle_time" << true << "0.0";
    // A MEASUREMENT section without this key fails, even though a new record does have a value for
    // it. switching and pixel_list behave the same way in DEVICE.
    QTest::newRow("hysteresis has no fallback") << "hysteresis" << false << "";
    QTest::newRow("secondary_smu") << "secondary_smu" << true << "False";
    QTest::newRow("second_v") << "second_v" << true << "0.0";
    QTest::newRow("second_i") << "second_i" << true << "False";
    QTest::newRow("second_i_range") << "second_i_range" << true << "0";
    QTest::newRow("second_osr") << "second_osr" << true << "5";
    QTest::newRow("switching has no fallback") << "switching" << false << "";
    QTest::newRow("pixel_list has no fallback") << "pixel_list" << false << "";
    QTest::newRow("auto_save") << "auto_save" << true << "1";
    // The path is expected with the system's separators, as initialRecord() also checks for a new
    // record.
    QTest::newRow("save_directory is the home folder")
        << "save_directory" << true << QDir::toNativeSeparators(QDir::homePath());
    QTest::newRow("device_name") << "device_name" << true << "Device 1";
    QTest::newRow("area_cm2 is no area") << "area_cm2" << true << "0.0";
    QTest::newRow("irradiance_mw_cm2 is one sun") << "irradiance_mw_cm2" << true << "100.0";
}

void TestProfiles::missingKeys() {
    QFETCH(QString, key);
    QFETCH(bool, loads);
    QFETCH(QString, value);
    // An empty name would mean that no section holds the key, for instance after it was renamed;
    // the check below then fails at the cause.
    const QString section = sectionOfKey(key);
    QVERIFY(!section.isEmpty());
    // With the distinct record as the start, a fallback shows as a change: i_range goes from 3 to
    // 0. A reader that left the old value in place would fail.
    SettingsRecord r = distinctRecord();
    const ProfileSection s = without(sectionOf(distinctRecord(), section), key);
    QCOMPARE(r.applySection(section, s), loads);
    if (loads)
        QCOMPARE(r.toProfile().section(section)->value(key), value);
}

// The value column is the text written for the converted number, so "+2" is expected to come back
// as "2".
void TestProfiles::wholeNumberTexts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain digit") << "i_range"
                                 << "3" << true << "3";
    // The section is built in memory, where no file reader has dropped the blanks, so the
    // conversion itself has to allow them.
    QTest::newRow("blanks around") << "osr"
                                   << " 7 " << true << "7";
    QTest::newRow("negative") << "second_i_range"
                              << "-1" << true << "-1";
    QTest::newRow("explicit plus") << "second_osr"
                                   << "+2" << true << "2";
    QTest::newRow("decimal fraction") << "i_range"
                                      << "1.5" << false << "";
    // The value is whole, but the decimal point makes it the text of a real, and it is refused.
    QTest::newRow("whole with point") << "osr"
                                      << "5.0" << false << "";
    QTest::newRow("word") << "primary_smu_no"
                          << "one" << false << "";
    QTest::newRow("empty") << "osr"
                           << "" << false << "";
    // Twenty digits do not fit an int. The text is refused, and neither wrapped nor cut to the
    // largest value.
    QTest::newRow("too large") << "osr"
                               << "99999999999999999999" << false << "";
    QTest::newRow("hysteresis 1 is on") << "hysteresis"
                                        << "1" << true << "1";
    QTest::newRow("hysteresis 0 is off") << "hysteresis"
                                         << "0" << true << "0";
    // A non-zero number turns the setting on and is stored as 1. The negative number two rows down
    // is treated alike.
    QTest::newRow("hysteresis 5 is on") << "hysteresis"
                                        << "5" << true << "1";
    QTest::newRow("hysteresis -2 is on") << "hysteresis"
                                         << "-2" << true << "1";
    // The words True and False belong to the SECONDARY switches; this setting is a number in the
    // file.
    QTest::newRow("hysteresis word") << "hysteresis"
                                     << "True" << false << "";
    QTest::newRow("auto_save 0 is off") << "auto_save"
                                        << "0" << true << "0";
    QTest::newRow("auto_save 2 is on") << "auto_save"
                                       << "2" << true << "1";
    QTest::newRow("auto_save fraction") << "auto_save"
                                        << "0.5" << false << "";
    QTest::newRow("switching manual") << "switching"
                                      << "1" << true << "1";
    QTest::newRow("switching word") << "switching"
                                    << "Manual" << false << "";
    // One sign is allowed. A conversion that removes the plus and passes on the rest would read -1
    // here, so the case needs a check of its own.
    QTest::newRow("plus then minus") << "osr"
                                     << "+-1" << false << "";
    QTest::newRow("hysteresis plus then minus") << "hysteresis"
                                                << "+-1" << false << "";
}

void TestProfiles::wholeNumberTexts() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(QString, value);
    // The key alone tells the section, so the table needs no column for it.
    const QString section = sectionOfKey(key);
    SettingsRecord r = SettingsRecord::initial();
    // The rest of the section comes from the initial record and converts, so the result depends on
    // the replaced text alone.
    QCOMPARE(r.applySection(section, replaced(sectionOf(r, section), key, text)), converts);
    if (converts)
        QCOMPARE(r.toProfile().section(section)->value(key), value);
}

// Texts for the reals, with the number expected in the record. A refused text has 0.0 in the last
// column, which is then not looked at.
void TestProfiles::realTexts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<double>("value");

    QTest::newRow("fixed") << "start_v"
                           << "-1.25" << true << -1.25;
    // A real may be written without a decimal point, while a whole number may not be written with
    // one.
    QTest::newRow("no decimal point") << "end_v"
                                      << "5" << true << 5.0;
    QTest::newRow("exponent") << "inc_v"
                              << "1e-3" << true << 0.001;
    QTest::newRow("upper exponent") << "settle_time"
                                    << "2.5E1" << true << 25.0;
    QTest::newRow("blanks") << "second_v"
                            << "  0.5 " << true << 0.5;
    // The decimal sign is a point under any locale. The run under a German locale is where this
    // row and the first one matter most.
    QTest::newRow("decimal comma") << "start_v"
                                   << "0,5" << false << 0.0;
    QTest::newRow("word") << "end_v"
                          << "one" << false << 0.0;
    QTest::newRow("empty") << "inc_v"
                           << "" << false << 0.0;
    QTest::newRow("two points") << "settle_time"
                                << "1.2.3" << false << 0.0;
    // The text is a correct number that a double cannot hold, so it converts to infinity. Refusing
    // it is left to fitToPanels(), which can then name the key.
    QTest::newRow("1 and 309 zeros is infinity, not 0.0")
        << "end_v"
        << "1" + QString(309, QLatin1Char('0')) << true << std::numeric_limits<double>::infinity();
    // The overflow must not hide the letter behind the number: the whole text has to be a number
    // for it to count.
    QTest::newRow("overflow with trailing text") << "end_v"
                                                 << "1e309x" << false << 0.0;
    // The same at the small end, where the result would be 0 and would look like an ordinary
    // voltage.
    QTest::newRow("underflow with trailing text") << "start_v"
                                                  << "1e-400x" << false << 0.0;
    // The C functions for reading numbers accept this form. It is refused here, while a plain
    // "nan" converts for this key.
    QTest::newRow("nan with a payload") << "inc_v"
                                        << "nan(abc)" << false << 0.0;
    QTest::newRow("two signs") << "second_v"
                               << "+-1" << false << 0.0;
    QTest::newRow("cell area") << "area_cm2"
                               << "0.09" << true << 0.09;
    // Zero is the value a profile without an area gets, so it has to be readable as well as
    // writable.
    QTest::newRow("cell area zero: not given") << "area_cm2"
                                               << "0" << true << 0.0;
    QTest::newRow("cell area in exponent form") << "area_cm2"
                                                << "2.5e-2" << true << 0.025;
    QTest::newRow("negative cell area") << "area_cm2"
                                        << "-1" << false << 0.0;
    // A voltage of nan converts and is refused at the panels, but the area is checked when it is
    // read, and so is infinity in the next row.
    QTest::newRow("cell area nan") << "area_cm2"
                                   << "nan" << false << 0.0;
    QTest::newRow("endless cell area") << "area_cm2"
                                       << "inf" << false << 0.0;
    // The unit is part of the key's name. Text behind the number is refused, not skipped.
    QTest::newRow("cell area with a unit") << "area_cm2"
                                           << "0.1 cm2" << false << 0.0;
    QTest::newRow("irradiance") << "irradiance_mw_cm2"
                                << "85.5" << true << 85.5;
    // The lower limit itself is excluded for the irradiance, unlike for the area.
    QTest::newRow("zero irradiance") << "irradiance_mw_cm2"
                                     << "0.0" << false << 0.0;
    QTest::newRow("negative irradiance") << "irradiance_mw_cm2"
                                         << "-100" << false << 0.0;
    QTest::newRow("irradiance decimal comma") << "irradiance_mw_cm2"
                                              << "100,0" << false << 0.0;
}

void TestProfiles::realTexts() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(double, value);
    const QString section = sectionOfKey(key);
    SettingsRecord r = SettingsRecord::initial();
    QCOMPARE(r.applySection(section, replaced(sectionOf(r, section), key, text)), converts);
    if (converts) {
        // second_v is what remains at the end of the chain. A row for another key needs its own
        // branch here, or its text would be compared with second_v.
        const double got = key == "start_v"             ? r.start_v
                           : key == "end_v"             ? r.end_v
                           : key == "inc_v"             ? r.inc_v
                           : key == "settle_time"       ? r.settle_time
                           : key == "area_cm2"          ? r.area_cm2
                           : key == "irradiance_mw_cm2" ? r.irradiance_mw_cm2
                                                        : r.second_v;
        QCOMPARE(got, value);
    }
}

// The one text that turns a switch off is "False", spelled exactly so, which is what the writer
// puts out. Any other text turns it on.
void TestProfiles::switchWords_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("on");

    QTest::newRow("False is off") << "secondary_smu"
                                  << "False" << false;
    QTest::newRow("True is on") << "secondary_smu"
                                << "True" << true;
    // The case matters, so a "false" typed by hand turns the switch on. The rows for "0" and for
    // empty text follow from the same rule.
    QTest::newRow("lower-case false is on") << "secondary_smu"
                                            << "false" << true;
    QTest::newRow("upper-case FALSE is on") << "secondary_smu"
                                            << "FALSE" << true;
    QTest::newRow("digit 0 is on") << "secondary_smu"
                                   << "0" << true;
    // The key is there without a value and counts as on. A missing key gives False instead.
    QTest::newRow("empty is on") << "secondary_smu"
                                 << "" << true;
    QTest::newRow("any word is on") << "secondary_smu"
                                    << "nope" << true;
    QTest::newRow("second_i False is off") << "second_i"
                                           << "False" << false;
    QTest::newRow("second_i false is on") << "second_i"
                                          << "false" << true;
    QTest::newRow("second_i 0 is on") << "second_i"
                                      << "0" << true;
}

void TestProfiles::switchWords() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, on);
    SettingsRecord r = SettingsRecord::initial();
    // Both switches start opposite to the expected result, so a text that was ignored would leave
    // the wrong value and be seen.
    r.secondary_smu = !on;
    r.second_i = !on;
    const QString section = QStringLiteral("SECONDARY");
    // No word is refused for a switch, so the section has to load in every row.
    QVERIFY(r.applySection(section, replaced(sectionOf(r, section), key, text)));
    QCOMPARE(key == "secondary_smu" ? r.secondary_smu : r.second_i, on);
}

// The form is a bracketed list with commas. Blanks are free, but an element may not be empty, and
// a list without elements is allowed.
void TestProfiles::pixelListTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<QVector<int>>("list");

    QTest::newRow("four") << "[1, 2, 3, 4]" << true << QVector<int>{1, 2, 3, 4};
    QTest::newRow("empty") << "[]" << true << QVector<int>{};
    QTest::newRow("single") << "[3]" << true << QVector<int>{3};
    QTest::newRow("no blanks") << "[5,6]" << true << QVector<int>{5, 6};
    QTest::newRow("extra blanks") << "[ 7 ,  8 ]" << true << QVector<int>{7, 8};
    // Applying does not sort. The order in the file survives until fitToPanels() puts the pixels
    // in order for the board.
    QTest::newRow("measuring order kept") << "[4, 1, 3]" << true << QVector<int>{4, 1, 3};
    QTest::newRow("no brackets") << "1, 2" << false << QVector<int>{};
    // A single pixel needs its brackets too; a bare 3 is not taken as a list of one.
    QTest::newRow("bare number") << "3" << false << QVector<int>{};
    QTest::newRow("fraction") << "[1.5]" << false << QVector<int>{};
    QTest::newRow("word") << "[a]" << false << QVector<int>{};
    QTest::newRow("empty element") << "[1,,2]" << false << QVector<int>{};
    // The comma at the end announces an element that does not come, so it is treated like the gap
    // in the row above.
    QTest::newRow("trailing comma") << "[1, 2,]" << false << QVector<int>{};
    QTest::newRow("parentheses") << "(1, 2)" << false << QVector<int>{};
    // Elements follow the rule for whole numbers: one sign at most, in either order of the two.
    QTest::newRow("plus then minus") << "[+-1, 2]" << false << QVector<int>{};
    QTest::newRow("minus then plus") << "[2, -+1]" << false << QVector<int>{};
    // Whether a pixel exists is not asked here. fitToPanels_data() has the same list and expects
    // it to be refused.
    QTest::newRow("negative element read as written") << "[-1, 2]" << true << QVector<int>{-1, 2};
    QTest::newRow("empty text") << "" << false << QVector<int>{};
}

void TestProfiles::pixelListTexts() {
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(QVector<int>, list);
    SettingsRecord r = SettingsRecord::initial();
    ProfileSection s;
    // switching has no fallback. Without it the section would fail before the list is looked at,
    // and rows expecting a refusal would pass for the wrong reason.
    s.set(QStringLiteral("switching"), QStringLiteral("0"));
    s.set(QStringLiteral("pixel_list"), text);
    QCOMPARE(r.applySection(QStringLiteral("DEVICE"), s), converts);
    if (converts)
        QCOMPARE(r.pixel_list, list);
}

// The address is written into a profile but left alone when one is applied, so loading a profile
// does not change which device is addressed.
void TestProfiles::addressNeverTaken() {
    SettingsRecord profile = SettingsRecord::initial();
    profile.address = QStringLiteral("COM9");
    profile.osr = 2;
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("addr"), profile.toProfile());
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "addr");
    QCOMPARE(read.status, FileFunctions::ReadStatus::Read);
    // The file does hold the address and the reader does pass it on, so it is applySection() that
    // leaves it out.
    QCOMPARE(read.document.section("SYSTEM")->value("address"), QStringLiteral("COM9"));

    SettingsRecord r = SettingsRecord::initial();
    r.address = QStringLiteral("127.0.0.61");
    QVERIFY(r.applySection(QStringLiteral("SYSTEM"), *read.document.section("SYSTEM")));
    QCOMPARE(r.address, QStringLiteral("127.0.0.61"));
    // The rest of the section was taken, which shows that the address was skipped by itself and
    // not with everything else.
    QCOMPARE(r.osr, 2);
    // A SYSTEM section without an address loads as well.
    QVERIFY(r.applySection(QStringLiteral("SYSTEM"), oneKey("osr", "3")));
    QCOMPARE(r.address, QStringLiteral("127.0.0.61"));
}

// The keys are applied in a fixed order and the first one that fails ends the section. There is no
// way back to the earlier values, so a caller who needs all or nothing has to work on a copy.
void TestProfiles::failureKeepsEarlierKeys() {
    SettingsRecord r = SettingsRecord::initial();
    ProfileSection s;
    s.set(QStringLiteral("start_v"), QStringLiteral("2.0"));
    // The second of four keys is bad; the other three would convert.
    s.set(QStringLiteral("end_v"), QStringLiteral("high"));
    s.set(QStringLiteral("inc_v"), QStringLiteral("0.5"));
    s.set(QStringLiteral("hysteresis"), QStringLiteral("1"));
    QVERIFY(!r.applySection(QStringLiteral("MEASUREMENT"), s));
    // start_v comes before the failure and is taken as 2.0. end_v failed and keeps 1.0, and inc_v
    // and hysteresis were not reached although their texts are good.
    QCOMPARE(r.start_v, 2.0);
    QCOMPARE(r.end_v, 1.0);
    QCOMPARE(r.inc_v, 0.1);
    QCOMPARE(r.hysteresis, 0);
    // An unknown section name is a failure too, and is not passed over.
    QVERIFY(!r.applySection(QStringLiteral("NOT A SECTION"), s));
}

void TestProfiles::missingSectionStopsTheLoad() {
    // A profile without SECONDARY: SYSTEM, MEASUREMENT and DEVICE are taken,
    // SECONDARY and SAVING keep their values.
    SettingsRecord written = SettingsRecord::initial();
    // One value for each of the sections that are expected to be taken, all different from both
    // the initial and the distinct record.
    written.osr = 1;
    written.end_v = 3.0;
    written.pixel_list = {5};
    ProfileDocument doc;
    // The range is a data member of a temporary profile. Binding the loop to it keeps the whole
    // temporary alive until the loop ends; a function returning a reference to it would not.
    for (const auto& s : written.toProfile().sections)
        if (s.first != QLatin1String("SECONDARY"))
            doc.sections.append(s);
    // Writing takes any document and does not ask for missing sections, so the gap reaches the
    // file.
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("partial"), doc);
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "partial");
    QCOMPARE(read.status, FileFunctions::ReadStatus::Read);

    SettingsRecord r = distinctRecord();
    // DEVICE is applied before SECONDARY although the file has them the other way round. The pixel
    // list is therefore already replaced when the missing section ends the load.
    QVERIFY(!r.applyProfile(read.document));
    QCOMPARE(r.osr, 1);
    QCOMPARE(r.end_v, 3.0);
    QCOMPARE(r.pixel_list, QVector<int>{5});
    QCOMPARE(r.second_osr, distinctRecord().second_osr);
    QCOMPARE(r.device_name, distinctRecord().device_name);
    // 0 is the record's own value. If SAVING had been applied with its keys, or with the fallback,
    // it would be 1.
    QCOMPARE(r.auto_save, 0);
}

void TestProfiles::cellSection_data() {
    QTest::addColumn<QByteArray>("cell"); // the CELL section's text; empty: no section
    QTest::addColumn<bool>("loads");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("irradiance");

    QTest::newRow("profile written before the section") << QByteArray() << true << 0.0 << 100.0;
    // The row holds the complete section as the writer would put it out.
    QTest::newRow("both keys") << QByteArray("[CELL]\narea_cm2 = 0.16\nirradiance_mw_cm2 = 80.0\n")
                               << true << 0.16 << 80.0;
    // A section without keys gives the same fallbacks as no section at all: no area and 100.
    QTest::newRow("empty section") << QByteArray("[CELL]\n") << true << 0.0 << 100.0;
    QTest::newRow("area alone") << QByteArray("[CELL]\narea_cm2 = 1\n") << true << 1.0 << 100.0;
    // The second key mixes both cases. Keys are stored in lower case, so the spelling of a unit
    // does not matter.
    QTest::newRow("keys in upper case")
        << QByteArray("[CELL]\nAREA_CM2 = 0.5\nIrradiance_mW_cm2 = 50\n") << true << 0.5 << 50.0;
    // A key that the program does not know is passed over, so the known one beside it still
    // counts.
    QTest::newRow("unknown key beside them")
        << QByteArray("[CELL]\narea_cm2 = 2\ntemperature_c = 25\n") << true << 2.0 << 100.0;
    // The section name is matched exactly, as the other sections' are.
    QTest::newRow("section name in lower case")
        << QByteArray("[cell]\narea_cm2 = 2\n") << true << 0.0 << 100.0;
    // A bad value fails the load; the keys before it stay taken.
    QTest::newRow("bad irradiance after a good area")
        << QByteArray("[CELL]\narea_cm2 = 0.3\nirradiance_mw_cm2 = dark\n") << false << 0.3 << 42.5;
    // The first key fails at once, so both values remain those of the distinct record, 0.25 and
    // 42.5, and no fallback is used.
    QTest::newRow("empty area") << QByteArray("[CELL]\narea_cm2 =\n") << false << 0.25 << 42.5;
}

// The cell's section after the five: a profile without it (every profile
// written so far) loads with no area and 100 mW/cm2, whatever was set before.
void TestProfiles::cellSection() {
    QFETCH(QByteArray, cell);
    QFETCH(bool, loads);
    QFETCH(double, area);
    QFETCH(double, irradiance);
    // The profile as it was before CELL: the row's text is then added behind it, so the section
    // can be missing, faulty or complete.
    ProfileDocument five;
    for (const auto& s : distinctRecord().toProfile().sections)
        if (s.first != QLatin1String("CELL"))
            five.sections.append(s);
    const QByteArray text = FileFunctions::profileText(five, "\n").toUtf8() + cell;
    QVERIFY(writeBytes(folder() + QStringLiteral("/cell.ini"), text));
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(kSoftware, "cell");
    // Faults in a value are no faults of the file. Even the rows that fail to load are read
    // without complaint, and the refusal comes when they are applied.
    QCOMPARE(read.status, FileFunctions::ReadStatus::Read);
    SettingsRecord r = distinctRecord();
    QCOMPARE(r.applyProfile(read.document), loads);
    QCOMPARE(r.area_cm2, area);
    QCOMPARE(r.irradiance_mw_cm2, irradiance);
    // The check without a record has to come to the same decision as applying the profile did.
    QCOMPARE(SettingsRecord::profileProblem(read.document).has_value(), !loads);
    // The five sections are taken as before.
    SettingsRecord expected = distinctRecord();
    // The two CELL figures were compared above. Copying them leaves the comparison below to the
    // other values, which a bad CELL section must not disturb because it is applied last.
    expected.area_cm2 = r.area_cm2;
    expected.irradiance_mw_cm2 = r.irradiance_mw_cm2;
    QVERIFY(r == expected);
}

// The values a new record starts with, the names and order of the sections, and whether a
// difference in a single field is noticed.
void TestProfiles::initialRecord() {
    const SettingsRecord r = SettingsRecord::initial();
    QCOMPARE(r.save_directory, QDir::toNativeSeparators(QDir::homePath()));
    QCOMPARE(r.device_name, QStringLiteral("Device 1"));
    QCOMPARE(r.inc_v, 0.1);
    QCOMPARE(r.pixel_list, (QVector<int>{1, 2, 3, 4}));
    // This list has SECONDARY before DEVICE, which is the order in the file. Applying a profile
    // goes through them in another order.
    QCOMPARE(SettingsRecord::sectionNames(),
             (QStringList{"SYSTEM", "MEASUREMENT", "SECONDARY", "DEVICE", "SAVING"}));
    QStringList order;
    for (const auto& s : r.toProfile().sections)
        order.append(s.first);
    // CELL is written last but is not in sectionNames(). That list holds the sections a profile
    // must have, while profileSectionNames() also includes the optional one.
    QCOMPARE(order, SettingsRecord::sectionNames() + QStringList{"CELL"});
    QCOMPARE(order, SettingsRecord::profileSectionNames());
    QCOMPARE(r.area_cm2, 0.0);
    QCOMPARE(r.irradiance_mw_cm2, 100.0);
    // One field is changed at a time and the copy is restored in between, so each inequality rests
    // on that field alone.
    SettingsRecord other = r;
    QVERIFY(other == r);
    other.pixel_list.append(5);
    QVERIFY(other != r);
    other = r;
    other.area_cm2 = 1.0;
    QVERIFY(other != r);
    other = r;
    other.irradiance_mw_cm2 = 50.0;
    QVERIFY(other != r);
}

// Fixes the folder names below LOCALAPPDATA and the file ending. A change to either would leave
// the profiles that users already have out of sight.
void TestProfiles::profileFolderFromLocalAppData() {
    QCOMPARE(FileFunctions::profileFolder(kSoftware),
             appdata->path() + QStringLiteral("/Corvane/Voltrace"));
    QCOMPARE(FileFunctions::profilePath(kSoftware, QStringLiteral("Last Used")),
             appdata->path() + QStringLiteral("/Corvane/Voltrace/Last Used.ini"));
}

void TestProfiles::profileFolderWithoutLocalAppData() {
    // Stays unset until the next init(), so the functions have to fall back to Qt's per-user data
    // folder.
    qunsetenv("LOCALAPPDATA");
    // Test mode keeps the per-user data folder away from the real one.
    QStandardPaths::setTestModeEnabled(true);
    // Asked for while test mode is on, since the mode changes the answer and the profile folder
    // below is computed under it as well.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = FileFunctions::profileFolder(kSoftware);
    // An empty variable is no folder either.
    qputenv("LOCALAPPDATA", QByteArray());
    const QString folder_with_empty = FileFunctions::profileFolder(kSoftware);
    // Switched off before the first check. A failed check returns from the test, and the mode
    // would then stay on for the tests that follow.
    QStandardPaths::setTestModeEnabled(false);
    QVERIFY(!data.isEmpty());
    // An empty variable used as it is would lead to a path relative to the current folder, or to
    // one directly below the root.
    QVERIFY(QDir::isAbsolutePath(folder));
    QCOMPARE(folder, data + QStringLiteral("/Corvane/Voltrace"));
    QCOMPARE(folder_with_empty, folder);
}

void TestProfiles::writeCreatesFolderAndReplaces() {
    // The starting point of the test: init() has made the temporary folder but nothing in it.
    QVERIFY(!QFileInfo::exists(folder()));
    SettingsRecord r = SettingsRecord::initial();
    r.device_name = QStringLiteral("first");
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("P"), r.toProfile());
    QVERIFY(QFileInfo(folder()).isDir());
    // The second label is written over the first under the same name, to show that the file is
    // replaced and not appended to.
    r.device_name = QStringLiteral("second");
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("P"), r.toProfile());
    const QByteArray text = readAll(folder() + QStringLiteral("/P.ini"));
    QVERIFY(text.contains("device_name = second\n"));
    QVERIFY(!text.contains("first"));
    // The end of the file is checked too: no remains of the earlier text follow the last section
    // and its empty line.
    QVERIFY(text.endsWith("irradiance_mw_cm2 = 100.0\n\n"));
}

void TestProfiles::writeFailureGoesToStandardError() {
    // LOCALAPPDATA names a file, so the profile folder cannot be made.
    const QString blocker = appdata->filePath(QStringLiteral("blocker"));
    // A folder cannot be created below a file, and this holds for root as well, so no permissions
    // have to be changed for the failure.
    QVERIFY(writeBytes(blocker, "x"));
    qputenv("LOCALAPPDATA", QFile::encodeName(blocker));

    const QString captured = appdata->filePath(QStringLiteral("stderr.txt"));
    // Sends out what is still buffered before the descriptor changes, so that it does not end up
    // in the captured text.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, as dup2() below closes the one in
    // use. Without it there would be no way back.
    const int saved = dup(STDERR_FILENO);
    const int fd =
        open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && fd >= 0);
    // From here until the restore there is no check, because a failed one would return and leave
    // standard error pointing at the file.
    dup2(fd, STDERR_FILENO);
    // Standard error is now a copy of this descriptor and keeps the file open by itself.
    close(fd);
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Last Used"),
                                   SettingsRecord::initial().toProfile());
    // Flushed once more before switching back, so that the message goes to the file and not to the
    // terminal.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    // The message has to name the folder that could not be made, since writeConfigFile() hands no
    // result to its caller.
    const QByteArray message = readAll(captured);
    QVERIFY2(message.contains("Corvane/Voltrace"), message.constData());
    // A profile folder that cannot exist gives an empty list, not an error.
    QVERIFY(FileFunctions::getConfigList(kSoftware).isEmpty());
}

void TestProfiles::failedWriteKeepsOldProfile_data() {
    QTest::addColumn<int>("after"); // bytes the disk takes; -1: a folder that refuses new files
    // The fault at 0 bytes strikes before anything is written, the one at 100 leaves a beginning
    // of the file behind, which must not take the old profile's place.
    QTest::newRow("disk full at once") << 0;
    QTest::newRow("disk full mid-file") << 100;
    QTest::newRow("folder refuses new files") << -1;
}

void TestProfiles::failedWriteKeepsOldProfile() {
    QFETCH(int, after);
    SettingsRecord r = distinctRecord();
    // The old profile is written without a fault, and its bytes are kept to compare with at the
    // end.
    QVERIFY(FileFunctions::writeConfigFileChecked(kSoftware, QStringLiteral("P"), r.toProfile()));
    const QString path = folder() + QStringLiteral("/P.ini");
    const QByteArray old = readAll(path);
    QVERIFY(old.contains("device_name = Sample X\n"));
    // The new text has to differ from the old one, or a write that went through would look like
    // one that did not.
    r.device_name = QStringLiteral("Replacement");

    QString error;
    if (after >= 0) {
        // Makes the writer fail with the "disk full" error once the given number of bytes is
        // written, without a full disk being needed.
        FileFunctions::setWriteFault(after, ENOSPC);
        const FileFunctions::WriteOutcome w =
            FileFunctions::writeConfigFileChecked(kSoftware, QStringLiteral("P"), r.toProfile());
        // The fault is a setting shared by all writes, so it is taken back before the checks,
        // which may return early.
        FileFunctions::setWriteFault(-1, 0);
        QVERIFY(!w.ok);
        error = w.error;
        // The system's own text for the error ends the message, so the user learns the reason
        // along with the file.
        QVERIFY2(error.endsWith(qt_error_string(ENOSPC)), qPrintable(error));
    } else {
        // The folder takes no new file, but the profile itself may be
        // written: a profile rewritten in place would be replaced (and cut
        // short by any failure); written through a temporary file, the
        // write fails and the old profile stays.
        const QFileDevice::Permissions enter = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                               QFileDevice::ReadOther | QFileDevice::ExeOther;
        // The folders above have to let another user through, or the attempt would already fail on
        // the way to the profile folder.
        QVERIFY(QFile::setPermissions(appdata->path(), enter | QFileDevice::WriteOwner));
        QVERIFY(
            QFile::setPermissions(appdata->filePath("Corvane"), enter | QFileDevice::WriteOwner));
        // Without write permission for anyone, no file can be created in the folder or renamed
        // into it.
        QVERIFY(QFile::setPermissions(folder(), enter));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther));
        // The outcome has to come back as bytes, so success or failure is put in front of the
        // error text, with a bar between them.
        const std::optional<QByteArray> out = testsupport::runUnprivileged([&] {
            const FileFunctions::WriteOutcome w = FileFunctions::writeConfigFileChecked(
                kSoftware, QStringLiteral("P"), r.toProfile());
            return (w.ok ? QByteArray("ok|") : QByteArray("failed|")) + w.error.toUtf8();
        });
        // Given back before the skip and the checks, since cleanup() has to be able to empty the
        // folder whichever way the test ends.
        QFile::setPermissions(folder(), enter | QFileDevice::WriteOwner);
        if (!out)
            QSKIP("cannot drop privileges to user nobody in a child process");
        QVERIFY2(out->startsWith("failed|"), out->constData());
        // "failed|" has seven characters; what follows is the error itself.
        error = QString::fromUtf8(out->mid(7));
    }
    // Both ways of failing have to name the profile that was to be written.
    QVERIFY2(error.contains(path), qPrintable(error));
    // The old profile has to be complete to the last byte, not merely still there.
    QCOMPARE(readAll(path), old);
    // No temporary file is left beside it.
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"P.ini"});
}

void TestProfiles::configList() {
    // The folder is made by hand, as no profile is written through the writer here.
    QVERIFY(QDir().mkpath(folder()));
    for (const char* name : {"Last Used.ini", "Alpha.ini", "upper.INI", "notes.txt",
                             "archive.ini.bak", ".ini", "two.dots.ini", "mixed.Ini"})
        QVERIFY(writeBytes(folder() + QLatin1Char('/') + QLatin1String(name), "[SYSTEM]\n"));
    QStringList names = FileFunctions::getConfigList(kSoftware);
    // The order in which the names are listed is not part of what is tested.
    names.sort();
    // The ending has to be ".ini" in lower case, which leaves out upper.INI and mixed.Ini. The
    // file ".ini" has no name in front of it, and archive.ini.bak ends differently. From
    // two.dots.ini only the last ending is removed.
    QCOMPARE(names, (QStringList{"Alpha", "Last Used", "two.dots"}));
}

// Looking for profiles must not leave anything behind: the folder is created by writing, not by
// listing.
void TestProfiles::configListWithoutFolder() {
    QVERIFY(FileFunctions::getConfigList(kSoftware).isEmpty());
    QVERIFY(!QFileInfo::exists(folder()));
}

void TestProfiles::deleteOutcomes() {
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Old"),
                                   SettingsRecord::initial().toProfile());
    QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/Old.ini")));
    // Deleting reports what became of the file, so the caller can tell a removed profile from one
    // that was already gone.
    QCOMPARE(FileFunctions::deleteConfigFile(kSoftware, QStringLiteral("Old")),
             FileFunctions::DeleteStatus::Deleted);
    QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/Old.ini")));
    // The second attempt finds nothing. This is a result of its own and not counted as a deletion.
    QCOMPARE(FileFunctions::deleteConfigFile(kSoftware, QStringLiteral("Old")),
             FileFunctions::DeleteStatus::NotFound);
    QCOMPARE(FileFunctions::deleteConfigFile(kSoftware, QStringLiteral("Never")),
             FileFunctions::DeleteStatus::NotFound);
    // A folder named like a profile is listed, but it is not a file to delete.
    QVERIFY(QDir(folder()).mkdir(QStringLiteral("Folder.ini")));
    // The status is the one for a missing profile, and the folder has to be still there
    // afterwards.
    QCOMPARE(FileFunctions::deleteConfigFile(kSoftware, QStringLiteral("Folder")),
             FileFunctions::DeleteStatus::NotFound);
    QVERIFY(QFileInfo(folder() + QStringLiteral("/Folder.ini")).isDir());
}

void TestProfiles::deleteRefused() {
    // The profile folder belongs to the test's user and is not writable by
    // the user the check runs as (see Unprivileged.h), so removing a file
    // in it is refused for lack of permission.
    FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Kept"),
                                   SettingsRecord::initial().toProfile());
    // Others may enter this folder and list it, so the refusal comes from the profile folder and
    // not from the way to it.
    QVERIFY(QFile::setPermissions(
        appdata->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadOther | QFileDevice::ExeOther |
                             QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    // Removing a file needs write permission on its folder and not on the file, so it is taken
    // from the folders and the file is left as it is.
    for (const QString& f : {appdata->filePath("Corvane"), folder()})
        QVERIFY(QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    // The status is passed as the digits of its number, because the function run as the other user
    // returns bytes.
    const std::optional<QByteArray> outcome = testsupport::runUnprivileged([] {
        return QByteArray::number(
            static_cast<int>(FileFunctions::deleteConfigFile(kSoftware, QStringLiteral("Kept"))));
    });
    // The owner's write permission is restored before the skip below, so that cleanup() can remove
    // the folders in that case too.
    for (const QString& f : {appdata->filePath("Corvane"), folder()})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
    if (!outcome)
        QSKIP("cannot drop privileges to user nobody in a child process");
    // Compared as numbers, matching the form in which the status came back. A refusal must not be
    // reported as a missing file.
    QCOMPARE(outcome->toInt(), static_cast<int>(FileFunctions::DeleteStatus::PermissionDenied));
    QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/Kept.ini")));
}

// Runs the tests with a core application, without any window system. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProfiles)
#include "tst_Profiles.moc"
