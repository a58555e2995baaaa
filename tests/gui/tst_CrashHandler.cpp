// SPDX-License-Identifier: GPL-3.0-or-later
// The crash handler: a failure that escapes a button's handler is logged once
// with the call chain of the throw, shown in the crash dialog with the same
// text, and the program goes on; failures during start-up and on other
// threads end the program after their entry is written.

#include <functional>
#include <vector>
#include <stdexcept>

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "ModalAnswerer.h"
#include "gui/CrashHandler.h"
#include "gui/GuardedApplication.h"
#include "gui/ThrowTrace.h"
#include "kit/ErrorDialog.h"
#include "quellin/Errors.h"

using testutil::ModalAnswerer;

Q_DECLARE_METATYPE(std::function<void()>)

namespace {

QString readLog() {
    QFile log(voltrace::crashLogPath());
    if (!log.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(log.readAll());
}

// The entries of the log, split at their header lines.
QStringList entries(const QString& log) {
    static const QRegularExpression header(
        QStringLiteral("^\\[\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] - v4\\.0\\.1\\.0$"),
        QRegularExpression::MultilineOption);
    QStringList found;
    auto it = header.globalMatch(log);
    QList<int> starts;
    while (it.hasNext()) {
        starts.append(it.next().capturedStart());
    }
    for (int i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : log.size();
        found.append(log.mid(starts[i], end - starts[i]));
    }
    return found;
}

struct SeenDialog {
    QString title;
    QString text;
    QString detailed;
    QString detail_widget_text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

} // namespace

class CrashHandlerTest : public QObject {
    Q_OBJECT

public:
    void throwConnectionRefused();
    void throwValueError();
    void throwLogicError();

private slots:
    void init() { QFile::remove(voltrace::crashLogPath()); }

    void logLivesInTheTemporaryFolder() {
        QCOMPARE(voltrace::crashLogPath(),
                 QDir(QDir::tempPath()).filePath(QStringLiteral("Corvane Voltrace.log")));
        // The test runs in a home of its own, so the log is not the user's.
        QVERIFY(qEnvironmentVariableIsSet("TMPDIR"));
        QVERIFY(voltrace::crashLogPath().startsWith(qEnvironmentVariable("TMPDIR")));
    }

    // A button whose handler throws: one entry, header first, the throwing
    // function in the chain, the kind and message last; the dialog shows the
    // entry exactly; the program goes on and the button still works.
    void buttonFailureAppendsOneEntry() {
        QPushButton button(QStringLiteral("Fail"));
        int handled = 0;
        connect(&button, &QPushButton::clicked, this, [&] {
            ++handled;
            throwConnectionRefused();
        });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        QList<SeenDialog> seen;
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* box = qobject_cast<ErrorDialog*>(dialog);
            QVERIFY(box);
            SeenDialog d{box->windowTitle(), box->text(),       box->detailedText(),
                         QString(),          box->textFormat(), box->icon()};
            if (auto* details = box->findChild<QTextEdit*>()) {
                d.detail_widget_text = details->toPlainText();
            }
            seen.append(d);
            ModalAnswerer::clickOk(dialog);
        });
        QTest::mouseClick(&button, Qt::LeftButton);

        QCOMPARE(handled, 1);
        QCOMPARE(seen.size(), 1);
        const QString log = readLog();
        const QStringList found = entries(log);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first(), log);
        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.first().startsWith(QLatin1Char('[')));
        QVERIFY2(log.contains(QStringLiteral("CrashHandlerTest::throwConnectionRefused()")),
                 qPrintable(log));
        QCOMPARE(lines.last(), QStringLiteral("ConnectionError: [Errno 111] Connection refused"));
        QVERIFY(log.endsWith(QLatin1Char('\n')));

        const SeenDialog& d = seen.first();
        QCOMPARE(d.title, QStringLiteral("Corvane Voltrace Error"));
        QCOMPARE(d.icon, QMessageBox::Critical);
        QCOMPARE(d.format, Qt::PlainText);
        QCOMPARE(d.text, QStringLiteral("Corvane Voltrace has encountered an unexpected error.\n"
                                        "It has been logged in ") +
                             QDir::toNativeSeparators(voltrace::crashLogPath()));
        QCOMPARE(d.detailed, log);
        QCOMPARE(d.detail_widget_text, log);

        // Still running: the event loop delivers the next click.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(handled, 2);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(entries(readLog()).size(), 2);
    }

    // Two different failures: two entries, in the order they happened, each
    // with the chain of its own throw.
    void twoFailuresGiveTwoEntries() {
        QPushButton first(QStringLiteral("First"));
        QPushButton second(QStringLiteral("Second"));
        connect(&first, &QPushButton::clicked, this, [this] { throwConnectionRefused(); });
        connect(&second, &QPushButton::clicked, this, [this] { throwValueError(); });
        ModalAnswerer answerer(&ModalAnswerer::pressEscape);
        QTest::mouseClick(&first, Qt::LeftButton);
        QTest::mouseClick(&second, Qt::LeftButton);
        QCOMPARE(answerer.answered(), 2);

        const QStringList found = entries(readLog());
        QCOMPARE(found.size(), 2);
        QVERIFY(found[0].contains(QStringLiteral("throwConnectionRefused")));
        QVERIFY(!found[0].contains(QStringLiteral("throwValueError")));
        QVERIFY(
            found[0].endsWith(QStringLiteral("ConnectionError: [Errno 111] Connection refused\n")));
        QVERIFY(found[1].contains(QStringLiteral("throwValueError")));
        QVERIFY(found[1].endsWith(QStringLiteral("ValueError: Invalid sweep <b>settings</b>\n")));
    }

    // The last line for each kind of failure; a failure's message is shown
    // as it is, markup included, since the dialog shows plain text.
    void lastLineNamesTheKind_data() {
        QTest::addColumn<std::function<void()>>("thrower");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("connection error") << std::function<void()>([] {
            throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
        }) << QStringLiteral("ConnectionError: [Errno 111] Connection refused");
        QTest::newRow("serial port error") << std::function<void()>([] {
            throw quellin::SerialPortError(QStringLiteral("could not open port COM3"));
        }) << QStringLiteral("SerialPortError: could not open port COM3");
        QTest::newRow("index error") << std::function<void()>([] {
            throw quellin::IndexError(QStringLiteral("list index out of range"));
        }) << QStringLiteral("IndexError: list index out of range");
        QTest::newRow("standard exception")
            << std::function<void()>([] { throw std::runtime_error("disk <full>"); })
            << QStringLiteral("std::runtime_error: disk <full>");
        QTest::newRow("thrown inside the C++ library")
            << std::function<void()>([] {
                   std::vector<int> empty;
                   (void)empty.at(3);
               })
            << QStringLiteral("std::out_of_range: vector::_M_range_check: __n (which is 3) >= "
                              "this->size() (which is 0)");
        QTest::newRow("anything else")
            << std::function<void()>([] { throw 42; }) << QStringLiteral("unknown failure");
    }
    void lastLineNamesTheKind() {
        QFETCH(std::function<void()>, thrower);
        QFETCH(QString, last_line);
        QPushButton button;
        connect(&button, &QPushButton::clicked, this, [&] { thrower(); });
        QString detailed;
        ModalAnswerer answerer([&](QWidget* dialog) {
            detailed = qobject_cast<ErrorDialog*>(dialog)->detailedText();
            ModalAnswerer::closeWindow(dialog);
        });
        QTest::mouseClick(&button, Qt::LeftButton);
        const QString log = readLog();
        QCOMPARE(entries(log).size(), 1);
        QCOMPARE(log.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(), last_line);
        QCOMPARE(detailed, log);
        if (voltrace::ThrowTrace::available()) {
            QVERIFY2(log.contains(QStringLiteral("Call chain where the failure was thrown")),
                     qPrintable(log));
        }
    }

    // A failure whose throw left no record (made as an exception_ptr and
    // rethrown) says so; it never borrows the chain of an earlier failure,
    // not even of one handled just before whose memory it reuses.
    void noChainOfAnotherFailure() {
        try {
            throwConnectionRefused();
        } catch (const quellin::ConnectionError&) {
        }
        QPushButton button;
        connect(&button, &QPushButton::clicked, this, [this] {
            // Handled just before, so the new failure takes its memory.
            try {
                throwLogicError();
            } catch (const std::logic_error&) {
            }
            std::rethrow_exception(std::make_exception_ptr(std::logic_error("made, not thrown")));
        });
        ModalAnswerer answerer(&ModalAnswerer::clickOk);
        QTest::mouseClick(&button, Qt::LeftButton);
        const QString log = readLog();
        QCOMPARE(entries(log).size(), 1);
        QVERIFY2(!log.contains(QStringLiteral("throwConnectionRefused")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("throwLogicError")), qPrintable(log));
        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1], QStringLiteral("Call chain not available"));
        QCOMPARE(lines[2], QStringLiteral("std::logic_error: made, not thrown"));
    }

    // A failure during start-up is reported the same way and start-up says
    // it failed, so the program ends with a failure status.
    void startupFailureIsReported() {
        ModalAnswerer answerer(&ModalAnswerer::clickOk);
        const bool started = voltrace::runGuarded([this] { throwValueError(); });
        QVERIFY(!started);
        QCOMPARE(answerer.answered(), 1);
        const QString log = readLog();
        QCOMPARE(entries(log).size(), 1);
        QVERIFY(log.contains(QStringLiteral("throwValueError")));
        QVERIFY(voltrace::runGuarded([] {}));
        QCOMPARE(entries(readLog()).size(), 1);
    }

    // A failure that nothing catches (here on a thread of its own) reaches
    // the terminate handler: the entry is written, the report goes to
    // standard error, and the program ends abnormally.
    void uncaughtFailureEndsTheProgram() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(CRASH_PROBE), QStringList());
        QVERIFY(probe.waitForFinished(30000));
        QVERIFY(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0);

        QFile log(QDir(tmp.path()).filePath(QStringLiteral("Corvane Voltrace.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(entries(text).size(), 1);
        QVERIFY2(text.contains(QStringLiteral("throwFromWorker()")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("TimeoutError: [Errno 110] Connection timed out\n")));
        const QString report = QString::fromUtf8(probe.readAllStandardError());
        QVERIFY2(report.contains(QStringLiteral("TimeoutError: [Errno 110] Connection timed out")),
                 qPrintable(report));
        QVERIFY(report.contains(QStringLiteral("throwFromWorker()")));
    }
};

[[gnu::noinline]] void CrashHandlerTest::throwConnectionRefused() {
    throw quellin::ConnectionError(111, QStringLiteral("Connection refused"));
}

[[gnu::noinline]] void CrashHandlerTest::throwLogicError() {
    throw std::logic_error("thrown and handled");
}

[[gnu::noinline]] void CrashHandlerTest::throwValueError() {
    throw quellin::ValueError(QStringLiteral("Invalid sweep <b>settings</b>"));
}

int main(int argc, char** argv) {
    voltrace::GuardedApplication app(argc, argv);
    CrashHandlerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CrashHandler.moc"
