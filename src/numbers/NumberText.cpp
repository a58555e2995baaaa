// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbers/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace numbers {

namespace {

bool isBlank(QChar c) {
    return c.isSpace();
}

// Blanks stripped, as Latin-1 bytes; empty when a non-Latin-1 character is in
// the way (no number holds one).
std::string strippedAscii(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    std::string out;
    out.reserve(static_cast<size_t>(end - begin));
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7f)
            return {};
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The value of a decimal text (no sign) that from_chars found out of range:
// infinity when its magnitude is above the largest double, 0 when it is below
// the smallest. The decimal exponent of its first significant digit tells
// which, whether or not the text has an exponent ("1" and 309 zeros is as
// large as "1e309").
double outOfRangeValue(std::string_view text) {
    long long exponent = 0; // of the first significant digit
    bool seen_digit = false;
    bool after_point = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            after_point = true;
        } else if (c < '0' || c > '9') {
            break; // 'e' or 'E'
        } else if (!seen_digit) {
            // Zeros after the point and before the first significant digit,
            // and that digit itself when it follows the point, lower it.
            seen_digit = c != '0';
            if (after_point)
                --exponent;
        } else if (!after_point) {
            ++exponent;
        }
    }
    if (i < text.size()) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        // Saturates: any written exponent beyond this decides on its own.
        constexpr long long kCap = 1'000'000'000'000LL;
        long long written = 0;
        for (; i < text.size(); ++i)
            written = std::min(kCap, written * 10 + (text[i] - '0'));
        exponent += exponent_negative ? -written : written;
    }
    return exponent >= 0 ? HUGE_VAL : 0.0;
}

} // namespace

QString formatDouble(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    // The shortest round-trip digits, in scientific form: "d[.ddd]e±XX".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);

    const double magnitude = std::fabs(value);
    if (value != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16))
        return QString::fromLatin1(sci.data(), static_cast<int>(sci.size()));

    const bool negative = sci[0] == '-';
    const size_t epos = sci.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < epos; ++i)
        if (sci[i] != '.')
            digits.push_back(sci[i]);
    const int exponent = std::atoi(sci.c_str() + epos + 1);

    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        const size_t int_len = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, int_len);
            out += '.';
            out += digits.substr(int_len);
        }
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return QString::fromLatin1(out.data(), static_cast<int>(out.size()));
}

QString formatInteger(long long value) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

QString formatBool(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

std::optional<double> parseDouble(QStringView text) {
    const std::string s = strippedAscii(text);
    if (s.empty())
        return std::nullopt;
    size_t start = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        start = 1;
    }
    // from_chars takes no sign of its own beyond "-" and would read a second
    // sign ("+-1", "--1") as part of the number.
    if (start < s.size() && (s[start] == '+' || s[start] == '-'))
        return std::nullopt;
    // from_chars also reads a payload after "nan" ("nan(abc)"); the words
    // "inf", "infinity" and "nan" stand alone or not at all.
    if (s.find('(') != std::string::npos)
        return std::nullopt;
    double value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    // Out of range or not, a text with anything after the number is no number.
    if (res.ptr != last)
        return std::nullopt;
    if (res.ec == std::errc::result_out_of_range)
        value = outOfRangeValue(std::string_view(first, static_cast<size_t>(last - first)));
    else if (res.ec != std::errc())
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<long long> parseInteger(QStringView text) {
    const std::string s = strippedAscii(text);
    if (s.empty())
        return std::nullopt;
    // One sign at most, then nothing but decimal digits: from_chars would take
    // the "-" of "+-1" as the number's own sign.
    const size_t start = s[0] == '+' ? 1 : 0;
    const size_t digits_from = s[0] == '+' || s[0] == '-' ? 1 : 0;
    if (digits_from == s.size())
        return std::nullopt;
    for (size_t i = digits_from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
    long long value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, value, 10);
    if (res.ec != std::errc() || res.ptr != last)
        return std::nullopt;
    return value;
}

} // namespace numbers
