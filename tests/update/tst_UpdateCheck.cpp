// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextCodec>

#include "HttpsStandIn.h"
#include "records/Defaults.h"
#include "update/UpdateCheck.h"

using voltrace::UpdateCheck;
using Result = UpdateCheck::Result;
using Cause = UpdateCheck::Cause;

Q_DECLARE_METATYPE(UpdateCheck::Result)
Q_DECLARE_METATYPE(UpdateCheck::Cause)

namespace {

// Builds each unit by mask and shift, so the low byte comes first whatever the host's byte order:
// '4' (U+0034) becomes 34 00. Surrogates are copied unchecked, which the lone surrogate row relies
// on.
QByteArray utf16le(const QString& text, bool bom) {
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// The mark is not optional here, because text without one is read as little-endian. After FE FF,
// '4' becomes 00 34.
QByteArray utf16be(const QString& text) {
    QByteArray out("\xFE\xFF", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

const QString kOwn = QStringLiteral("4.0.1.0");

} // namespace

// QtTest calls initTestCase before the other slots and runs none of them if it fails. A slot with
// a partner ending in _data runs once for each row the partner adds.
class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void evaluate_data();
    void evaluate();
    void fetch_data();
    void fetch();
    void silentServerEndsAtTheTimeOut();
    void failureNamesItsCause_data();
    void failureNamesItsCause();
    void refusedConnection();
    void untrustedCertificate();
    void plainHttpIsNotAsked();
    void versionFileOnSharedDrive();
    void addressFromTheEnvironment();

private:
    testutil::HttpsStandIn server{QStringLiteral(VOLTRACE_TEST_CERTS)};
    // The same certificate on an address it does not name.
    testutil::HttpsStandIn other_host{QStringLiteral(VOLTRACE_TEST_CERTS)};
    quint16 closed_port = 0; // nothing listens there
};

void TestUpdateCheck::initTestCase() {
    // Only this process trusts the test authority.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // The test authority is added to the existing list, not put in its place. This has to happen
    // before the first check, since a TLS connection starts from the default configuration in
    // force when it is set up.
    QList<QSslCertificate> cas = conf.caCertificates();
    cas += QSslCertificate::fromPath(QStringLiteral(VOLTRACE_TEST_CERTS "/ca.pem"));
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
    // Without a working TLS library the rows that expect a failure could pass for the wrong
    // reason, so the run ends here instead.
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
    QVERIFY(other_host.listen(QHostAddress(QStringLiteral("127.0.0.72")), 0));
    // This listener only serves to obtain a free port number. It closes when the function returns,
    // and closed_port keeps the number for the refused connection row.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
    closed_port = closed.serverPort();
}

void TestUpdateCheck::evaluate_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QString>("version");

    QTest::newRow("newer, byte-order mark")
        << utf16le("v4.0.2.0", true) << Result::Available << "4.0.2.0";
    QTest::newRow("newer, big-endian mark")
        << utf16be("v4.0.2.0") << Result::Available << "4.0.2.0";
    QTest::newRow("newer, no mark reads little-endian")
        << utf16le("4.0.2", false) << Result::Available << "4.0.2";
    QTest::newRow("same version") << utf16le("4.0.1.0", true) << Result::UpToDate << "";
    QTest::newRow("same, shorter") << utf16le("4.0.1", true) << Result::UpToDate << "";
    QTest::newRow("older") << utf16le("3.9", true) << Result::UpToDate << "";
    QTest::newRow("beta is never announced") << utf16le("4.1.0-b1", true) << Result::UpToDate << "";
    QTest::newRow("beta spelled out") << utf16le("4.1.0beta1", true) << Result::UpToDate << "";
    QTest::newRow("candidate") << utf16le("4.1.0-rc1", true) << Result::Available << "4.1.0rc1";
    QTest::newRow("alpha") << utf16le("4.1.0a1", true) << Result::Available << "4.1.0a1";
    // The version comes back in normalised form, in which preview is spelled rc: 4.1.0-preview2
    // becomes 4.1.0rc2.
    QTest::newRow("preview") << utf16le("4.1.0-preview2", true) << Result::Available << "4.1.0rc2";
    QTest::newRow("leading zeros") << utf16le("04.01.00", true) << Result::Available << "4.1.0";
    QTest::newRow("white space and line ends")
        << utf16le(" \r\n v4.0.2.0 \r\n", true) << Result::Available << "4.0.2.0";
    QTest::newRow("several v at both ends")
        << utf16le("vv4.0.2vv", true) << Result::Available << "4.0.2";
    QTest::newRow("word") << utf16le("latest", true) << Result::Failed << "";
    QTest::newRow("empty file") << QByteArray() << Result::Failed << "";
    QTest::newRow("only a mark") << QByteArray("\xFF\xFE", 2) << Result::Failed << "";
    // Five bytes: the mark, '4' as 34 00, and half of a full stop. The literal is split because
    // "\xFE4" would be read as one longer hex escape, and the length is given because of the zero
    // byte inside.
    QTest::newRow("odd number of bytes") << QByteArray("\xFF\xFE"
                                                       "4\0.",
                                                       5)
                                         << Result::Failed << "";
    // The byte count is even and 4.0.2 alone would be a newer version, so only the unpaired
    // surrogate can make this row fail.
    QTest::newRow("lone surrogate")
        << utf16le(QString("4.0.2") + QChar(0xD800), true) << Result::Failed << "";
    // Eight bytes, so the length alone does not give it away. Read as little-endian pairs, "4."
    // (34 2E) becomes U+2E34 and no digit is left to form a version.
    QTest::newRow("UTF-8 text") << QByteArray("4.0.2.0\n") << Result::Failed << "";
    QTest::newRow("markup is no version")
        << utf16le("<a href='x'>4.0.2</a>", true) << Result::Failed << "";
}

// Calls the decoding and comparing step directly, without any server. The version is compared too,
// as it must stay empty unless the result is Available.
void TestUpdateCheck::evaluate() {
    QFETCH(QByteArray, body);
    QFETCH(Result, result);
    QFETCH(QString, version);
    const UpdateCheck::Outcome out = UpdateCheck::evaluate(body, kOwn);
    QCOMPARE(out.result, result);
    QCOMPARE(out.version, version);
}

void TestUpdateCheck::fetch_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QString>("version");

