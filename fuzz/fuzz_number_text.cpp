// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts: every finite double comes back bit for bit from its text, in
// the notation its magnitude asks for; a text reads as a number exactly when
// it follows the grammar, and then as the correctly rounded value (infinity or
// 0, with the text's sign, beyond the range of a double).

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QRegularExpression>

#include "FuzzCheck.h"
#include "numbers/NumberText.h"

using fuzzcheck::check;
using fuzzcheck::shown;

namespace {

// The grammars, written once more as patterns: the reference the parser must
// agree with. The words are matched in any case, as before.
const QRegularExpression& realGrammar() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[-+]?(?:(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?"
                       "|(?i:inf|infinity|nan))")));
    return re;
}

const QRegularExpression& integerGrammar() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[-+]?[0-9]+")));
    return re;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void roundTrip(double value) {
    if (!std::isfinite(value))
        return;
    const QString text = numbers::formatDouble(value);
    const std::optional<double> back = numbers::parseDouble(text);
    check(back && sameBits(*back, value), "a finite double reads back bit for bit from its text",
          text);
    const double magnitude = std::fabs(value);
    const bool exponent = value != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    check(text.contains(QLatin1Char('e')) == exponent, "the notation follows the magnitude", text);
    check(exponent || text.contains(QLatin1Char('.')), "fixed notation has a point", text);
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

void readsReal(const QString& text) {
    const QString trimmed = text.trimmed();
    const bool grammatical = isAscii(trimmed) && realGrammar().match(trimmed).hasMatch();
    const std::optional<double> parsed = numbers::parseDouble(text);
    check(parsed.has_value() == grammatical,
          "a text is a number exactly when it follows the grammar", shown(text));
    if (!parsed)
        return;
    // strtod of the C locale (the fuzz process never sets another) rounds
    // correctly and gives infinity or 0 beyond the range.
    const std::string bytes = trimmed.toStdString();
    char* end = nullptr;
    const double reference = std::strtod(bytes.c_str(), &end);
    check(end == bytes.c_str() + bytes.size(), "the reference reads the whole text", shown(text));
    check(std::isnan(reference) ? std::isnan(*parsed) : sameBits(*parsed, reference),
          "the value is the correctly rounded one",
          shown(text) + QStringLiteral(" read as ") + numbers::formatDouble(*parsed));
    roundTrip(*parsed);
}

void readsInteger(const QString& text) {
    const QString trimmed = text.trimmed();
    bool grammatical = isAscii(trimmed) && integerGrammar().match(trimmed).hasMatch();
    long long reference = 0;
    if (grammatical) {
        const std::string bytes = trimmed.toStdString();
        errno = 0;
        reference = std::strtoll(bytes.c_str(), nullptr, 10);
        grammatical = errno != ERANGE;
    }
    const std::optional<long long> parsed = numbers::parseInteger(text);
    check(parsed.has_value() == grammatical,
          "a text is an integer exactly when it is one sign at most and digits that fit",
          shown(text));
    check(!parsed || *parsed == reference, "the integer's value", shown(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        roundTrip(value);
    }
    const QString text = fuzzcheck::textOf(data, size);
    readsReal(text);
    readsInteger(text);
    return 0;
}
