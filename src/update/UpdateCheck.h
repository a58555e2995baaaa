// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks the version file whether a newer release exists. One GET, redirects
// followed, the platform's certificate checks; the body is a UTF-16 version
// text. The window writes the outcome to its message log at start.

#include <optional>

#include <QtGlobal>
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
    // Why a check failed, so the log can say more than the one designed
    // message: a refused connection, a certificate, a silent server and an
    // error status each need a different remedy.
    enum class Cause {
        None,        // the check did not fail
        Address,     // not an https or file address
        Refused,     // nothing listens at the address
        Certificate, // the TLS handshake failed (certificate not trusted, wrong host)
        TimedOut,    // no complete answer within the bound
        HttpStatus,  // the server answered with a status outside 2xx (`http_status`)
        TooLarge,    // the body grew past kMaxBodyBytes
        Network,     // any other failure of the fetch (host not found, connection lost)
        Content,     // the body is no UTF-16 version text
    };
    struct Outcome {
        Result result = Result::Failed;
        QString version; // normalised version text when Available
        Cause cause = Cause::None;
        int http_status = 0; // the status of an HTTP error answer
        // The cause in words ("connection refused", "HTTP status 404"), for
        // the log beside the designed message; empty unless Failed.
        QString detail;
        qint64 body_bytes = 0; // bytes of the body taken in
    };

    // A version file is a few bytes; a body past this is no version file,
    // and reading on would take memory without end. The reply is aborted as
    // soon as more than this has arrived.
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;
    // The body is taken from the reply at most this much at a time, and the
    // reply buffers no more than this: a body that runs over the cap ends
    // with at most kMaxBodyBytes + kReadChunkBytes taken in.
    static constexpr qint64 kReadChunkBytes = 16 * 1024;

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
