// SPDX-License-Identifier: GPL-3.0-or-later
// Path checks for data files, the settings file and profile names: the
// message table in rule order, a folder the process cannot write, and the
// numbering of taken names.

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "MountNamespace.h"
#include "records/FilePathCheck.h"
#include "Unprivileged.h"

using voltrace::FilePathCheck;

namespace {

// Runs the path checks against a real folder on disk and compares both the verdict and its exact
// message text. The table functions describe inputs and expected results, and a matching test
// function fetches one row at a time and makes the call. QtTest runs init before a row and cleanup
// after it, so rows share no files. Two tests make a folder unwritable, by a read-only mount or by
// its mode, and carry their result back as one line of bytes. The last tests fill a folder with
// taken names and check which number comes next.
const QString kForbidden =
    QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");

// Creates an empty file, or empties an existing one; the QFile destructor closes it. The result is
// false when the file cannot be opened for writing, for instance because its folder does not
// exist.
bool touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// Folder texts in the tables: "@" stands for the test's temporary folder.
QString expand(const QString& text, const QString& root) {
    // QString::replace changes the string in place, hence the copy of the const argument. With
    // root "/tmp/t", "@/data" becomes "/tmp/t/data", while "", "." and "./" hold no marker and
    // reach the check unchanged.
    QString out = text;
    return out.replace(QLatin1Char('@'), root);
}

} // namespace

// QtTest finds the tests through the meta-object: a private slot is run as a test, and a slot of
// the same name ending in _data fills its table first. A new test must therefore be declared among
// the private slots, with the two names matching.
class TestFilePathCheck : public QObject {
    Q_OBJECT

private:
    // Owned by this object and valid from init to cleanup. It is null while a _data function runs,
    // because QtTest builds the table before calling init; that is why the tables write "@"
    // instead of the real path.
    QTemporaryDir* dir = nullptr;

private slots:
    void init();
    void cleanup();

    void validSaveCheck_data();
    void validSaveCheck();
    void validFileCheck_data();
    void validFileCheck();
    void readOnlyMount();
    void validFullPathCheck_data();
    void validFullPathCheck();
    void unwritableFolder_data();
    void unwritableFolder();
    void pathCreatable_data();
    void pathCreatable();
    void checkExisting_data();
    void checkExisting();
    void checkExistingCountsOn();
};

void TestFilePathCheck::init() {
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    // The variable points into the temporary folder of the current row, so a lookup of it during
    // the test leads to a place that cleanup removes.
    qputenv("LOCALAPPDATA", QFile::encodeName(dir->path()));
    // The tables rely on these two entries: "data" is the folder that exists, and "plain.txt" is a
    // path that exists without being a folder.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("data"))));
    QVERIFY(touch(dir->filePath(QStringLiteral("plain.txt"))));
}

// QtTest calls this after a failed check too. Deleting the QTemporaryDir also removes the folder
// and its contents from disk.
void TestFilePathCheck::cleanup() {
    delete dir;
    dir = nullptr;
}

