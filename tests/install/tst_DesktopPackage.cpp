// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package and the desktop install as a user's machine gets them:
// cpack builds the package from the build folder into a temporary folder,
// and the checks read the package with dpkg-deb, validate its desktop entry
// and its AppStream listing, read its copyright file, changelog and manual
// pages, run lintian on it as a distribution would, and run a program from
// an unpacked copy of it.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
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

// Runs a tool to its end; everything the tests call finishes in seconds,
// lintian in tens of seconds on a busy machine.
Run runTool(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
            int timeout_ms = 60000) {
    Run r;
    r.command = program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeout_ms)) {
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

// The environment of a tool whose output is read as text: no display, and
// the plain C locale, so man and groff write ASCII hyphens and no
// typographic quotes.
QProcessEnvironment plainEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LANGUAGE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return env;
}

// The paragraphs of a Debian control-style file (the copyright file), each
// as its fields; a continuation line joins its field's value after a line
// feed.
QList<QMap<QString, QString>> controlParagraphs(const QString& text) {
    QList<QMap<QString, QString>> paragraphs;
    QMap<QString, QString> current;
    QString last;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                paragraphs.append(current);
            current.clear();
            continue;
        }
        if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) {
            current[last] += QLatin1Char('\n') + line.trimmed();
            continue;
        }
        last = line.section(QLatin1Char(':'), 0, 0);
        current.insert(last, line.section(QLatin1Char(':'), 1).trimmed());
    }
    if (!current.isEmpty())
        paragraphs.append(current);
    return paragraphs;
}

// The lines of a tool's report that carry the given severity ("E", "W"),
// in the "E: package: tag details" form lintian and appstreamcli share.
QStringList reportLines(const QString& report, const QString& severity) {
    QStringList found;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(severity + QLatin1String(": ")))
            found.append(line);
    }
    return found;
}

} // namespace

