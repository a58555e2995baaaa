#include "quellin/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quellin {

namespace {

bool isBlank(QChar c) { return c.isSpace(); }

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

QString formatBool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

std::optional<double> parseDouble(QStringView text) {
    std::string s = strippedAscii(text);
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
    // A lone "." or an exponent without digits is no number; from_chars
    // already refuses those, and it never reads hexadecimal in general form.
    double value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Python reads an overflowing text as infinity and a tiny one as 0.
        const bool huge = s.find_first_of("eE") != std::string::npos &&
                          s[s.find_first_of("eE") + 1] != '-';
        value = huge ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != last) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<long long> parseInteger(QStringView text) {
    std::string s = strippedAscii(text);
    if (s.empty())
        return std::nullopt;
    size_t start = 0;
    if (s[0] == '+')
        start = 1;
    if (start < s.size() && s[start] == '+')
        return std::nullopt;
    long long value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, value, 10);
    if (res.ec != std::errc() || res.ptr != last)
        return std::nullopt;
    return value;
}

} // namespace quellin
