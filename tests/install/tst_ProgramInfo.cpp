// SPDX-License-Identifier: GPL-3.0-or-later
// --help and --version of the three programs: answered on standard output
// with exit status 0, without a display, a window or an instrument, so that
// a terminal over ssh and the package build's manual pages can ask them.

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

// Starts the three installed programs as child processes, one table row per question, and judges
// their two output streams and exit status. The data slot pairs a program path and an option with
// the expected text, and the test slot runs once for each row. The child's environment is stripped
// of its display variables first, so a program that needs a window system to answer would fail
// here.
class ProgramInfoTest : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");

        // The version is a build-time macro, so the expected answers follow the build and no row
        // needs editing for a new release.
        const QString version = QStringLiteral(VOLTRACE_VERSION);
        QTest::newRow("voltrace --version") << QStringLiteral(VOLTRACE_PATH) << "--version"
                                            << "voltrace " + version + "\n";
        QTest::newRow("voltrace -v") << QStringLiteral(VOLTRACE_PATH) << "-v"
                                     << "voltrace " + version + "\n";
        QTest::newRow("voltrace --help") << QStringLiteral(VOLTRACE_PATH) << "--help"
                                         << "  voltrace --version\n";
        QTest::newRow("voltrace-cli --version") << QStringLiteral(VOLTRACE_CLI_PATH) << "--version"
                                                << "voltrace-cli " + version + "\n";
        QTest::newRow("voltrace-cli --help") << QStringLiteral(VOLTRACE_CLI_PATH) << "--help"
                                             << "  voltrace-cli --version\n";
        QTest::newRow("voltrace-cli --help names figures")
            << QStringLiteral(VOLTRACE_CLI_PATH) << "--help"
            << "  voltrace-cli figures FILE.csv... [--area CM2] [--irradiance MW_CM2] "
               "[--summary OUT.csv]\n";
        QTest::newRow("quellin-sim --version") << QStringLiteral(QUELLIN_SIM_PATH) << "--version"
                                               << "quellin-sim " + version + "\n";
        QTest::newRow("quellin-sim --help") << QStringLiteral(QUELLIN_SIM_PATH) << "--help"
                                            << "--version";
    }
    void answersWithoutDisplay() {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QString, expected);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The rest of the environment is inherited, so library paths and the locale still reach
        // the child.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {option});
        // A program that could not be started also returns false here, not just one still running
        // after 20 seconds.
        QVERIFY2(p.waitForFinished(20000), qPrintable(program + " did not end"));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QVERIFY2(out.contains(expected), qPrintable(out));
        // Help text is matched by one fragment, so its other lines may change freely.
        if (option.contains(QLatin1String("v")) && !option.contains(QLatin1String("help")))
            QCOMPARE(out, expected); // the version alone, nothing else
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(ProgramInfoTest)
#include "tst_ProgramInfo.moc"
