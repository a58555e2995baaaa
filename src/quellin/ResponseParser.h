// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The formatter table: how an answer text becomes a response value.

#include <optional>

#include <QStringView>

#include "quellin/ResponseValue.h"

namespace quellin {

namespace ResponseParser {

// Applies the named conversion: "strip", "array", "matrix", "number", "none"
// or "auto". An unknown name gives no value here; the session then returns
// the text unchanged and logs "Formatter not found".
std::optional<ResponseValue> convert(const QString& format, const std::optional<QString>& text);

bool hasFormatter(const QString& format);

// The automatic rule: matrix form, array form, number form, text with line
// feeds, or the text unchanged. No value stays no value. Raises ValueError
// when a piece of an array or matrix does not read as a double.
ResponseValue automatic(const std::optional<QString>& text);

// The three forms of the automatic rule, built on one number: an optional
// sign, digits, an optional fraction, an optional exponent of a lower-case
// "e", an optional "-" and digits with an optional fraction.
//   Matrix: "[", one or more pairs "number,number" each with an optional ";",
//           "]", at most one "\n".
//   Array:  "[", one or more numbers each with an optional ";", "]", at most
//           one "\n".
//   Number: a number, at most one "\n".
enum class Form { Matrix, Array, Number };
// Whether the whole text has the form; the cost is linear in its length.
bool hasForm(Form form, QStringView text);

// "\n", "[", "]" and ";" removed from both ends.
QString strip(const QString& text);
Array array(const QString& text);
Matrix matrix(const QString& text);
double number(const QString& text);

} // namespace ResponseParser

} // namespace quellin
