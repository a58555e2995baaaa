// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/PixelDataFile.h"

#include <cmath>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "numbers/NumberText.h"

namespace voltrace {

namespace {

PixelDataFile::Outcome failure(const QString& error) {
    PixelDataFile::Outcome outcome;
    outcome.error = error;
    return outcome;
}

// The fields of one CSV row: comma separated, a field in double quotes may
// hold commas and doubled quotes. No value for a quote left open.
std::optional<QStringList> fields(const QString& line) {
    QStringList out;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            out.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (quoted)
        return std::nullopt;
    out.append(field);
    return out;
}

// A finite number, or why the text is none.
std::optional<double> finiteNumber(const QString& text, QString* problem) {
    const std::optional<double> value = numbers::parseDouble(text);
    if (!value) {
        *problem = QStringLiteral("\"%1\" is not a number").arg(text.trimmed());
        return std::nullopt;
    }
    if (!std::isfinite(*value)) {
        *problem = QStringLiteral("%1 is not a finite number").arg(text.trimmed());
        return std::nullopt;
    }
    return value;
}

} // namespace

PixelDataFile::Outcome PixelDataFile::read(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return failure(QStringLiteral("no such file"));
    // A folder, a device or a pipe is never opened: a pipe could hold the
    // reader forever, a device give bytes without end.
    if (!info.isFile())
        return failure(QStringLiteral("not a regular file"));
    if (info.size() > kMaxBytes)
        return failure(QStringLiteral("larger than 64 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(file.errorString());
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(file.errorString());
    if (bytes.size() > kMaxBytes)
        return failure(QStringLiteral("larger than 64 MiB"));
    return parse(bytes);
}

PixelDataFile::Outcome PixelDataFile::parse(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    // A spreadsheet may start its UTF-8 text with a byte order mark.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));

    Outcome outcome;
    outcome.record = PixelRecord(false, lines.size());
    bool header_seen = false;
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        const std::optional<QStringList> cells = fields(line);
        if (!cells)
            return failure(where + QStringLiteral("a quoted field does not end"));
        if (cells->size() < 2)
            return failure(where + QStringLiteral("fewer than two columns"));
        if (!header_seen) {
            header_seen = true;
            // The headings name the columns; a first row of two numbers is
            // a file without them, and its first point.
            if (!numbers::parseDouble(cells->at(0)) || !numbers::parseDouble(cells->at(1)))
                continue;
        }
        QString problem;
        const std::optional<double> voltage = finiteNumber(cells->at(0), &problem);
        if (!voltage)
            return failure(where + QStringLiteral("voltage ") + problem);
        // A whole-number zero, or nothing at all, is a current that was not
        // measured.
        const QString current_text = cells->at(1).trimmed();
        Reading current = Reading::notMeasured();
        if (current_text != QLatin1String("0") && !current_text.isEmpty()) {
            const std::optional<double> value = finiteNumber(current_text, &problem);
            if (!value)
                return failure(where + QStringLiteral("current ") + problem);
            current = Reading::measured(*value);
        }
        outcome.record.append(Point{Reading::measured(*voltage), current, Reading::notMeasured()});
    }
    if (!header_seen)
        return failure(QStringLiteral("the file is empty"));
    outcome.ok = true;
    return outcome;
}

std::optional<int> PixelDataFile::pixelOfName(const QString& file_name) {
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|\\s)Pixel (\\d{1,9})(?: \\(\\d+\\))?\\.[cC][sS][vV]$"));
    const QRegularExpressionMatch match = pattern.match(file_name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace voltrace
