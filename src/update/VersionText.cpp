// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/VersionText.h"

#include <algorithm>

#include <QStringList>

namespace voltrace {

namespace {

// ASCII digits only. QChar::isDigit() also accepts digits of other scripts, for which subtracting
// '0' in readNumber() would give a wrong value.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads the decimal number at `pos`, at least one digit; false when there is
// none or it does not fit.
bool readNumber(const QString& text, int& pos, quint64& value) {
    const int start = pos;
    value = 0;
    while (pos < text.size() && isDigit(text.at(pos))) {
        const quint64 digit = quint64(text.at(pos).unicode() - '0');
        // Tests before multiplying, so the value never wraps. The largest quint64 ends in 5: with
        // 1844674407370955161 read so far, a digit 5 still fits and a 6 is refused.
        if (value > (~quint64(0) - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++pos;
    }
    // On success pos stands on the first character after the number, where parse() goes on.
    return pos > start;
}

// One accepted spelling of a pre-release marker and the stage it stands for; several spellings
// share a stage.
struct Marker {
    const char* spelling;
    VersionText::Stage stage;
};

// Longer spellings first, so "preview" is not read as "pre" followed by "view".
const Marker kMarkers[] = {
    {"preview", VersionText::Stage::Candidate},
    {"alpha", VersionText::Stage::Alpha},
    {"beta", VersionText::Stage::Beta},
    {"pre", VersionText::Stage::Candidate},
    {"rc", VersionText::Stage::Candidate},
    {"a", VersionText::Stage::Alpha},
    {"b", VersionText::Stage::Beta},
    {"c", VersionText::Stage::Candidate},
};

} // namespace

// Reads "4.1.0.rc2" as the numbers 4, 1, 0, then a separator, a marker and its number. The whole
// text must be used up; anything left over makes it no version.
std::optional<VersionText> VersionText::parse(const QString& text) {
    const QString t = text.trimmed();
    VersionText v;
    int pos = 0;
    quint64 number = 0;
    if (!readNumber(t, pos, number))
        return std::nullopt;
    v.release_.append(number);
    // A dot belongs to the release only when a digit follows. In "4.1.0.rc2" the last dot is left
    // for the marker part below.
    while (pos + 1 < t.size() && t.at(pos) == QLatin1Char('.') && isDigit(t.at(pos + 1))) {
        ++pos;
        if (!readNumber(t, pos, number))
            return std::nullopt;
        v.release_.append(number);
    }
    if (pos == t.size())
        return v;

    int at = pos;
    if (t.at(at) == QLatin1Char('.') || t.at(at) == QLatin1Char('_'))
        ++at;
    // May be empty, as for "4.1."; then no spelling matches and the text is refused.
    const QString rest = t.mid(at).toLower();
    for (const Marker& m : kMarkers) {
        const QString spelling = QString::fromLatin1(m.spelling);
        if (!rest.startsWith(spelling))
            continue;
        int npos = at + spelling.size();
        quint64 stage_number = 0;
        // The marker needs a number and nothing after it, so "4.1.0b" and "4.1.0b1x" are both
        // refused. The first spelling that matches decides; shorter ones are not tried after it.
        if (!readNumber(t, npos, stage_number) || npos != t.size())
            return std::nullopt;
        v.stage_ = m.stage;
        v.stage_number_ = stage_number;
        return v;
    }
    return std::nullopt;
}

// Keeps as many release numbers as were read: "04.1.preview2" becomes "4.1rc2", and "4.1" stays
// different text from "4.1.0" though compare() holds them equal.
QString VersionText::normalised() const {
    QStringList parts;
    for (quint64 n : release_)
        parts.append(QString::number(n));
    QString out = parts.join(QLatin1Char('.'));
    switch (stage_) {
    case Stage::Alpha:
        out += QLatin1String("a") + QString::number(stage_number_);
        break;
    case Stage::Beta:
        out += QLatin1String("b") + QString::number(stage_number_);
        break;
    case Stage::Candidate:
        out += QLatin1String("rc") + QString::number(stage_number_);
        break;
    case Stage::Release:
        break;
    }
    return out;
}

int VersionText::compare(const VersionText& other) const {
    const int n = std::max(release_.size(), other.release_.size());
    for (int i = 0; i < n; ++i) {
        // The shorter release is filled up with zeros, so "4.1" equals "4.1.0" and is below
        // "4.1.1".
        const quint64 a = i < release_.size() ? release_.at(i) : 0;
        const quint64 b = i < other.release_.size() ? other.release_.at(i) : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    // Relies on the numeric order of the Stage values; reordering that enum would change which
    // version counts as newer.
    if (stage_ != other.stage_)
        return int(stage_) < int(other.stage_) ? -1 : 1;
    // Separates "rc1" from "rc2". Two plain releases both hold 0 here and come out equal.
    if (stage_number_ != other.stage_number_)
        return stage_number_ < other.stage_number_ ? -1 : 1;
    return 0;
}

} // namespace voltrace
