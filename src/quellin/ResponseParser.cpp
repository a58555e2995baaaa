// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/ResponseParser.h"

#include <array>
#include <cstdint>

#include "numbers/NumberText.h"
#include "quellin/Errors.h"

namespace quellin {
namespace ResponseParser {

namespace {

// The number of the instrument's answers: optional sign, digits, optional
// fraction, optional exponent with a lower-case "e", an optional "-" (never
// "+") and digits, which may even carry a fraction of their own. These are
// the places inside such a number.
enum NumberPlace : unsigned {
    kNumberStart, // nothing read yet
    kSign,
    kWhole, // digits before any point (a number may end here)
    kPoint,
    kFraction, // (may end here)
    kE,
    kEMinus,
    kExponent, // (may end here)
    kExponentPoint,
    kExponentFraction, // (may end here)
    kNumberPlaces
};

constexpr unsigned bit(unsigned place) {
    return 1u << place;
}
constexpr unsigned kNumberEnds =
    bit(kWhole) | bit(kFraction) | bit(kExponent) | bit(kExponentFraction);

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Where character c leads from one place; kNumberPlaces when nowhere.
unsigned nextPlace(unsigned place, char16_t c) {
    const bool digit = isDigit(c);
    switch (place) {
    case kNumberStart:
        return digit ? kWhole : (c == u'-' || c == u'+') ? kSign : kNumberPlaces;
    case kSign:
        return digit ? kWhole : kNumberPlaces;
    case kWhole:
        return digit ? kWhole : c == u'.' ? kPoint : c == u'e' ? kE : kNumberPlaces;
    case kPoint:
        return digit ? kFraction : kNumberPlaces;
    case kFraction:
        return digit ? kFraction : c == u'e' ? kE : kNumberPlaces;
    case kE:
        return digit ? kExponent : c == u'-' ? kEMinus : kNumberPlaces;
    case kEMinus:
        return digit ? kExponent : kNumberPlaces;
    case kExponent:
        return digit ? kExponent : c == u'.' ? kExponentPoint : kNumberPlaces;
    case kExponentPoint:
    case kExponentFraction:
        return digit ? kExponentFraction : kNumberPlaces;
    default:
        return kNumberPlaces;
    }
}

// The characters a number tells apart; every other one ends all readings.
enum CharClass : unsigned { kDigit, kPlus, kMinus, kDot, kLowerE, kOther, kCharClasses };

CharClass classOf(char16_t c) {
    if (isDigit(c))
        return kDigit;
    switch (c) {
    case u'+':
        return kPlus;
    case u'-':
        return kMinus;
    case u'.':
        return kDot;
    case u'e':
        return kLowerE;
    default:
        return kOther;
    }
}

// All places that a character of each class leads to from each set of
// places, worked out once: a set then moves on in one look-up per character.
using StepTable = std::array<std::array<uint16_t, 1u << kNumberPlaces>, kCharClasses>;

const StepTable& stepTable() {
    static const StepTable table = [] {
        constexpr char16_t kExample[kCharClasses] = {u'0', u'+', u'-', u'.', u'e', u'x'};
        StepTable t{};
        for (unsigned k = 0; k < kCharClasses; ++k)
            for (unsigned places = 0; places < (1u << kNumberPlaces); ++places) {
                unsigned out = 0;
                for (unsigned p = 0; p < kNumberPlaces; ++p)
                    if (places & bit(p)) {
                        const unsigned next = nextPlace(p, kExample[k]);
                        if (next != kNumberPlaces)
                            out |= bit(next);
                    }
                t[k][places] = static_cast<uint16_t>(out);
            }
        return t;
    }();
    return table;
}

// Tells whether a whole text has one of the forms. The forms are regular, but
// a backtracking matcher spends exponential time on near misses such as "["
// and twenty digits and "]x", because a run of digits splits into numbers in
// many ways ("[12]" is one number or two). This reads each character once and
// keeps every reading still possible as a set of places, so its cost is
// linear in the text's length.
bool scan(Form form, QStringView text) {
    // The places inside the first and the second number of a matrix pair (an
    // array's and a plain number's numbers use `first`), and where the text
    // stands outside any number.
    unsigned first = form == Form::Number ? bit(kNumberStart) : 0;
    unsigned second = 0;
    bool before_bracket = form != Form::Number;
    bool after_semicolon = false;
    bool closed = false;   // after "]"
    bool line_end = false; // after the one "\n" allowed at the end

    const StepTable& steps = stepTable();
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        const auto& step = steps[classOf(c)];
        unsigned next_first = step[first];
        unsigned next_second = step[second];
        bool next_semicolon = false;
        bool next_closed = false;
        bool next_line_end = false;

        if (before_bracket && c == u'[')
            next_first |= bit(kNumberStart);
        if (form == Form::Matrix && (first & kNumberEnds) && c == u',')
            next_second |= bit(kNumberStart);
        if (form == Form::Number && (first & kNumberEnds) && c == u'\n')
            next_line_end = true;
        // Where an item of the list (an array's number, a matrix's pair) may
        // end, an optional ";" may follow it; there, and after that ";", the
        // list may close or the next item start.
        const bool item_ends = (form == Form::Array && (first & kNumberEnds)) ||
                               (form == Form::Matrix && (second & kNumberEnds));
        if (item_ends && c == u';')
            next_semicolon = true;
        if (item_ends || after_semicolon) {
            if (c == u']')
                next_closed = true;
            next_first |= step[bit(kNumberStart)];
        }
        if (closed && c == u'\n')
            next_line_end = true;

        first = next_first;
        second = next_second;
        before_bracket = false;
        after_semicolon = next_semicolon;
        closed = next_closed;
        line_end = next_line_end;
        if (!first && !second && !after_semicolon && !closed && !line_end)
            return false;
    }
    if (form == Form::Number)
        return (first & kNumberEnds) || line_end;
    return closed || line_end;
}

bool isStripChar(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
           c == QLatin1Char(';');
}

double readPiece(const QString& piece) {
    const std::optional<double> v = numbers::parseDouble(piece);
    if (!v)
        throw ValueError(QStringLiteral("could not convert string to float: '%1'").arg(piece));
    return *v;
}

} // namespace

QString strip(const QString& text) {
    int begin = 0;
    int end = text.size();
    while (begin < end && isStripChar(text[begin]))
        ++begin;
    while (end > begin && isStripChar(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

Array array(const QString& text) {
    Array out;
    for (const QString& piece : strip(text).split(QLatin1Char(';')))
        out.push_back(readPiece(piece));
    return out;
}

Matrix matrix(const QString& text) {
    Matrix out;
    for (const QString& row : strip(text).split(QLatin1Char(';'))) {
        Array values;
        for (const QString& piece : row.split(QLatin1Char(',')))
            values.push_back(readPiece(piece));
        out.push_back(std::move(values));
    }
    return out;
}

double number(const QString& text) {
    return readPiece(text);
}

bool hasForm(Form form, QStringView text) {
    return scan(form, text);
}

ResponseValue automatic(const std::optional<QString>& maybe_text) {
    if (!maybe_text)
        return ResponseValue();
    const QString& text = *maybe_text;
    if (scan(Form::Matrix, text))
        return ResponseValue(matrix(text));
    if (scan(Form::Array, text))
        return ResponseValue(array(text));
    if (scan(Form::Number, text))
        return ResponseValue(number(text));
    if (text.contains(QLatin1Char('\n'))) {
        const QStringList pieces = strip(text).split(QLatin1Char('\n'));
        if (pieces.size() == 1)
            return ResponseValue(pieces.front());
        return ResponseValue(pieces);
    }
    return ResponseValue(text);
}

bool hasFormatter(const QString& format) {
    static const QStringList names{QStringLiteral("strip"),  QStringLiteral("array"),
                                   QStringLiteral("matrix"), QStringLiteral("number"),
                                   QStringLiteral("none"),   QStringLiteral("auto")};
    return names.contains(format);
}

std::optional<ResponseValue> convert(const QString& format, const std::optional<QString>& text) {
    if (format == QLatin1String("auto"))
        return automatic(text);
    if (!hasFormatter(format))
        return std::nullopt;
    if (!text)
        return ResponseValue();
    if (format == QLatin1String("none"))
        return ResponseValue(*text);
    if (format == QLatin1String("strip"))
        return ResponseValue(strip(*text));
    if (format == QLatin1String("array"))
        return ResponseValue(array(*text));
    if (format == QLatin1String("matrix"))
        return ResponseValue(matrix(*text));
    return ResponseValue(number(*text));
}

} // namespace ResponseParser
} // namespace quellin
