// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/SerialNumber.h"

#include "quellin/Errors.h"

namespace quellin {

namespace {
// Ones in bits 0 to 47, the width of the five fields together: 16 + 6 + 8 + 8 + 10.
constexpr unsigned long long kMask48 = (1ULL << 48) - 1;
}

SerialNumber SerialNumber::fromValue(unsigned long long v) {
    SerialNumber s;
    // Each field is shifted down to bit 0 and masked to its width, so bits above 47 drop out. For
    // example, 0x4040830005 gives board_number 5, week 3, year 2, model 1 and product 1.
    s.board_number = static_cast<unsigned>(v & 0xFFFF);
    s.week = static_cast<unsigned>((v >> 16) & 0x3F);
    s.year = static_cast<unsigned>((v >> 22) & 0xFF);
    s.model = static_cast<unsigned>((v >> 30) & 0xFF);
    s.product = static_cast<unsigned>((v >> 38) & 0x3FF);
    return s;
}

unsigned long long SerialNumber::value() const {
    // Widening comes before the shift, as product << 38 does not fit a 32-bit unsigned. The masks
    // keep an oversized field out of its neighbour: a week of 64 adds 0, not a year.
    return (static_cast<unsigned long long>(board_number) & 0xFFFF) |
           ((static_cast<unsigned long long>(week) & 0x3F) << 16) |
           ((static_cast<unsigned long long>(year) & 0xFF) << 22) |
           ((static_cast<unsigned long long>(model) & 0xFF) << 30) |
           ((static_cast<unsigned long long>(product) & 0x3FF) << 38);
}

SerialNumber SerialNumber::fromAnswer(const QString& answer) {
    unsigned long long value = 0;
    int digits = 0;
    int i = 0;
    for (; i < answer.size(); ++i) {
        const QChar c = answer[i];
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            break;
        // Only the low 48 bits count; longer numbers keep their low digits.
        const char ch = c.toLatin1();
        // Setting bit 0x20 folds upper case into lower: 'B' (0x42) becomes 'b' (0x62), which gives
        // 11.
        const unsigned d = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
        value = ((value << 4) | d) & kMask48;
        ++digits;
    }
    for (; i < answer.size(); ++i) {
        if (!answer[i].isSpace())
            break;
    }
    // Leading white space leaves digits at 0, and "12 3" stops at the 3, so both are refused.
    if (digits == 0 || i != answer.size())
        throw ValueError(
            QStringLiteral("invalid literal for int() with base 16: '%1'").arg(answer));
    return fromValue(value);
}

} // namespace quellin
