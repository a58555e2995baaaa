// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the fuzz targets share: a check that stops the run with the input's
// story when a property fails, so libFuzzer keeps the input as a finding.

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what, const QString& detail) {
    const QByteArray text = detail.toUtf8();
    std::fprintf(stderr, "property failed: %s\n  %s\n", what, text.constData());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char* what, const QString& detail = QString()) {
    if (!ok)
        fail(what, detail);
}

// The input as text the way the program meets it: instrument answers and
// profiles arrive as UTF-8.
inline QString textOf(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

// A form of the text fit for a message: control characters escaped.
inline QString shown(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace fuzzcheck