    // The values are the status, the body, the redirect target and whether the server stays
    // silent.
    server.answers["/newer"] = {200, utf16le("v4.0.2.0", true), {}, false};
    server.answers["/same"] = {200, utf16le("4.0.1", true), {}, false};
    server.answers["/moved"] = {302, {}, server.urlFor("/newer").toLatin1(), false};
    server.answers["/moved-relative"] = {301, {}, "/newer", false};
    // The body holds a newer version on purpose: were the status ignored, this row would give
    // Available.
    server.answers["/error"] = {500, utf16le("4.0.2", true), {}, false};
    server.answers["/word"] = {200, utf16le("soon", true), {}, false};

    QTest::newRow("newer") << QByteArray("/newer") << Result::Available << "4.0.2.0";
    QTest::newRow("same") << QByteArray("/same") << Result::UpToDate << "";
    QTest::newRow("redirect followed") << QByteArray("/moved") << Result::Available << "4.0.2.0";
    QTest::newRow("relative redirect")
        << QByteArray("/moved-relative") << Result::Available << "4.0.2.0";
    QTest::newRow("not found") << QByteArray("/missing") << Result::Failed << "";
    QTest::newRow("server error with a version body")
        << QByteArray("/error") << Result::Failed << "";
    QTest::newRow("no version") << QByteArray("/word") << Result::Failed << "";
}

void TestUpdateCheck::fetch() {
    QFETCH(QByteArray, path);
    QFETCH(Result, result);
    QFETCH(QString, version);
    const UpdateCheck::Outcome out = UpdateCheck::check(QUrl(server.urlFor(path)), kOwn);
    // On a mismatch this prints the outcome's own detail, which says more than two differing enum
    // values.
    QVERIFY2(out.result == result, qPrintable(out.detail));
    QCOMPARE(out.version, version);
    // Every row reached the server through a trusted handshake.
    QVERIFY(server.requested.contains(path));
}