class DesktopPackageTest : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString deb;
    QString root;        // the package unpacked, as dpkg would install it under /
    QStringList entries; // the package's file list, as "./usr/bin/voltrace"
    QMap<QString, QString> control;
    Run lintian;                     // one run over the package, read by every lintian row
    QMap<QString, QString> metainfo; // "component/releases/release@version" -> "4.0.1.0"
    QString metainfo_error;

    static constexpr const char* kMetainfo =
        "/usr/share/metainfo/com.corvane.voltrace.metainfo.xml";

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

    // A field of the packaged changelog's newest entry, as dpkg reads it.
    QString changelogValue(const QString& field) {
        const QString plain = work.filePath(QStringLiteral("changelog"));
        if (!QFileInfo::exists(plain)) {
            const Run unzip =
                runTool(QStringLiteral("gzip"),
                        {QStringLiteral("-dc"),
                         packaged(QStringLiteral("/usr/share/doc/voltrace/changelog.gz"))});
            if (!unzip.ran || unzip.exit_code != 0)
                return QString();
            QFile out(plain);
            if (!out.open(QIODevice::WriteOnly) || out.write(unzip.out.toUtf8()) < 0)
                return QString();
        }
        const Run parse =
            runTool(QStringLiteral("dpkg-parsechangelog"),
                    {QStringLiteral("-l"), plain, QStringLiteral("-S"), field}, plainEnvironment());
        return parse.ran && parse.exit_code == 0 ? parse.out.trimmed() : QString();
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

        // lintian takes seconds; it runs once, and its rows read the report.
        // It writes its tags to standard output, notes about itself (such as
        // running as root) to standard error.
        lintian = runTool(QStringLiteral("lintian"),
                          {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), deb},
                          plainEnvironment(), 240000);

        // The listing's elements and attributes by path, the first of each.
        QXmlStreamReader xml(readAll(packaged(QLatin1String(kMetainfo))));
        QStringList path;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                path.append(xml.name().toString());
                const QString key = path.join(QLatin1Char('/'));
                for (const auto& attribute : xml.attributes()) {
                    const QString attribute_key = key + QLatin1Char('@') + attribute.name();
                    if (!metainfo.contains(attribute_key))
                        metainfo.insert(attribute_key, attribute.value().toString());
                }
            } else if (token == QXmlStreamReader::EndElement) {
                path.removeLast();
            } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
                const QString key = path.join(QLatin1Char('/'));
                if (!metainfo.contains(key))
                    metainfo.insert(key, xml.text().toString().trimmed());
            }
        }
        if (xml.hasError())
            metainfo_error = xml.errorString();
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

    void lintianReports_data() {
        QTest::addColumn<QString>("severity");
        QTest::newRow("no error") << QStringLiteral("E");
        QTest::newRow("no warning") << QStringLiteral("W");
    }

    // lintian, the check a Debian archive runs on every package, has nothing
    // to say against it: a missing copyright file or changelog is an error
    // there, a program without a manual page a warning.
    void lintianReports() {
        QFETCH(QString, severity);
        QVERIFY2(lintian.ran, qPrintable(describe(lintian)));
        QVERIFY2(reportLines(lintian.out, severity).isEmpty(), qPrintable(describe(lintian)));
    }

    // lintian judged the package to its end: a failure exit with no error
    // or warning reported is lintian itself failing, which must not pass
    // for a clean package.
    void lintianFinished() {
        QVERIFY2(lintian.ran, qPrintable(describe(lintian)));
        const bool reported = !reportLines(lintian.out, QStringLiteral("E")).isEmpty() ||
                              !reportLines(lintian.out, QStringLiteral("W")).isEmpty();
        QVERIFY2(lintian.exit_code == 0 || reported, qPrintable(describe(lintian)));
    }

    void compressedReproducibly_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("changelog") << QStringLiteral("/usr/share/doc/voltrace/changelog.gz");
        for (const char* program : {"voltrace", "voltrace-cli", "quellin-sim"}) {
            const QString page =
                QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(QLatin1String(program));
            QTest::newRow(qPrintable(page)) << page;
        }
    }

    // The compressed documents are gzip -9n: at the best compression, with
    // neither the file's name nor a time in the header, so two builds of
    // one tree give the same package.
    void compressedReproducibly() {
        QFETCH(QString, path);
        const QByteArray data = readAll(packaged(path));
        QVERIFY2(data.size() > 10 && data.startsWith("\x1f\x8b\x08"), qPrintable(path));
        const auto byte = [&](int i) { return static_cast<unsigned char>(data.at(i)); };
        constexpr unsigned char kName = 0x08;    // FLG.FNAME: the original name follows
        constexpr unsigned char kSlowest = 0x02; // XFL: maximum compression
        QVERIFY2((byte(3) & kName) == 0, "the header names the original file");
        QCOMPARE(byte(4) | byte(5) | byte(6) | byte(7), 0); // MTIME
        QCOMPARE(byte(8), kSlowest);
    }

    void manualPage_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name_line");
        QTest::newRow("window")
            << QStringLiteral("voltrace")
            << QStringLiteral(
                   "voltrace - measure I-V curves with a Quellin source-measure unit, in a window");
        QTest::newRow("headless runner")
            << QStringLiteral("voltrace-cli")
            << QStringLiteral("voltrace-cli - measure I-V curves with a Quellin source-measure "
                              "unit, without a window");
        QTest::newRow("simulated instrument")
            << QStringLiteral("quellin-sim")
            << QStringLiteral("quellin-sim - simulated Quellin source-measure unit with its "
                              "pixel switching board");
    }

    // Each program has a manual page in section 1 that man shows: its NAME
    // line, a synopsis, every option the packaged program's --help names,
    // and the version the package carries, so the page cannot lag behind
    // the program it describes.
    void manualPage() {
        QFETCH(QString, program);
        QFETCH(QString, name_line);
        const QString entry = QStringLiteral("./usr/share/man/man1/%1.1.gz").arg(program);
        QVERIFY2(entries.contains(QStringLiteral("-rw-r--r-- ") + entry),
                 qPrintable(entries.join(QLatin1Char('\n')) +
                            QLatin1String("\nno manual page: the build makes them with help2man "
                                          "(scripts/install-deps installs it); was it missing "
                                          "when the build folder was configured?")));

        // Wide lines without hyphenation or justification: an option is
        // never broken or spaced apart.
        QProcessEnvironment env = plainEnvironment();
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("250"));
        const Run man =
            runTool(QStringLiteral("man"),
                    {QStringLiteral("--nh"), QStringLiteral("--nj"), QStringLiteral("-l"),
                     packaged(QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(program))},
                    env);
        QVERIFY2(man.ran && man.exit_code == 0, qPrintable(describe(man)));
        QVERIFY2(man.err.isEmpty(), qPrintable(man.err)); // groff's warnings
        const QString page = man.out;
        QVERIFY2(page.contains(QStringLiteral("\nNAME\n       ") + name_line + QLatin1Char('\n')),
                 qPrintable(page));
        QVERIFY2(page.contains(QStringLiteral("\nSYNOPSIS\n       ") + program + QLatin1Char(' ')),
                 qPrintable(page));
        QVERIFY2(page.contains(program + QStringLiteral(" " VOLTRACE_VERSION)), qPrintable(page));

        const Run help = runTool(packaged(QStringLiteral("/usr/bin/")) + program,
                                 {QStringLiteral("--help")}, plainEnvironment());
        QVERIFY2(help.ran && help.exit_code == 0, qPrintable(describe(help)));
        QStringList options;
        const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*[a-z]"));
        for (auto it = option.globalMatch(help.out); it.hasNext();)
            options.append(it.next().captured());
        options.removeDuplicates();
        QVERIFY2(options.contains(QStringLiteral("--version")), qPrintable(help.out));
        for (const QString& name : options)
            QVERIFY2(page.contains(name),
                     qPrintable(name + QLatin1String(" missing from\n") + page));
    }

    void copyrightField_data() {
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("format") << QString() << QStringLiteral("Format")
                                << QStringLiteral("https://www.debian.org/doc/packaging-manuals/"
                                                  "copyright-format/1.0/");
        QTest::newRow("upstream name")
            << QString() << QStringLiteral("Upstream-Name") << QStringLiteral("Voltrace");
        QTest::newRow("source is the homepage")
            << QString() << QStringLiteral("Source") << control.value(QStringLiteral("Homepage"));
        QTest::newRow("every file's licence")
            << QStringLiteral("*") << QStringLiteral("License") << QStringLiteral("GPL-3.0+");
        QTest::newRow("every file's holder")
            << QStringLiteral("*") << QStringLiteral("Copyright") << QStringLiteral("2026 Corvane");
    }

    // The copyright file in the machine-readable form: its header paragraph
    // (no Files field) or the paragraph for the given files.
    void copyrightField() {
        QFETCH(QString, files);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QVERIFY(!expected.isEmpty());
        const auto paragraphs = controlParagraphs(QString::fromUtf8(
            readAll(packaged(QStringLiteral("/usr/share/doc/voltrace/copyright")))));
        QVERIFY(!paragraphs.isEmpty());
        const QMap<QString, QString>* found = nullptr;
        if (files.isEmpty()) {
            found = &paragraphs.first();
        } else {
            for (const auto& paragraph : paragraphs) {
                if (paragraph.value(QStringLiteral("Files")) == files)
                    found = &paragraph;
            }
        }
        QVERIFY2(found, qPrintable(QStringLiteral("no paragraph for files ") + files));
        QCOMPARE(found->value(field), expected);
    }

    // Each licence a Files paragraph names has its own paragraph with the
    // notice, which points at the full text that every Debian system holds.
    void copyrightLicenceTexts() {
        const auto paragraphs = controlParagraphs(QString::fromUtf8(
            readAll(packaged(QStringLiteral("/usr/share/doc/voltrace/copyright")))));
        QSet<QString> named;
        QMap<QString, QString> texts;
        for (const auto& paragraph : paragraphs) {
            const QString licence = paragraph.value(QStringLiteral("License"));
            if (paragraph.contains(QStringLiteral("Files")))
                named.insert(licence.section(QLatin1Char('\n'), 0, 0));
            else if (licence.contains(QLatin1Char('\n')))
                texts.insert(licence.section(QLatin1Char('\n'), 0, 0), licence);
        }
        QVERIFY(!named.isEmpty());
        for (const QString& licence : named) {
            QVERIFY2(texts.contains(licence), qPrintable(licence + QLatin1String(": no text")));
            const QRegularExpression full_text(
                QStringLiteral("\"(/usr/share/common-licenses/[^\"]+)\""));
            const auto m = full_text.match(texts.value(licence));
            QVERIFY2(m.hasMatch(), qPrintable(texts.value(licence)));
            QVERIFY2(QFileInfo::exists(m.captured(1)), qPrintable(m.captured(1)));
        }
    }

    void changelogField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("package") << QStringLiteral("Source")
                                 << control.value(QStringLiteral("Package"));
        QTest::newRow("newest release is this version")
            << QStringLiteral("Version") << QStringLiteral(VOLTRACE_VERSION);
        QTest::newRow("maintainer")
            << QStringLiteral("Maintainer") << control.value(QStringLiteral("Maintainer"));
    }

    // The changelog of a native package, compressed, in the form
    // dpkg-parsechangelog reads; its newest entry is this release.
    void changelogField() {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(changelogValue(field), expected);
    }

    // appstreamcli, which software centres' tools are built on, finds
    // nothing to note in the listing, not even in its pedantic mode.
    void metainfoValidates() {
        const Run validate = runTool(QStringLiteral("appstreamcli"),
                                     {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                      QStringLiteral("--pedantic"), QStringLiteral("--no-color"),
                                      packaged(QLatin1String(kMetainfo))},
                                     plainEnvironment());
        QVERIFY2(validate.ran && validate.exit_code == 0, qPrintable(describe(validate)));
        for (const QString& severity :
             {QStringLiteral("E"), QStringLiteral("W"), QStringLiteral("I"), QStringLiteral("P")})
            QVERIFY2(reportLines(validate.out + validate.err, severity).isEmpty(),
                     qPrintable(describe(validate)));
    }

    void metainfoValue_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString entry = QFileInfo(desktopEntryPath()).fileName();
        QTest::newRow("id is the desktop id")
            << QStringLiteral("component/id") << QFileInfo(entry).completeBaseName();
        QTest::newRow("launches the packaged entry")
            << QStringLiteral("component/launchable") << entry;
        QTest::newRow("name as in the menu")
            << QStringLiteral("component/name")
            << desktopEntryKeys(desktopEntryPath()).value(QStringLiteral("Name"));
        QTest::newRow("a desktop application")
            << QStringLiteral("component@type") << QStringLiteral("desktop-application");
        QTest::newRow("project licence")
            << QStringLiteral("component/project_license") << QStringLiteral("GPL-3.0-or-later");
        QTest::newRow("listing licence")
            << QStringLiteral("component/metadata_license") << QStringLiteral("CC0-1.0");
        QTest::newRow("homepage") << QStringLiteral("component/url")
                                  << control.value(QStringLiteral("Homepage"));
        QTest::newRow("release is this version")
            << QStringLiteral("component/releases/release@version")
            << QStringLiteral(VOLTRACE_VERSION);
        QTest::newRow("release date as in the changelog")
            << QStringLiteral("component/releases/release@date")
            << QDateTime::fromString(changelogValue(QStringLiteral("Date")), Qt::RFC2822Date)
                   .toUTC()
                   .date()
                   .toString(Qt::ISODate);
        QTest::newRow("screenshot at the maker's site")
            << QStringLiteral("component/screenshots/screenshot/image")
            << QStringLiteral("https://www.corvane.com/software/voltrace/images/window.png");
    }

    // The listing names the package's own desktop entry, version and
    // homepage, so a software centre shows and starts what is installed.
    void metainfoValue() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QVERIFY(!expected.isEmpty());
        QVERIFY2(metainfo_error.isEmpty(), qPrintable(metainfo_error));
        QCOMPARE(metainfo.value(key), expected);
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
