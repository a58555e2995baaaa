// SPDX-License-Identifier: GPL-3.0-or-later
// Serial numbers: the answer to "serial" decodes exactly when it is
// hexadecimal digits followed by nothing but white space, and then into the
// low 48 bits of that number, field by field.

#include <algorithm>
#include <cstdint>

#include "FuzzCheck.h"
#include "quellin/Errors.h"
#include "quellin/SerialNumber.h"

using fuzzcheck::check;
using fuzzcheck::shown;

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzzcheck::textOf(data, size);

    // The reference: the digits, then white space to the end; the value from
    // the last twelve digits alone.
    int digits = 0;
    while (digits < text.size() && hexDigit(text[digits]) >= 0)
        ++digits;
    int end = digits;
    while (end < text.size() && text[end].isSpace())
        ++end;
    const bool valid = digits > 0 && end == text.size();
    unsigned long long low48 = 0;
    for (int i = std::max(0, digits - 12); i < digits; ++i)
        low48 = (low48 << 4) | static_cast<unsigned>(hexDigit(text[i]));

    try {
        const quellin::SerialNumber serial = quellin::SerialNumber::fromAnswer(text);
        check(valid, "only hexadecimal digits and trailing white space decode", shown(text));
        check(serial.value() == low48, "the value is the low 48 bits", shown(text));
        check(serial.board_number < (1u << 16) && serial.week < (1u << 6) &&
                  serial.year < (1u << 8) && serial.model < (1u << 8) &&
                  serial.product < (1u << 10),
              "every field fits its width", shown(text));
        check(serial.board_number == (low48 & 0xFFFF) && serial.week == ((low48 >> 16) & 0x3F) &&
                  serial.year == ((low48 >> 22) & 0xFF) && serial.model == ((low48 >> 30) & 0xFF) &&
                  serial.product == ((low48 >> 38) & 0x3FF),
              "the fields are their bit ranges", shown(text));
        check(quellin::SerialNumber::fromValue(serial.value()) == serial,
              "the fields come back from their value", shown(text));
    } catch (const quellin::ValueError&) {
        check(!valid, "hexadecimal digits with trailing white space decode", shown(text));
    }
    return 0;
}
