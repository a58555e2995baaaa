// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one place where numbers become text and text becomes numbers. Command
// arguments, profile values and CSV cells all use it, and none of it depends
// on the process locale (Qt applies the user's locale to the C library, where
// a half would otherwise be written "0,5").

#include <optional>

#include <QString>
#include <QStringView>

namespace numbers {

// The shortest decimal text that reads back as the same double: ".0" on
// integral values, fixed notation for zero and for magnitudes from 1e-4 up to
// (not including) 1e16, exponent notation otherwise with a sign and at least
// two exponent digits: 1.0, -0.5, 0.0001, 0.30000000000000004, 1e-05,
// 2.5e-06, 1e+16. Infinities and NaN give "inf", "-inf" and "nan".
QString formatDouble(double value);

// Decimal digits with a leading "-" when negative.
QString formatInteger(long long value);

// "True" or "False".
QString formatBool(bool value);

// A decimal number text: optional blanks around it, an optional sign, digits
// with an optional fraction, an optional exponent ("1e5", "2.5E-3", ".5" and
// "5." are numbers too), or the words "inf", "infinity" and "nan" in any case.
// The whole text must be the number; anything else ("+-1", "1e309x",
// "nan(abc)") gives no value. A value beyond the range of a double reads as
// infinity with its sign, one too small for it as 0 with its sign, with or
// without an exponent.
std::optional<double> parseDouble(QStringView text);

// An integer text: optional blanks around it, one optional sign, decimal
// digits. A fraction, a word, a second sign or a value beyond a long long
// gives no value.
std::optional<long long> parseInteger(QStringView text);

} // namespace numbers
