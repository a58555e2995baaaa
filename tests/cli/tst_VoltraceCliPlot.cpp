// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace-cli and the plot: pictures of a run's plot drawn off screen
// against quellin-sim on 127.0.0.120, and the runs without --plot that need
// no display at all (discovery on 127.0.0.121, where nothing answers).

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "PictureFile.h"
#include "plot/PixelCurves.h"
#include "records/SettingsRecord.h"
#include "CliTestSupport.h"
#include "SimProcess.h"
#include "TestFiles.h"

using clitest::CliRun;
using clitest::quickRecord;
using clitest::writeProfile;
using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;

namespace {

// How many rows of the picture lie between the first and the last that
// show one of the colours (0 when none does).
int rowsSpanned(const QImage& image, const QList<QColor>& colours) {
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QImage row = image.copy(0, y, image.width(), 1);
        for (const QColor& colour : colours) {
            if (testutil::pixelsNear(row, colour) > 0) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class TestVoltraceCliPlot : public clitest::CliTestCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plotPicture_data();
    void plotPicture();
    void withoutDisplay_data();
    void withoutDisplay();

private:
    // One simulator for every picture's run: each run sets up what it uses
    // and ends with the outputs off and the board released.
    QTemporaryDir sim_folder;
    SimProcess sim;
};

void TestVoltraceCliPlot::initTestCase() {
    QVERIFY(sim_folder.isValid());
    QVERIFY(sim.start("127.0.0.120", sim_folder.filePath("transcript.txt"),
                      {"--no-udp", "--no-serial"}));
}

void TestVoltraceCliPlot::init() {
    makeFolder();
}

void TestVoltraceCliPlot::cleanup() {
    removeFolder();
}

// measure --plot: the run's data files as before, and a picture of the plot
// at 1200 x 800 in the format of its name, with both pixels' curves in their
// window colours; a taken name gets a number and the old file stays. Where
// the environment names no runtime folder, the runner makes its own private
// one for the offscreen drawing and removes it at the end.
void TestVoltraceCliPlot::plotPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("runtime_folder");
    QTest::newRow("png") << "run.png" << QStringList{} << "run.png"
                         << "png" << true;
    QTest::newRow("pdf, taken name numbered")
        << "run.pdf" << QStringList{"run.pdf"} << "run (2).pdf"
        << "pdf" << true;
    QTest::newRow("png, XDG_RUNTIME_DIR unset") << "run.png" << QStringList{} << "run.png"
                                                << "png" << false;
}

void TestVoltraceCliPlot::plotPicture() {
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    QFETCH(QString, format);
    QFETCH(bool, runtime_folder);
    QVERIFY(QDir().mkpath(path("pictures")));
    // The runner's temporary folders go here, so the test sees what it leaves.
    QVERIFY(QDir().mkpath(path("tmp")));
    QProcessEnvironment env = noDisplayEnvironment();
    env.insert(QStringLiteral("TMPDIR"), path("tmp"));
    if (runtime_folder) {
        QVERIFY(QDir().mkpath(path("runtime")));
        QVERIFY(QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
    } else {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    const QByteArray old("an earlier picture");
    for (const QString& t : taken)
        QVERIFY(writeBytes(path("pictures/") + t, old));
    QVERIFY(writeProfile(path("quick.ini"), quickRecord("127.0.0.120", path("out"))));
    const CliRun r = run({"measure", "--profile", path("quick.ini"), "--fast-reads", "--plot",
                          path("pictures/") + name},
                         QByteArray(), true, env);
    QVERIFY2(r.exit_code == 0, qPrintable(r.err.join('\n')));
    // A run that went well says nothing on standard error: no start-up
    // notes of Qt's about the runtime folder either.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err.join('\n')));
    // Nor is a folder of the runner's left behind.
    QCOMPARE(QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});
    QCOMPARE(r.out,
             (QStringList{"Starting measurement", "Fast reads on", "Measuring pixel 1",
                          "Measuring pixel 3", QStringLiteral("Data saved to ") + path("out"),
                          QStringLiteral("Plot saved to ") + path("pictures/") + written,
                          "Measurement finished"}));
    QCOMPARE(filesUnder(path("out")),
             (QStringList{"Dev Pixel 1.csv", "Dev Pixel 3.csv", "Settings/Dev Settings.csv"}));
    QStringList pictures = taken;
    if (!pictures.contains(written))
        pictures.append(written);
    pictures.sort();
    QCOMPARE(filesUnder(path("pictures")), pictures);
    for (const QString& t : taken) {
        if (t != written)
            QCOMPARE(readAll(path("pictures/") + t), old);
    }

    const testutil::Picture picture = testutil::readPicture(path("pictures/") + written);
    QVERIFY2(!picture.image.isNull(), qPrintable(picture.problem));
    QCOMPARE(picture.format, format);
    QCOMPARE(picture.image.size(), QSize(1200, 800));
    QList<QColor> colours;
    for (int k = 0; k < 2; ++k) {
        const QColor colour = voltrace::PixelCurves::colour(k, 2);
        colours.append(colour);
        const int count = testutil::pixelsNear(picture.image, colour);
        QVERIFY2(count > 100, qPrintable(QStringLiteral("%1 pixels of %2 (pixel %3's curve)")
                                             .arg(count)
                                             .arg(colour.name())
                                             .arg(k == 0 ? 1 : 3)));
    }
    // The axes fit the data, so the curves reach from the plot area's foot
    // to its top, and the area fills the picture as in the window: most of
    // its height, not a strip under a blank band.
    const int spanned = rowsSpanned(picture.image, colours);
    QVERIFY2(spanned > picture.image.height() * 6 / 10,
             qPrintable(QStringLiteral("the curves span %1 of %2 rows")
                            .arg(spanned)
                            .arg(picture.image.height())));
}

// Without --plot nothing needs a display: help, a refused run and discovery
// run where a GUI application would fail to start.
void TestVoltraceCliPlot::withoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("measure refused") << QStringList{"measure"} << 2;
    QTest::newRow("discover, nothing found") << QStringList{"discover"} << 1;
}

void TestVoltraceCliPlot::withoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QProcessEnvironment env = noDisplayEnvironment();
    // Nothing answers there.
    env.insert(QStringLiteral("VOLTRACE_DISCOVERY_ADDRESS"), QStringLiteral("127.0.0.121"));
    env.insert(QStringLiteral("VOLTRACE_SERIAL_PORTS"), QString());
    const CliRun r = run(args, QByteArray(), true, env);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exit_code, exit_code);
    for (const QString& line : r.err)
        QVERIFY2(!line.contains(QLatin1String("platform plugin")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestVoltraceCliPlot)
#include "tst_VoltraceCliPlot.moc"
