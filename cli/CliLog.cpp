#include "CliLog.h"

#include <cstdio>

#include <QByteArray>
#include <QLocale>
#include <QTime>

namespace {

void writeLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QString CliLog::prefix() {
    // The log's clock reads the same in every locale.
    return QLocale::c().toString(QTime::currentTime(), QStringLiteral("HH:mm")) +
           QStringLiteral(": ");
}

void CliLog::message(const QString& text) {
    writeLine(stdout, prefix() + text);
}

void CliLog::error(const QString& text) {
    writeLine(stderr, prefix() + text);
}

void CliLog::plain(const QString& text) {
    writeLine(stdout, text);
}

void CliLog::plainError(const QString& text) {
    writeLine(stderr, text);
}