// The rows fix the order of the rules as well as their texts: no folder given, folder does not
// exist, empty name, forbidden character, then the general message. Where an input breaks two
// rules, the expected message is that of the earlier one.
void TestFilePathCheck::validSaveCheck_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");

    QTest::newRow("valid") << "@/data"
                           << "Device 1 Pixel 1.csv" << true << "";
    QTest::newRow("valid with blanks and dots") << "@/data"
                                                << " a.b c " << true << "";
    QTest::newRow("empty folder") << ""
                                  << "x" << false << "No save directory entered";
    QTest::newRow("dot folder") << "."
                                << "x" << false << "No save directory entered";
    QTest::newRow("dot slash folder") << "./"
                                      << "x" << false << "No save directory entered";
    QTest::newRow("empty folder wins over empty name")
        << ""
        << "" << false << "No save directory entered";
    QTest::newRow("missing folder") << "@/nowhere"
                                    << "x" << false << "Save directory does not exist";
    QTest::newRow("missing folder wins over bad name")
        << "@/nowhere"
        << "a*b" << false << "Save directory does not exist";
    QTest::newRow("empty name") << "@/data"
                                << "" << false << "No file name entered";
    // The trailing slash does not stop "@/data/" from counting as an existing folder, so the check
    // gets as far as the empty name.
    QTest::newRow("empty name wins over nothing else") << "@/data/"
                                                       << "" << false << "No file name entered";
    QTest::newRow("backslash") << "@/data"
                               << "a\\b" << false << kForbidden;
    QTest::newRow("slash") << "@/data"
                           << "a/b" << false << kForbidden;
    QTest::newRow("colon") << "@/data"
                           << "a:b" << false << kForbidden;
    QTest::newRow("asterisk") << "@/data"
                              << "Device*" << false << kForbidden;
    QTest::newRow("question mark") << "@/data"
                                   << "why?" << false << kForbidden;
    QTest::newRow("double quote") << "@/data"
                                  << "\"q\"" << false << kForbidden;
    QTest::newRow("less than") << "@/data"
                               << "<" << false << kForbidden;
    QTest::newRow("greater than") << "@/data"
                                  << ">" << false << kForbidden;
    QTest::newRow("vertical bar") << "@/data"
                                  << "a|b" << false << kForbidden;

    // A name must leave room for what a save adds to it: " Pixel 200.csv",
    // fourteen bytes, within the 255 bytes a name may have here.
    const QString notValid = QStringLiteral("Save directory or file name not valid");
    // The path exists, but existence alone is not enough: it has to be a folder, and a regular
    // file gets the same message as a path that leads nowhere.
    QTest::newRow("folder is a regular file") << "@/plain.txt"
                                              << "x" << false << "Save directory does not exist";
    QTest::newRow("folder is a regular file, bad name")
        << "@/plain.txt"
        << "a*b" << false << "Save directory does not exist";
    // 241 bytes plus the 14 of the suffix make exactly 255, the last length accepted. The next row
    // has 242 + 14 = 256 and fails.
    QTest::newRow("longest label that fits")
        << "@/data" << QString(241, QLatin1Char('a')) << true << "";
    QTest::newRow("label one byte too long")
        << "@/data" << QString(242, QLatin1Char('a')) << false << notValid;
    // The limit counts bytes, not characters: U+00E9 takes two bytes in UTF-8, so 121 characters
    // are 242 bytes, and 242 + 14 = 256.
    QTest::newRow("label too long in bytes")
        << "@/data" << QString(121, QChar(0x00e9)) << false << notValid;
    // "." and ".." are directory entries for the folder itself and its parent, so they cannot name
    // a file. "..." has no such meaning and passes below.
    QTest::newRow("dot label") << "@/data"
                               << "." << false << notValid;
    QTest::newRow("dot dot label") << "@/data"
                                   << ".." << false << notValid;
    QTest::newRow("three dots are a name") << "@/data"
                                           << "..." << true << "";
    // Line breaks are not among the characters listed in kForbidden, so they are refused with the
    // general message.
    QTest::newRow("line feed") << "@/data"
                               << "a\nb" << false << notValid;
    QTest::newRow("carriage return") << "@/data"
                                     << "a\r" << false << notValid;
    QTest::newRow("forbidden character wins over line feed") << "@/data"
                                                             << "a:\n"
                                                             << false << kForbidden;
}

void TestFilePathCheck::validSaveCheck() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    const FilePathCheck::Verdict v =
        FilePathCheck::validSaveCheck(expand(folder, dir->path()), name);
    // A failing QCOMPARE leaves the function at once. With the message compared first, a failure
    // shows which rule answered and not merely a wrong bool.
    QCOMPARE(v.message, message);
    QCOMPARE(v.valid, valid);
}

void TestFilePathCheck::validFileCheck_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    const QString notValid = QStringLiteral("Save directory or file name not valid");
    QTest::newRow("valid") << "@/data"
                           << "Device 1 Pixel 12.csv" << true << "";
    // Here the name is taken as complete, with no room kept for a suffix: 255 bytes pass, where
    // validSaveCheck stops at 241.
    QTest::newRow("exactly the longest name")
        << "@/data" << QString(255, QLatin1Char('n')) << true << "";
    QTest::newRow("one byte over")
        << "@/data" << QString(256, QLatin1Char('n')) << false << notValid;
    QTest::newRow("folder is a regular file")
        << "@/plain.txt"
        << "x.csv" << false << "Save directory does not exist";
    QTest::newRow("missing folder") << "@/none"
                                    << "x.csv" << false << "Save directory does not exist";
    QTest::newRow("dot dot") << "@/data"
                             << ".." << false << notValid;
    QTest::newRow("line feed") << "@/data"
                               << "x\n.csv" << false << notValid;
    QTest::newRow("slash") << "@/data"
                           << "x/y.csv" << false << kForbidden;
}

void TestFilePathCheck::validFileCheck() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    const FilePathCheck::Verdict v =
        FilePathCheck::validFileCheck(expand(folder, dir->path()), name);
    QCOMPARE(v.message, message);
    QCOMPARE(v.valid, valid);
    // What the check lets through can really be created there.
    if (valid) {
        // The file is really created and removed again, which ties the 255-byte limit to what the
        // file system under the temporary folder accepts.
        const QString path = QDir(expand(folder, dir->path())).filePath(name);
        QVERIFY(touch(path));
        QVERIFY(QFile::remove(path));
    }
}

