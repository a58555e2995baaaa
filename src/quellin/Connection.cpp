// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/Connection.h"

#include "quellin/Errors.h"

namespace quellin {

namespace {

[[noreturn]] void invalidUtf8() {
    throw DecodeError(QStringLiteral("'utf-8' codec can't decode the answer: invalid UTF-8"));
}

} // namespace

void Connection::checkStop() const {
    if (stopRequested())
        throw StopRequested();
}

void Connection::checkLength(qsizetype bytes) {
    if (bytes > kMaxAnswerBytes)
        throw InstrumentError(
            QStringLiteral("The instrument's answer is too long (over %1 bytes): it keeps sending")
                .arg(kMaxAnswerBytes));
}

// Decoded here rather than by QTextCodec or QString::fromUtf8: those drop a
// leading byte-order mark, which an answer must keep as the character it is,
// and Qt's decoders differ between versions in what they take as invalid.
// This one takes exactly the well-formed sequences of UTF-8: no overlong
// forms, no surrogates, nothing beyond U+10FFFF, no sequence cut off.
QString decodeChunk(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            text.append(QChar(static_cast<char16_t>(lead)));
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        // The range the second byte must lie in closes out overlong forms,
        // surrogates and code points beyond U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            invalidUtf8();
        }
        if (n - i < length)
            invalidUtf8();
        for (int k = 1; k < length; ++k) {
            const unsigned char c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
                invalidUtf8();
            code = (code << 6) | (c & 0x3F);
        }
        if (code >= 0x10000) {
            text.append(QChar::highSurrogate(code));
            text.append(QChar::lowSurrogate(code));
        } else {
            text.append(QChar(static_cast<char16_t>(code)));
        }
        i += length;
    }
    return text;
}

} // namespace quellin
