// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package and the desktop install as a user's machine gets them:
// cpack builds the package from the build folder into a temporary folder,
// and the checks read the package with dpkg-deb, validate its desktop entry,
// and run a program from an unpacked copy of it.

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "TestFiles.h"

using testutil::readAll;

namespace {

struct Run {
    bool ran = false;
    int exit_code = -1;
    QString out;
    QString err;
    QString command;
};

// Runs a tool to its end; everything the tests call finishes in seconds.
Run runTool(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    Run r;
    r.command = program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = p.errorString();
        return r;
    }
    r.ran = p.exitStatus() == QProcess::NormalExit;
    r.exit_code = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString describe(const Run& r) {
    return QStringLiteral("%1: exit %2\n%3%4").arg(r.command).arg(r.exit_code).arg(r.out, r.err);
}

// The key=value lines of the entry's main group.
QMap<QString, QString> desktopEntryKeys(const QString& path) {
    QMap<QString, QString> keys;
    bool in_main_group = false;
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('['))) {
            in_main_group = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (in_main_group && eq > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

class DesktopPackageTest : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString deb;
    QString root;        // the package unpacked, as dpkg would install it under /
    QStringList entries; // the package's file list, as "./usr/bin/voltrace"
    QMap<QString, QString> control;

    QString packaged(const QString& path) const { return root + path; }

    QString desktopEntryPath() const {
        const QStringList found = QDir(packaged(QStringLiteral("/usr/share/applications")))
                                      .entryList({QStringLiteral("*.desktop")}, QDir::Files);
        return found.size() == 1
                   ? packaged(QStringLiteral("/usr/share/applications/")) + found.first()
                   : QString();
    }

    // Debian 12 merged /lib into /usr/lib; dpkg knows each file under the
    // name its package ships, which may be any of these.
    static QStringList ownerCandidates(const QString& library_path) {
        return {library_path, QStringLiteral("/usr") + library_path,
                QFileInfo(library_path).canonicalFilePath()};
    }

    // The Debian packages that own the given files, by file, asked of dpkg in
    // one call: each call reads dpkg's whole file database. Files no package
    // owns are missing from the map.
    QMap<QString, QString> owningPackages(const QStringList& paths) {
        QMap<QString, QString> owners;
        const Run r = runTool(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + paths);
        if (!r.ran)
            return owners;
        // "libqt5core5a:amd64: /usr/lib/x86_64-linux-gnu/libQt5Core.so.5"
        for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const int split = line.lastIndexOf(QStringLiteral(": "));
            if (split < 0 || line.startsWith(QLatin1String("diversion")))
                continue;
            const QString owner = line.left(split).section(QLatin1Char(':'), 0, 0);
            owners.insert(line.mid(split + 2).trimmed(),
                          owner.section(QLatin1Char(','), 0, 0).trimmed());
        }
        return owners;
    }

private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        const QString out_dir = work.filePath(QStringLiteral("package"));
        // -B keeps cpack's staging folder and the package out of the build
        // folder, which other tests read while this one runs; only the
        // install's file list (install_manifest.txt, which nothing reads)
        // is written there.
        const Run cpack =
            runTool(QStringLiteral(CPACK_COMMAND),
                    {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                     QStringLiteral(CPACK_CONFIG), QStringLiteral("-B"), out_dir});
        QVERIFY2(cpack.ran && cpack.exit_code == 0, qPrintable(describe(cpack)));
        const QStringList debs = QDir(out_dir).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        deb = out_dir + QLatin1Char('/') + debs.first();

        const Run contents =
            runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
        QVERIFY2(contents.ran && contents.exit_code == 0, qPrintable(describe(contents)));
        for (const QString& line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // "-rwxr-xr-x root/root 683016 2026-12-16 15:17 ./usr/bin/voltrace"
            entries.append(line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') +
                           line.mid(line.indexOf(QLatin1String(" ./")) + 1));
        }

        const Run fields = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb});
        QVERIFY2(fields.ran && fields.exit_code == 0, qPrintable(describe(fields)));
        QString last;
        for (const QString& line : fields.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1Char(' '))) {
                control[last] += QLatin1Char('\n') + line;
                continue;
            }
            last = line.section(QLatin1Char(':'), 0, 0);
            control.insert(last, line.section(QLatin1Char(':'), 1).trimmed());
        }

        root = work.filePath(QStringLiteral("root"));
        const Run unpack = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
        QVERIFY2(unpack.ran && unpack.exit_code == 0, qPrintable(describe(unpack)));
    }

    void packageHoldsProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("window") << QStringLiteral("voltrace");
        QTest::newRow("headless runner") << QStringLiteral("voltrace-cli");
        QTest::newRow("simulated instrument") << QStringLiteral("quellin-sim");
    }

    // Each program is in the package, executable by everyone, and does not
    // look for libraries in the build folder it came from.
    void packageHoldsProgram() {
        QFETCH(QString, program);
        const QString entry = QStringLiteral("./usr/bin/") + program;
        QVERIFY2(entries.contains(QStringLiteral("-rwxr-xr-x ") + entry),
                 qPrintable(entries.join(QLatin1Char('\n'))));

        const Run dynamic =
            runTool(QStringLiteral("readelf"),
                    {QStringLiteral("-d"), packaged(QStringLiteral("/usr/bin/")) + program});
        QVERIFY2(dynamic.ran && dynamic.exit_code == 0, qPrintable(describe(dynamic)));
        QVERIFY2(!dynamic.out.contains(QStringLiteral("RPATH")) &&
                     !dynamic.out.contains(QStringLiteral("RUNPATH")),
                 qPrintable(dynamic.out));
    }

    void controlField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        const Run arch = runTool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        QTest::newRow("name") << QStringLiteral("Package") << QStringLiteral("voltrace");
        QTest::newRow("program version")
            << QStringLiteral("Version") << QStringLiteral(VOLTRACE_VERSION);
        QTest::newRow("this machine's architecture")
            << QStringLiteral("Architecture") << arch.out.trimmed();
        QTest::newRow("section") << QStringLiteral("Section") << QStringLiteral("science");
    }

    void controlField() {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(control.value(field), expected);
    }

    // Maintainer in the "Name <address>" form dpkg and the archive tools
    // expect, and a description with a summary line and a body.
    void controlTexts() {
        QVERIFY2(QRegularExpression(QStringLiteral("^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$"))
                     .match(control.value(QStringLiteral("Maintainer")))
                     .hasMatch(),
                 qPrintable(control.value(QStringLiteral("Maintainer"))));
        const QStringList description =
            control.value(QStringLiteral("Description")).split(QLatin1Char('\n'));
        QVERIFY2(description.size() > 1 && !description.first().isEmpty(),
                 qPrintable(description.join(QLatin1Char('\n'))));
    }

    void dependsCoverLinkedLibraries_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("window") << QStringLiteral("voltrace");
        QTest::newRow("headless runner") << QStringLiteral("voltrace-cli");
        QTest::newRow("simulated instrument") << QStringLiteral("quellin-sim");
    }

    // Every library a packaged program links directly comes from a package
    // the package depends on, so installing it brings what it needs to start.
    void dependsCoverLinkedLibraries() {
        QFETCH(QString, program);
        const QString path = packaged(QStringLiteral("/usr/bin/")) + program;

        QSet<QString> depends;
        for (const QString& clause :
             control.value(QStringLiteral("Depends")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            for (const QString& alternative : clause.split(QLatin1Char('|')))
                depends.insert(alternative.trimmed().section(QLatin1Char(' '), 0, 0));
        }
        QVERIFY2(depends.contains(QStringLiteral("libqt5core5a")),
                 qPrintable(control.value(QStringLiteral("Depends"))));

        const Run dynamic = runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), path});
        QVERIFY2(dynamic.ran && dynamic.exit_code == 0, qPrintable(describe(dynamic)));
        QStringList needed;
        const QRegularExpression needed_line(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        for (auto it = needed_line.globalMatch(dynamic.out); it.hasNext();)
            needed.append(it.next().captured(1));
        QVERIFY(!needed.isEmpty());

        const Run ldd = runTool(QStringLiteral("ldd"), {path});
        QVERIFY2(ldd.ran && ldd.exit_code == 0, qPrintable(describe(ldd)));
        QMap<QString, QString> found; // library name -> where the loader finds it
        const QRegularExpression ldd_line(QStringLiteral("^\\s*(\\S+) => (/\\S+)"),
                                          QRegularExpression::MultilineOption);
        for (auto it = ldd_line.globalMatch(ldd.out); it.hasNext();) {
            const auto m = it.next();
            found.insert(m.captured(1), m.captured(2));
        }
        // The loader itself has no "=>" line; it is the C library's.
        const QRegularExpression loader(QStringLiteral("^\\s*(/\\S*(ld-linux[^/\\s]*))"),
                                        QRegularExpression::MultilineOption);
        const auto loader_match = loader.match(ldd.out);
        if (loader_match.hasMatch())
            found.insert(loader_match.captured(2), loader_match.captured(1));

        QStringList candidates;
        for (const QString& library : needed) {
            QVERIFY2(found.contains(library),
                     qPrintable(library + QLatin1String(" not found\n") + ldd.out));
            candidates += ownerCandidates(found.value(library));
        }
        candidates.removeDuplicates();
        const QMap<QString, QString> owners = owningPackages(candidates);
        for (const QString& library : needed) {
            QString owner;
            for (const QString& candidate : ownerCandidates(found.value(library))) {
                if (owners.contains(candidate)) {
                    owner = owners.value(candidate);
                    break;
                }
            }
            QVERIFY2(!owner.isEmpty(),
                     qPrintable(found.value(library) + QLatin1String(" belongs to no package")));
            QVERIFY2(depends.contains(owner),
                     qPrintable(QStringLiteral("%1 needs %2 of package %3, Depends: %4")
                                    .arg(program, library, owner,
                                         control.value(QStringLiteral("Depends")))));
        }
    }

    void desktopEntryValidates() {
        const QString entry = desktopEntryPath();
        QVERIFY2(!entry.isEmpty(), "no single desktop entry in usr/share/applications");
        const Run validate = runTool(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.ran && validate.exit_code == 0, qPrintable(describe(validate)));
        // Hints and warnings are printed with exit status 0; the entry has none.
        QCOMPARE(validate.out + validate.err, QString());
    }

    void desktopEntryKey_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << QStringLiteral("Name") << QStringLiteral("Voltrace");
        QTest::newRow("menu categories")
            << QStringLiteral("Categories") << QStringLiteral("Science;Engineering;");
        QTest::newRow("starts the window") << QStringLiteral("Exec") << QStringLiteral("voltrace");
        QTest::newRow("application") << QStringLiteral("Type") << QStringLiteral("Application");
    }

    void desktopEntryKey() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(desktopEntryKeys(desktopEntryPath()).value(key), expected);
    }

    void desktopEntryProgramIsPackaged() {
        const QString exec = desktopEntryKeys(desktopEntryPath()).value(QStringLiteral("Exec"));
        QVERIFY(!exec.isEmpty());
        QVERIFY2(QFileInfo(packaged(QStringLiteral("/usr/bin/")) + exec).isExecutable(),
                 qPrintable(exec));
    }

    void icon_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("size");
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("%1x%1").arg(size);
            QTest::newRow(qPrintable(folder)) << folder << size;
        }
    }

    // The entry's icon exists in the hicolor theme at every size a menu,
    // launcher or task switcher asks for, as a PNG of that size.
    void icon() {
        QFETCH(QString, folder);
        QFETCH(int, size);
        const QString name = desktopEntryKeys(desktopEntryPath()).value(QStringLiteral("Icon"));
        QVERIFY(!name.isEmpty());
        const QString path =
            packaged(QStringLiteral("/usr/share/icons/hicolor/%1/apps/%2.png").arg(folder, name));
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(size, size));
        QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    }

    void scalableIcon() {
        const QString name = desktopEntryKeys(desktopEntryPath()).value(QStringLiteral("Icon"));
        QVERIFY(!name.isEmpty());
        const QByteArray svg = readAll(
            packaged(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/%1.svg").arg(name)));
        QVERIFY2(svg.startsWith("<svg") || svg.startsWith("<?xml"), svg.left(80).constData());
        // A square drawing: the theme scales it into square icon slots.
        QVERIFY2(QRegularExpression(QStringLiteral("viewBox=\"0 0 (\\d+) \\1\""))
                     .match(QString::fromUtf8(svg))
                     .hasMatch(),
                 svg.left(200).constData());
    }

    // The installed runner starts from the unpacked tree with the system's
    // libraries alone, and without a display, as on a machine that runs it
    // from a script.
    void installedCliRuns() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        const Run help = runTool(packaged(QStringLiteral("/usr/bin/voltrace-cli")),
                                 {QStringLiteral("--help")}, env);
        QVERIFY2(help.ran && help.exit_code == 0, qPrintable(describe(help)));
        QCOMPARE(help.out.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("voltrace-cli " VOLTRACE_VERSION));
        QVERIFY2(help.out.contains(QStringLiteral("voltrace-cli measure --profile FILE")),
                 qPrintable(help.out));
    }
};

QTEST_GUILESS_MAIN(DesktopPackageTest)
#include "tst_DesktopPackage.moc"
