// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/CrashHandler.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QThread>

#include "Version.h"
#include "gui/ThrowTrace.h"
#include "kit/ErrorDialog.h"
#include "quellin/Errors.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace voltrace {

namespace {

// Turns an exception into one log entry and sends it to standard error, the log file and a dialog.
// runGuarded and the terminate handler both call reportCurrentFailure, which rethrows the current
// exception to learn its type and message, fetches the call chain from ThrowTrace and hands the
// result to except_hook. The terminate route exists only after installExceptHook has run.
const char kLogName[] = "Corvane Voltrace.log";
const char kDisplayName[] = "Corvane Voltrace";
const char kUnknownKind[] = "unknown failure";

QString typeName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter; if it fails,
    // the raw name is returned.
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && plain) {
        return QString::fromUtf8(plain.get());
    }
#endif
    return QString::fromUtf8(type.name());
}

void writeStandardError(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines) {
        text += line.toUtf8();
        text += '\n';
    }
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

// The cast gives null without an application or with a plain QCoreApplication, and the thread
// comparison is then skipped.
bool onGuiThread() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

[[noreturn]] void onTerminate() {
    // A second failure while the first is reported must not loop.
    static bool reporting = false;
    if (!reporting) {
        reporting = true;
        // Terminate can also be reached with no exception, as when a joinable std::thread is
        // destroyed. The bare throw in reportCurrentFailure would then call terminate again, so a
        // fixed text is reported instead.
        if (std::current_exception()) {
            reportCurrentFailure();
        } else {
            except_hook(QString::fromLatin1(kUnknownKind),
                        QStringLiteral("the C++ runtime ended the program"), QStringList());
        }
    }
    std::abort();
}

} // namespace

QString crashLogPath() {
    return QDir(QDir::tempPath()).filePath(QString::fromLatin1(kLogName));
}

QStringList crashEntry(const QString& kind, const QString& message, const QStringList& trace) {
    // The date is formatted without the user's locale, so the log reads the
    // same everywhere.
    const QString stamp =
        QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yy-MM-dd HH:mm:ss"));
    QStringList lines;
    lines.append(QStringLiteral("[") + stamp + QStringLiteral("] - v") +
                 QString::fromLatin1(kProgramVersion));
    lines.append(trace);
    lines.append(message.isEmpty() ? kind : kind + QStringLiteral(": ") + message);
    return lines;
}

void except_hook(const QString& kind, const QString& message, const QStringList& trace) {
    const QStringList lines = crashEntry(kind, message, trace);
    // Standard error gets the entry without its stamp and version line, and before the file is
    // tried.
    writeStandardError(lines.mid(1));

    const QString path = crashLogPath();
    QFile log(path);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        QByteArray text;
        for (const QString& line : lines) {
            text += line.toUtf8();
            text += '\n';
        }
        log.write(text);
        log.close();
    } else {
        writeStandardError({QStringLiteral("The crash log %1 could not be written: %2")
                                .arg(QDir::toNativeSeparators(path), log.errorString())});
    }

    // exec() blocks until the dialog is closed, so after a terminate the abort waits for the user.
    if (onGuiThread()) {
        ErrorDialog dialog(QString::fromLatin1(kDisplayName), lines, path);
        dialog.exec();
    }
}

void reportCurrentFailure() {
    // These values stay for a thrown object of another type, such as an int; the entry's last line
    // is then the kind alone.
    QString kind = QString::fromLatin1(kUnknownKind);
    QString message;
    const void* object = ThrowTrace::thrownObject();
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type.
        // QuellinError comes first, so its own text() is used rather than what().
        throw;
    } catch (const quellin::QuellinError& failure) {
        // The library's failures are known by their class name alone, as the
        // user reads them in the log ("ConnectionError").
        kind = typeName(typeid(failure));
        // In "quellin::ConnectionError" the last "::" is at 7, so mid(9) leaves "ConnectionError";
        // a name without "::" stays whole.
        const int scope = kind.lastIndexOf(QLatin1String("::"));
        if (scope >= 0) {
            kind = kind.mid(scope + 2);
        }
        message = failure.text();
        if (!object) {
            object = &failure;
        }
    } catch (const std::exception& failure) {
        kind = typeName(typeid(failure));
        message = QString::fromUtf8(failure.what());
        if (!object) {
            object = &failure;
        }
    } catch (...) {
    }

    QStringList trace;
    const QStringList chain = ThrowTrace::callChain(object);
    if (chain.isEmpty()) {
        trace.append(QStringLiteral("Call chain not available"));
    } else {
        trace.append(
            QStringLiteral("Call chain where the failure was thrown, innermost call first:"));
        trace.append(chain);
    }
    except_hook(kind, message, trace);
}

void installExceptHook() {
    ThrowTrace::prepare();
    std::set_terminate(&onTerminate);
}

bool runGuarded(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (...) {
        // Must stay inside this clause: the rethrow needs the exception to be current.
        reportCurrentFailure();
        return false;
    }
}

} // namespace voltrace