void TestFilePathCheck::readOnlyMount() {
    // Root may write in every folder whatever its mode, but not on a file
    // system mounted read-only: a bind mount, read-only, in a mount namespace
    // of a child, so nothing is seen outside it.
    const QString ro = dir->filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(ro));
    // The verdict is packed into bytes inside the lambda because the child's variables are not
    // visible to this process. An empty optional leads to a skip, not a failure.
    const std::optional<QByteArray> ran = testutil::inMountNamespace(testutil::readOnly(ro), [&] {
        const FilePathCheck::Verdict v = FilePathCheck::validSaveCheck(ro, "Device 1");
        return (v.valid ? QByteArray("valid|") : QByteArray("invalid|")) + v.message.toUtf8();
    });
    if (!ran)
        QSKIP("no mount namespace for a read-only bind mount here");
    const QByteArray report = *ran;
    QCOMPARE(QString::fromUtf8(report),
             QStringLiteral("invalid|Save directory or file name not valid"));
    // The same folder passes outside the namespace, which shows that the refusal came from the
    // read-only mount and that the mount did not reach this process.
    QVERIFY(FilePathCheck::validSaveCheck(ro, "Device 1").valid);
}

void TestFilePathCheck::validFullPathCheck_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");

    QTest::newRow("valid") << "@/data/Device 1 Pixel 1.csv" << true << "";
    QTest::newRow("numbered") << "@/data/Device 1 Pixel 1 (2).csv" << true << "";
    // Without a slash there is no folder part, and the answer is the one validSaveCheck gives for
    // an empty folder, not a fallback to the working folder. pathCreatable differs here: it
    // accepts a bare name.
    QTest::newRow("no folder part") << "Device 1.csv" << false << "No save directory entered";
    QTest::newRow("missing folder")
        << "@/none/Device 1.csv" << false << "Save directory does not exist";
    // Everything up to the last slash is the folder, which leaves an empty name.
    QTest::newRow("trailing slash: no name") << "@/data/" << false << "No file name entered";
    QTest::newRow("asterisk in name") << "@/data/Dev*ce Pixel 1.csv" << false << kForbidden;
    QTest::newRow("backslash in name") << "@/data/Dev\\1.csv" << false << kForbidden;
}

void TestFilePathCheck::validFullPathCheck() {
    QFETCH(QString, path);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    const FilePathCheck::Verdict v = FilePathCheck::validFullPathCheck(expand(path, dir->path()));
    QCOMPARE(v.message, message);
    QCOMPARE(v.valid, valid);
}

void TestFilePathCheck::unwritableFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("valid name") << "Device 1 Pixel 1.csv"
                                << "Save directory or file name not valid";
    // This row and the next place the write test after the name rules: a name that is wrong in
    // itself keeps its own message even where nothing could be written.
    QTest::newRow("bad name still reported first") << "a?b" << kForbidden;
    QTest::newRow("empty name still reported first") << ""
                                                     << "No file name entered";
}

void TestFilePathCheck::unwritableFolder() {
    // Run as root, every folder is writable whatever its mode; the check
    // therefore runs in a child that has dropped to user nobody (or, run as
    // an ordinary user, in this process), for whom a folder of mode 0555
    // owned by someone else, inside a folder it may enter, is unwritable.
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QString locked = dir->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    const QFileDevice::Permissions enter = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther;
    // QTemporaryDir creates its folder for the owner alone. Without read and execute for others,
    // user nobody could not reach "locked", and the test would measure the wrong obstacle. The
    // owner keeps write permission here so that the folder can be cleared later.
    QVERIFY(QFile::setPermissions(dir->path(), enter | QFileDevice::WriteOwner));
    QVERIFY(QFile::setPermissions(locked, enter));

    // Both calls run under the same user and are joined into one report. The row with an empty
    // name gives "invalid|No file name entered|not creatable"; the last part is the same in all
    // rows, since its path does not depend on the name.
    const std::optional<QByteArray> out = testsupport::runUnprivileged([&] {
        const FilePathCheck::Verdict v = FilePathCheck::validSaveCheck(locked, name);
        const bool creatable = FilePathCheck::pathCreatable(locked + QStringLiteral("/x.csv"));
        return (v.valid ? QByteArray("valid|") : QByteArray("invalid|")) + v.message.toUtf8() +
               (creatable ? QByteArray("|creatable") : QByteArray("|not creatable"));
    });
    // Write permission is given back before the skip and the comparison, either of which may leave
    // the function, so cleanup finds a folder it can empty.
    QFile::setPermissions(locked, enter | QFileDevice::WriteOwner);
    if (!out)
        QSKIP("cannot drop privileges to user nobody in a child process");
    QCOMPARE(QString::fromUtf8(*out),
             QStringLiteral("invalid|") + message + QStringLiteral("|not creatable"));
    // The same folder is fine for this process when it may write there.
    if (testsupport::runningAsRoot())
        QVERIFY(FilePathCheck::pathCreatable(locked + QStringLiteral("/x.csv")));
}

