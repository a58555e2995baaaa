#pragma once

// Asks the version file whether a newer release exists. One GET, redirects
// followed, the platform's certificate checks; the body is a UTF-16 version
// text. The window writes the outcome to its message log at start.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace voltrace {

class UpdateCheck {
public:
    enum class Result {
        UpToDate,  // the file names this version, an older one or a beta
        Available, // `version` is newer and no beta
        Failed,    // fetch, decoding or version text failed
    };
    struct Outcome {
        Result result = Result::Failed;
        QString version; // normalised version text when Available
        QString detail;  // what failed, for the developer; never shown as the message
    };

    // The start-up waits for the check, and a version file of a few bytes
    // comes within a fraction of a second from any server that answers at
    // all; past this the window opens without the answer.
    static constexpr int kFetchTimeoutMs = 3000;

    // Fetches `url` (https or file) and judges its version against `own_version`.
    // Blocks the calling thread, running a local event loop, for at most
    // `timeout_ms`. Needs a Qt application object.
    static Outcome check(const QUrl& url, const QString& own_version,
                         int timeout_ms = kFetchTimeoutMs);

    // The judgement alone, from the file's bytes.
    static Outcome evaluate(const QByteArray& body, const QString& own_version);

    // UTF-16 text: a leading byte-order mark chooses the byte order and is
    // dropped; without one the bytes are little-endian. Nothing for an odd
    // number of bytes or a lone surrogate.
    static std::optional<QString> decodeUtf16(const QByteArray& body);

    // The version text of the file as the check reads it: trimmed, "-" read
    // as ".", lower-case "v" removed at both ends.
    static QString preparedText(const QString& decoded);
};

} // namespace voltrace