void TestUpdateCheck::silentServerEndsAtTheTimeOut() {
    server.answers["/silent"] = {200, {}, {}, true};
    QElapsedTimer t;
    t.start();
    const UpdateCheck::Outcome out = UpdateCheck::check(QUrl(server.urlFor("/silent")), kOwn, 1500);
    const qint64 elapsed = t.elapsed();
    QCOMPARE(out.result, Result::Failed);
    QVERIFY(server.requested.contains("/silent"));
    // It ends at the bound, not before; the upper figure leaves room for a
    // loaded machine, far below a wait without a bound.
    QVERIFY2(elapsed >= 1400 && elapsed < 8000, qPrintable(QString::number(elapsed)));
}

// Every failure ends in the one designed message; the outcome says why, in
// words for the log and as a kind, and a body without end is cut off at the
// cap with no more than one chunk beyond it taken in.
void TestUpdateCheck::failureNamesItsCause_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<int>("http_status");
    QTest::addColumn<QString>("detail"); // the detail begins with it

    // The fifth value, left out in the shorter entries, makes the body go on without end.
    server.answers["/endless"] = {200, {}, {}, false, true};
    // 100 * 1024 is 102400 bytes, above the cap of 64 KiB (65536), so the announced length alone
    // is already too much.
    server.answers["/large"] = {200, QByteArray(100 * 1024, '4'), {}, false, false};
    server.answers["/hush"] = {200, {}, {}, true, false};
    server.answers["/broken"] = {500, utf16le("4.0.2", true), {}, false, false};
    other_host.answers["/newer"] = {200, utf16le("v4.0.2.0", true), {}, false, false};
    // A row's value must have exactly the type of its column, here int.
    const int bound = UpdateCheck::kFetchTimeoutMs;

    // The status is 0 in the rows where the failure is not an HTTP status, here because no answer
    // ever came.
    QTest::newRow("connection refused")
        << QStringLiteral("https://127.0.0.71:%1/newer").arg(closed_port) << bound << Cause::Refused
        << 0 << "connection refused";
    QTest::newRow("certificate for another host")
        << other_host.urlFor("/newer") << bound << Cause::Certificate << 0 << "certificate: ";
    // The detail is made from the bound that was passed in: 800 ms reads as 0.8 s.
    QTest::newRow("silent server times out")
        << server.urlFor("/hush") << 800 << Cause::TimedOut << 0 << "no answer within 0.8 s";
    QTest::newRow("HTTP 404") << server.urlFor("/missing") << bound << Cause::HttpStatus << 404
                              << "HTTP status 404";
    QTest::newRow("HTTP 500 with a version body")
        << server.urlFor("/broken") << bound << Cause::HttpStatus << 500 << "HTTP status 500";
    QTest::newRow("endless body stops at the cap")
        << server.urlFor("/endless") << bound << Cause::TooLarge << 0
        << "the answer is larger than 64 KiB";
    QTest::newRow("length announced beyond the cap")
        << server.urlFor("/large") << bound << Cause::TooLarge << 0
        << "the answer is larger than 64 KiB";
    QTest::newRow("not https") << QStringLiteral("http://127.0.0.71:1/newer") << bound
                               << Cause::Address << 0 << "not an https or file address";
}

void TestUpdateCheck::failureNamesItsCause() {
    QFETCH(QString, url);
    QFETCH(int, timeout_ms);
    QFETCH(Cause, cause);
    QFETCH(int, http_status);
    QFETCH(QString, detail);
    // The counter belongs to the shared server, so it is cleared before each row; the comparison
    // below then covers this row's transfer only.
    server.endless_sent = 0;
    const UpdateCheck::Outcome out = UpdateCheck::check(QUrl(url), kOwn, timeout_ms);
    QCOMPARE(out.result, Result::Failed);
    QVERIFY2(out.cause == cause, qPrintable(out.detail));
    QCOMPARE(out.http_status, http_status);
    // Only the beginning is compared, since the certificate row names just the prefix
    // "certificate: " and leaves the reason after it open.
    QVERIFY2(out.detail.startsWith(detail), qPrintable(out.detail));
    QVERIFY(out.version.isEmpty());
    // Whatever the server sends, no more than the cap and one chunk is
    // taken in.
    QVERIFY2(out.body_bytes <= UpdateCheck::kMaxBodyBytes + UpdateCheck::kReadChunkBytes,
             qPrintable(QString::number(out.body_bytes)));
    if (url.endsWith(QLatin1String("/endless"))) {
        // It read past the cap before it stopped, and it stopped long
        // before the stand-in would have.
        QVERIFY2(out.body_bytes > UpdateCheck::kMaxBodyBytes,
                 qPrintable(QString::number(out.body_bytes)));
        QVERIFY2(server.endless_sent < testutil::HttpsStandIn::kEndlessLimit,
                 qPrintable(QString::number(server.endless_sent)));
    }
}