void TestFilePathCheck::pathCreatable_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("creatable");
    QTest::newRow("file in existing folder") << "@/data/new.csv" << true;
    // The folder part decides the answer; a path that ends in a slash, with no file name, still
    // counts as creatable.
    QTest::newRow("trailing slash") << "@/data/" << true;
    QTest::newRow("folder missing") << "@/missing/new.csv" << false;
    QTest::newRow("no folder part: working folder") << "new.csv" << true;
}

void TestFilePathCheck::pathCreatable() {
    QFETCH(QString, path);
    QFETCH(bool, creatable);
    // The working folder stands in for a path without a folder part.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    const bool got = FilePathCheck::pathCreatable(expand(path, dir->path()));
    // The working folder belongs to the whole process. It is restored before the comparison, which
    // returns on failure, and before cleanup deletes the folder it was set to.
    QDir::setCurrent(previous);
    QCOMPARE(got, creatable);
}

// An entry in "taken" ending in "/" is made as a folder, one ending in "@" as a symbolic link
// without a target, and others as empty files. The "@" here has nothing to do with expand, which
// this test does not call.
void TestFilePathCheck::checkExisting_data() {
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringList{} << "Device 1 Pixel 3.csv"
                          << "Device 1 Pixel 3.csv";
    QTest::newRow("taken once") << QStringList{"Device 1 Pixel 3.csv"} << "Device 1 Pixel 3.csv"
                                << "Device 1 Pixel 3 (2).csv";
    QTest::newRow("taken twice") << QStringList{"Device 1 Pixel 3.csv", "Device 1 Pixel 3 (2).csv"}
                                 << "Device 1 Pixel 3.csv"
                                 << "Device 1 Pixel 3 (3).csv";
    // The lowest free number from 2 upwards is used, not the highest plus one: with 3 taken and 2
    // free, the result is 2.
    QTest::newRow("gap is filled") << QStringList{"a.csv", "a (3).csv"} << "a.csv"
                                   << "a (2).csv";
    // Numbers matter once the plain name itself is taken; a free "a.csv" is returned as it stands,
    // although "a (2).csv" exists.
    QTest::newRow("only numbered taken") << QStringList{"a (2).csv"} << "a.csv"
                                         << "a.csv";
    // The number goes before the last dot, so "v1.2.csv" splits into "v1.2" and ".csv".
    QTest::newRow("last extension only") << QStringList{"v1.2.csv"} << "v1.2.csv"
                                         << "v1.2 (2).csv";
    QTest::newRow("no extension") << QStringList{"notes"} << "notes"
                                  << "notes (2)";
    // A name whose single dot comes first is all stem, so the number is put at the end.
    QTest::newRow("leading dot is no extension") << QStringList{".csv"} << ".csv"
                                                 << ".csv (2)";
    QTest::newRow("folder counts as taken") << QStringList{"Settings/"} << "Settings"
                                            << "Settings (2)";
    // A symbolic link takes its name, also one that leads nowhere: a file
    // written there would land wherever the link points.
    QTest::newRow("link that leads nowhere counts as taken") << QStringList{"a.csv@"} << "a.csv"
                                                             << "a (2).csv";
}

void TestFilePathCheck::checkExisting() {
    QFETCH(QStringList, taken);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString base = dir->filePath(QStringLiteral("data")) + QLatin1Char('/');
    // QFile::link creates the link even though its target, "missing/x", does not exist. chopped(1)
    // drops the marker, so "a.csv@" leaves a link called "a.csv".
    for (const QString& t : taken) {
        if (t.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(base + t));
        else if (t.endsWith(QLatin1Char('@')))
            QVERIFY(QFile::link(base + QStringLiteral("missing/x"), base + t.chopped(1)));
        else
            QVERIFY(touch(base + t));
    }
    QCOMPARE(FilePathCheck::checkExisting(base + path), base + expected);
}

void TestFilePathCheck::checkExistingCountsOn() {
    // Numbering has no upper bound.
    const QString base = dir->filePath(QStringLiteral("data")) + QLatin1Char('/');
    QVERIFY(touch(base + QStringLiteral("x.csv")));
    // Together with "x.csv" this takes 120 names, the plain one and the numbers 2 to 120, so the
    // search has to pass from two digits to three before it finds 121.
    for (int n = 2; n <= 120; ++n)
        QVERIFY(touch(base + QStringLiteral("x (%1).csv").arg(n)));
    QCOMPARE(FilePathCheck::checkExisting(base + QStringLiteral("x.csv")),
             base + QStringLiteral("x (121).csv"));
}

QTEST_GUILESS_MAIN(TestFilePathCheck)
#include "tst_FilePathCheck.moc"
