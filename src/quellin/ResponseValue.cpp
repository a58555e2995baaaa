// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/ResponseValue.h"

#include "numbers/NumberText.h"
#include "quellin/Errors.h"

namespace quellin {

// The result is itself a ResponseValue, so its shape drops one level: the matrix [[0.5, 1.5]]
// gives the array [0.5, 1.5], and the array [0.5, 1.5] gives the number 0.5. Emptiness is tested
// before each front() call, which is undefined on an empty container.
ResponseValue ResponseValue::element0() const {
    const QString out_of_range = QStringLiteral("index out of range");
    if (isNone())
        throw TypeError(QStringLiteral("'NoneType' object is not subscriptable"));
    if (isNumber())
        throw TypeError(QStringLiteral("'float' object is not subscriptable"));
    if (isArray()) {
        if (array().empty())
            throw IndexError(QStringLiteral("list ") + out_of_range);
        return ResponseValue(array().front());
    }
    if (isMatrix()) {
        if (matrix().empty())
            throw IndexError(QStringLiteral("list ") + out_of_range);
        return ResponseValue(matrix().front());
    }
    if (isText()) {
        if (text().isEmpty())
            throw IndexError(QStringLiteral("string ") + out_of_range);
        // One character is still a text, so firstNumber() refuses it even when it is a digit.
        return ResponseValue(text().left(1));
    }
    if (textList().isEmpty())
        throw IndexError(QStringLiteral("list ") + out_of_range);
    return ResponseValue(textList().front());
}

// Takes element0() once and, if that gave a matrix row, the front of that row. A matrix whose
// first row is empty passes element0() and is caught by the check here.
double ResponseValue::firstNumber() const {
    const ResponseValue first = element0();
    if (first.isNumber())
        return first.number();
    if (first.isArray()) {
        if (first.array().empty())
            throw IndexError(QStringLiteral("list index out of range"));
        return first.array().front();
    }
    throw TypeError(QStringLiteral("answer is not a number: %1").arg(debugText()));
}

bool ResponseValue::isZeroOrEmpty() const {
    if (isNone())
        return true;
    if (isNumber())
        return number() == 0.0;
    if (isText())
        return text().isEmpty();
    if (isTextList())
        return textList().isEmpty();
    // Only a single zero counts: [0.0] is true, [0.0, 0.0] is false.
    if (isArray())
        return array().empty() || (array().size() == 1 && array().front() == 0.0);
    // A matrix is the only shape left here. [[0.0]] is true, while a matrix holding one empty row
    // is false.
    return matrix().empty() || (matrix().size() == 1 && matrix().front().size() == 1 &&
                                matrix().front().front() == 0.0);
}

namespace {

QString arrayText(const Array& a) {
    QStringList parts;
    for (double v : a)
        parts.append(numbers::formatDouble(v));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString quoted(const QString& s) {
    QString escaped = s;
    // Backslashes go first; done later, this step would double the ones that the other
    // replacements add.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QChar(0), QLatin1String("\\x00"))
        .replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

QString ResponseValue::debugText() const {
    if (isNone())
        return QStringLiteral("None");
    if (isNumber())
        return numbers::formatDouble(number());
    if (isArray())
        return arrayText(array());
    if (isMatrix()) {
        QStringList rows;
        for (const Array& row : matrix())
            rows.append(arrayText(row));
        return QLatin1Char('[') + rows.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    if (isText())
        return quoted(text());
    // Only a list of texts gets this far; each text is quoted by itself, so a comma inside one
    // stays distinct from the separators.
    QStringList parts;
    for (const QString& s : textList())
        parts.append(quoted(s));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace quellin