// Unlike the refused row above, this also checks the time: a refusal has to be reported before the
// bound, not by waiting it out.
void TestUpdateCheck::refusedConnection() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
    const quint16 port = closed.serverPort();
    // The port number has to be read before this, because a closed server reports port 0.
    closed.close();
    QElapsedTimer t;
    t.start();
    const UpdateCheck::Outcome out =
        UpdateCheck::check(QUrl(QStringLiteral("https://127.0.0.71:%1/newer").arg(port)), kOwn);
    QCOMPARE(out.result, Result::Failed);
    QVERIFY2(t.elapsed() < UpdateCheck::kFetchTimeoutMs, qPrintable(out.detail));
}

void TestUpdateCheck::untrustedCertificate() {
    // The same certificate on an address it does not name.
    testutil::HttpsStandIn other{QStringLiteral(VOLTRACE_TEST_CERTS)};
    QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.72")), 0));
    other.answers["/newer"] = {200, utf16le("v4.0.2.0", true), {}, false};
    const UpdateCheck::Outcome out = UpdateCheck::check(QUrl(other.urlFor("/newer")), kOwn);
    QCOMPARE(out.result, Result::Failed);
    // No request arrived, so the check gave up during the handshake and sent nothing to a host it
    // could not verify.
    QVERIFY(other.requested.isEmpty());
}

void TestUpdateCheck::plainHttpIsNotAsked() {
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
    const UpdateCheck::Outcome out = UpdateCheck::check(
        QUrl(QStringLiteral("http://127.0.0.71:%1/newer").arg(plain.serverPort())), kOwn);
    QCOMPARE(out.result, Result::Failed);
    // QTcpServer notices a connection only while events are processed. Without this wait the next
    // line could hold even if a connection had been made.
    QTest::qWait(50);
    QVERIFY(!plain.hasPendingConnections());
}

// A file address takes the same decoding path: the leading v and the line end are dropped, leaving
// 4.2.0.
void TestUpdateCheck::versionFileOnSharedDrive() {
    QTemporaryDir dir;
    QFile f(dir.filePath("version.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(utf16le("v4.2.0\r\n", true));
    // Closing writes out the buffered bytes; before that the check could find an empty file.
    f.close();
    UpdateCheck::Outcome out = UpdateCheck::check(QUrl::fromLocalFile(f.fileName()), kOwn);
    QCOMPARE(out.result, Result::Available);
    QCOMPARE(out.version, QStringLiteral("4.2.0"));
    out = UpdateCheck::check(QUrl::fromLocalFile(dir.filePath("absent.txt")), kOwn);
    QCOMPARE(out.result, Result::Failed);
}

void TestUpdateCheck::addressFromTheEnvironment() {
    const QByteArray saved = qgetenv("VOLTRACE_UPDATE_URL");
    qputenv("VOLTRACE_UPDATE_URL", "file:///srv/lab/version.txt");
    QCOMPARE(voltrace::Defaults::updateUrl(), QUrl("file:///srv/lab/version.txt"));
    // The address must change within the same process, so updateUrl has to read the variable at
    // each call and not keep the first value.
    qunsetenv("VOLTRACE_UPDATE_URL");
    QCOMPARE(voltrace::Defaults::updateUrl().scheme(), QStringLiteral("https"));
    QCOMPARE(QUrl(voltrace::Defaults::DOWNLOAD_PAGE).scheme(), QStringLiteral("https"));
    qputenv("VOLTRACE_UPDATE_URL", saved);
}

// Provides an application object, and with it the event loop that networking needs, without
// requiring a display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_UpdateCheck.moc"
