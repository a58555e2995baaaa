// SPDX-License-Identifier: GPL-3.0-or-later
// Instrument answers: a received chunk decodes exactly when it is valid
// UTF-8, keeping every character (a byte-order mark too); the automatic
// rule's result has the shape of the first form the text has, and the forms
// agree with their patterns; conversions and element 0 fail only with the
// library's own failure kinds.

#include <cstdint>

#include <QRegularExpression>
#include <QTextCodec>

#include "FuzzCheck.h"
#include "quellin/Connection.h"
#include "quellin/Errors.h"
#include "quellin/ResponseParser.h"

using fuzzcheck::check;
using fuzzcheck::shown;
using quellin::ResponseValue;
using Form = quellin::ResponseParser::Form;

namespace {

// The forms as the instrument's documentation writes them. A backtracking
// matcher takes exponential time on some texts, so only short texts are
// compared with them.
constexpr int kLongestCompared = 16;

QRegularExpression formPattern(Form form) {
    const QString number = QStringLiteral("[-+]?[0-9]+(?:\\.[0-9]+)?(?:e-?[0-9]+(?:\\.[0-9]+)?)?");
    const QString body = form == Form::Matrix ? QStringLiteral("\\[(?:%1,%1;?)+\\]\\n?").arg(number)
                         : form == Form::Array ? QStringLiteral("\\[(?:%1;?)+\\]\\n?").arg(number)
                                               : QStringLiteral("%1\\n?").arg(number);
    return QRegularExpression(QRegularExpression::anchoredPattern(body));
}

void decodes(const QByteArray& bytes) {
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    const bool valid = state.invalidChars == 0 && state.remainingChars == 0;
    try {
        const QString text = quellin::decodeChunk(bytes);
        check(valid, "only valid UTF-8 decodes", QString::fromLatin1(bytes.toHex()));
        check(text.toUtf8() == bytes, "decoding keeps every character",
              QString::fromLatin1(bytes.toHex()));
    } catch (const quellin::DecodeError&) {
        check(!valid, "valid UTF-8 decodes", QString::fromLatin1(bytes.toHex()));
    }
}

void formsAgreeWithPatterns(const QString& text, const bool has[3]) {
    if (text.size() > kLongestCompared)
        return;
    static const QRegularExpression patterns[3] = {
        formPattern(Form::Matrix), formPattern(Form::Array), formPattern(Form::Number)};
    for (int f = 0; f < 3; ++f)
        check(patterns[f].match(text).hasMatch() == has[f], "a form agrees with its pattern",
              QStringLiteral("form %1 of %2").arg(f).arg(shown(text)));
}

// Element 0 and the readings built on it fail only as index or type errors.
void takesElementZero(const ResponseValue& value) {
    try {
        value.element0();
    } catch (const quellin::IndexError&) {
    } catch (const quellin::TypeError&) {
    }
    try {
        value.firstNumber();
    } catch (const quellin::IndexError&) {
    } catch (const quellin::TypeError&) {
    }
    value.isZeroOrEmpty();
}

void automaticRule(const QString& text) {
    const bool has[3] = {quellin::ResponseParser::hasForm(Form::Matrix, text),
                         quellin::ResponseParser::hasForm(Form::Array, text),
                         quellin::ResponseParser::hasForm(Form::Number, text)};
    formsAgreeWithPatterns(text, has);

    ResponseValue value;
    bool refused = false;
    try {
        value = quellin::ResponseParser::automatic(text);
    } catch (const quellin::ValueError&) {
        refused = true;
    }
    if (has[0])
        check(refused || value.isMatrix(), "matrix form gives a matrix", shown(text));
    else if (has[1])
        check(refused || value.isArray(), "array form gives an array", shown(text));
    else if (has[2])
        check(refused || value.isNumber(), "number form gives a number", shown(text));
    else
        check(!refused && (value.isText() || value.isTextList()),
              "a text of no form stays text and never fails", shown(text));
    if (!refused)
        takesElementZero(value);
}

void namedFormatters(const QString& text) {
    for (const char* name : {"strip", "array", "matrix", "number", "none"}) {
        const QString format = QLatin1String(name);
        try {
            const std::optional<ResponseValue> value =
                quellin::ResponseParser::convert(format, text);
            check(value.has_value(), "a named formatter gives a value", format);
            takesElementZero(*value);
        } catch (const quellin::ValueError&) {
            check(format == QLatin1String("array") || format == QLatin1String("matrix") ||
                      format == QLatin1String("number"),
                  "only the reading formatters refuse a text",
                  format + QLatin1Char(' ') + shown(text));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    decodes(bytes);
    const QString text = fuzzcheck::textOf(data, size);
    automaticRule(text);
    namedFormatters(text);
    return 0;
}
