#include "quellin/ResponseParser.h"

#include <QRegularExpression>

#include "quellin/Errors.h"
#include "quellin/NumberText.h"

namespace quellin {
namespace ResponseParser {

namespace {

// The number of the instrument's answers: optional sign, digits, optional
// fraction, optional exponent with a lower-case "e", an optional "-" (never
// "+") and digits, which may even carry a fraction of their own.
const QString kNumber = QStringLiteral("[-+]?[0-9]+(?:\\.[0-9]+)?(?:e-?[0-9]+(?:\\.[0-9]+)?)?");

const QRegularExpression& matrixForm() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("\\[(?:%1,%1;?)+\\]\\n?").arg(kNumber)));
    return re;
}

const QRegularExpression& arrayForm() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("\\[(?:%1;?)+\\]\\n?").arg(kNumber)));
    return re;
}

const QRegularExpression& numberForm() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("%1\\n?").arg(kNumber)));
    return re;
}

bool isStripChar(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
           c == QLatin1Char(';');
}

double readPiece(const QString& piece) {
    const std::optional<double> v = parseDouble(piece);
    if (!v)
        throw ValueError(QStringLiteral("could not convert string to float: '%1'").arg(piece));
    return *v;
}

} // namespace

QString strip(const QString& text) {
    int begin = 0;
    int end = text.size();
    while (begin < end && isStripChar(text[begin]))
        ++begin;
    while (end > begin && isStripChar(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

Array array(const QString& text) {
    Array out;
    for (const QString& piece : strip(text).split(QLatin1Char(';')))
        out.push_back(readPiece(piece));
    return out;
}

Matrix matrix(const QString& text) {
    Matrix out;
    for (const QString& row : strip(text).split(QLatin1Char(';'))) {
        Array values;
        for (const QString& piece : row.split(QLatin1Char(',')))
            values.push_back(readPiece(piece));
        out.push_back(std::move(values));
    }
    return out;
}

double number(const QString& text) { return readPiece(text); }

ResponseValue automatic(const std::optional<QString>& maybe_text) {
    if (!maybe_text)
        return ResponseValue();
    const QString& text = *maybe_text;
    if (matrixForm().match(text).hasMatch())
        return ResponseValue(matrix(text));
    if (arrayForm().match(text).hasMatch())
        return ResponseValue(array(text));
    if (numberForm().match(text).hasMatch())
        return ResponseValue(number(text));
    if (text.contains(QLatin1Char('\n'))) {
        const QStringList pieces = strip(text).split(QLatin1Char('\n'));
        if (pieces.size() == 1)
            return ResponseValue(pieces.front());
        return ResponseValue(pieces);
    }
    return ResponseValue(text);
}

bool hasFormatter(const QString& format) {
    static const QStringList names{QStringLiteral("strip"),  QStringLiteral("array"),
                                   QStringLiteral("matrix"), QStringLiteral("number"),
                                   QStringLiteral("none"),   QStringLiteral("auto")};
    return names.contains(format);
}

std::optional<ResponseValue> convert(const QString& format, const std::optional<QString>& text) {
    if (format == QLatin1String("auto"))
        return automatic(text);
    if (!hasFormatter(format))
        return std::nullopt;
    if (!text)
        return ResponseValue();
    if (format == QLatin1String("none"))
        return ResponseValue(*text);
    if (format == QLatin1String("strip"))
        return ResponseValue(strip(*text));
    if (format == QLatin1String("array"))
        return ResponseValue(array(*text));
    if (format == QLatin1String("matrix"))
        return ResponseValue(matrix(*text));
    return ResponseValue(number(*text));
}

} // namespace ResponseParser
} // namespace quellin
