// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#include "update/VersionText.h"

namespace voltrace {

namespace {

// Builds a failed outcome. http_status and body_bytes keep their zero defaults here; check() fills
// in the byte count for each fetch, and the status for an HTTP error.
UpdateCheck::Outcome failed(UpdateCheck::Cause cause, const QString& detail) {
    UpdateCheck::Outcome out;
    out.result = UpdateCheck::Result::Failed;
    out.cause = cause;
    out.detail = detail;
    return out;
}

} // namespace

// An empty body passes as empty text, so evaluate() turns it down later as holding no version, not
// as bad UTF-16.
std::optional<QString> UpdateCheck::decodeUtf16(const QByteArray& body) {
    if (body.size() % 2 != 0)
        return std::nullopt;
    bool big_endian = false;
    int start = 0;
    if (body.size() >= 2) {
        // at() gives a char, which may be signed; without the cast 0xFE could compare as a
        // negative number and the byte-order mark would be missed.
        const auto b0 = uchar(body.at(0));
        const auto b1 = uchar(body.at(1));
        if (b0 == 0xFE && b1 == 0xFF) {
            big_endian = true;
            start = 2;
        } else if (b0 == 0xFF && b1 == 0xFE) {
            start = 2;
        }
    }
    QString text;
    text.reserve((body.size() - start) / 2);
    for (int i = start; i < body.size(); i += 2) {
        // The bytes 34 00 in little-endian order and 00 34 in big-endian order both give 0x0034,
        // the digit 4. The even size checked above keeps i + 1 inside the body.
        const auto lo = uchar(body.at(big_endian ? i + 1 : i));
        const auto hi = uchar(body.at(big_endian ? i : i + 1));
        text.append(QChar(ushort(hi << 8 | lo)));
    }
    // Surrogates must come in pairs, high then low.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return std::nullopt;
            // Steps over the low half of the pair, which the next round would otherwise take for a
            // lone surrogate.
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}

// Turns "v4.1.0-b1" into "4.1.0.b1", a form VersionText::parse() accepts, since that allows "."
// but not "-" before a marker. Trimming comes first so that a "v" next to outer white space is at
// the end of the text.
QString UpdateCheck::preparedText(const QString& decoded) {
    QString t = decoded.trimmed();
    t.replace(QLatin1Char('-'), QLatin1Char('.'));
    int first = 0;
    int last = t.size();
    // Both loops stop where the ends meet, so a text of nothing but "v" becomes empty instead of
    // running out of range.
    while (first < last && t.at(first) == QLatin1Char('v'))
        ++first;
    while (last > first && t.at(last - 1) == QLatin1Char('v'))
        --last;
    return t.mid(first, last - first);
}

// Decodes, prepares and parses the body, then compares. With own version "4.1.0", a body of
// "v4.2.0" gives Available with "4.2.0", while "4.1" counts as equal and gives UpToDate.
UpdateCheck::Outcome UpdateCheck::evaluate(const QByteArray& body, const QString& own_version) {
    const std::optional<QString> decoded = decodeUtf16(body);
    if (!decoded)
        return failed(Cause::Content, QStringLiteral("the version file is not UTF-16 text"));
    const QString text = preparedText(*decoded);
    const std::optional<VersionText> remote = VersionText::parse(text);
    if (!remote)
        return failed(Cause::Content, QStringLiteral("the version file holds no version"));
    // An own version that does not parse is no failure: the comparison below is skipped and the
    // outcome stays UpToDate.
    const std::optional<VersionText> own = VersionText::parse(own_version);
    Outcome out;
    out.result = Result::UpToDate;
    const QString normalised = remote->normalised();
    // A beta is never announced; its normalised text always shows the b.
    if (own && *remote > *own && !normalised.contains(QLatin1Char('b'))) {
        out.result = Result::Available;
        out.version = normalised;
    }
    return out;
}

UpdateCheck::Outcome UpdateCheck::check(const QUrl& url, const QString& own_version,
                                        int timeout_ms) {
    // Only the maker's secure address or a file the lab chose; never plain
    // HTTP, whose answer anyone on the way could change.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("file")))
        return failed(Cause::Address,
                      QStringLiteral("not an https or file address: ") + url.toString());

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // An https address may redirect to another https one but not down to plain HTTP, so the scheme
    // rule above is not lost on the way.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // This timeout starts again whenever bytes move, so a server that trickles its answer could
    // outlast it. The deadline timer below bounds the whole fetch.
    request.setTransferTimeout(timeout_ms);
    QNetworkReply* reply = manager.get(request);
    // The reply holds back what it has not handed over, so the memory of a
    // body without end stays at the cap and one chunk.
    reply->setReadBufferSize(kReadChunkBytes);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timed_out = false;
    bool too_large = false;
    QByteArray body;
    QString certificate_problem;
    // Both reasons for aborting leave the same network error on the reply, so the flag is what
    // tells them apart afterwards. It is set before abort(), because abort() can emit finished()
    // at once and so end the loop.
    const auto stop = [&](bool& flag) {
        flag = true;
        reply->abort();
    };
    // Drains the reply in chunks. Four full chunks make exactly 65536 bytes, which is still within
    // the cap; the first byte beyond sets too_large and ends the loop.
    const auto take = [&] {
        while (!too_large && reply->bytesAvailable() > 0) {
            body += reply->read(kReadChunkBytes);
            if (body.size() > kMaxBodyBytes)
                stop(too_large);
        }
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { stop(timed_out); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        // A body announced larger than the cap is not waited for.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // An answer without a length header passes here and is caught by the count in take()
        // instead. The too_large test avoids a second abort.
        if (length.isValid() && length.toLongLong() > kMaxBodyBytes && !too_large)
            stop(too_large);
    });
    // A redirect's own body is no part of the answer.
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&body] { body.clear(); });
    // Keeps the first certificate error for the message. The errors are not ignored here, so the
    // handshake still fails.
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop,
                     [&certificate_problem](const QList<QSslError>& errors) {
                         if (!errors.isEmpty() && certificate_problem.isEmpty())
                             certificate_problem = errors.first().errorString();
                     });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeout_ms);
    // A reply can be finished before the loop starts, as with a local file; waiting then would
    // gain nothing, and take() below collects its bytes.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    // Collects bytes that arrived with the end of the reply and had no readyRead handled for them.
    // It must run before the error is judged, since it can still set too_large.
    take();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    Outcome out;
    // The order of these tests matters. An abort for size also ends as OperationCanceledError, so
    // it has to be recognised before the timeout branch.
    if (too_large) {
        out = failed(Cause::TooLarge,
                     QStringLiteral("the answer is larger than %1 KiB").arg(kMaxBodyBytes / 1024));
    } else if (timed_out || error == QNetworkReply::TimeoutError ||
               error == QNetworkReply::OperationCanceledError) {
        out = failed(Cause::TimedOut,
                     QStringLiteral("no answer within %1 s").arg(timeout_ms / 1000.0));
    } else if (status.isValid() && (code < 200 || code > 299)) {
        out = failed(Cause::HttpStatus, QStringLiteral("HTTP status %1").arg(code));
        out.http_status = code;
    } else if (error == QNetworkReply::ConnectionRefusedError) {
        out = failed(Cause::Refused, QStringLiteral("connection refused"));
    } else if (error == QNetworkReply::SslHandshakeFailedError) {
        out = failed(Cause::Certificate, QStringLiteral("certificate: ") +
                                             (certificate_problem.isEmpty() ? reply->errorString()
                                                                            : certificate_problem));
    } else if (error != QNetworkReply::NoError) {
        out = failed(Cause::Network, reply->errorString());
    } else {
        // Reached only with a complete answer, so a partial body is never read as a version.
        out = evaluate(body, own_version);
    }
    // Set after the branches because each of them replaces the whole outcome; failed fetches
    // report their byte count too.
    out.body_bytes = body.size();
    // Deleted only now, after the last errorString(), and while the locals its handlers refer to
    // still exist.
    delete reply;
    return out;
}

} // namespace voltrace
