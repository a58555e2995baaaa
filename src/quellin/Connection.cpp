#include "quellin/Connection.h"

#include <QTextCodec>

#include "quellin/Errors.h"

namespace quellin {

QString decodeChunk(const QByteArray& bytes) {
    QTextCodec* codec = QTextCodec::codecForMib(106); // UTF-8
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw DecodeError(QStringLiteral("'utf-8' codec can't decode the answer: invalid UTF-8"));
    return text;
}

} // namespace quellin
