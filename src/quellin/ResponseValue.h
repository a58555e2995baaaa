// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An instrument answer after conversion: no value, a number, an array, a
// matrix, a text or a list of texts. Callers take element 0 of it.

#include <variant>
#include <vector>

#include <QString>
#include <QStringList>

namespace quellin {

using Array = std::vector<double>;
using Matrix = std::vector<Array>;

class ResponseValue {
public:
    using Variant = std::variant<std::monostate, double, Array, Matrix, QString, QStringList>;

    ResponseValue() = default;
    ResponseValue(double number) : value(number) {}
    ResponseValue(Array array) : value(std::move(array)) {}
    ResponseValue(Matrix matrix) : value(std::move(matrix)) {}
    ResponseValue(QString text) : value(std::move(text)) {}
    ResponseValue(QStringList texts) : value(std::move(texts)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(value); }
    bool isNumber() const { return std::holds_alternative<double>(value); }
    bool isArray() const { return std::holds_alternative<Array>(value); }
    bool isMatrix() const { return std::holds_alternative<Matrix>(value); }
    bool isText() const { return std::holds_alternative<QString>(value); }
    bool isTextList() const { return std::holds_alternative<QStringList>(value); }

    double number() const { return std::get<double>(value); }
    const Array& array() const { return std::get<Array>(value); }
    const Matrix& matrix() const { return std::get<Matrix>(value); }
    const QString& text() const { return std::get<QString>(value); }
    const QStringList& textList() const { return std::get<QStringList>(value); }

    // Element 0: of an array its first number, of a matrix its first row, of
    // a text its first character, of a list of texts its first text. An
    // empty array, matrix, text or list raises IndexError; a number or no
    // value raises TypeError.
    ResponseValue element0() const;

    // Element 0 read as a number: the first number of an array, or of a
    // matrix the first number of its first row. Other shapes raise as
    // element0() does, or TypeError when element 0 is not a number.
    double firstNumber() const;

    // True for no value, the number 0, empty text, an empty array, matrix or
    // list, and an array or matrix whose single element is 0.
    bool isZeroOrEmpty() const;

    bool operator==(const ResponseValue& other) const { return value == other.value; }
    bool operator!=(const ResponseValue& other) const { return !(*this == other); }

    // A readable form for test messages: None, 3.5, [0.5, 1.5], [[0.5, 1.2e-06]], 'text', ['a',
    // 'b'].
    QString debugText() const;

    Variant value;
};

} // namespace quellin
