#include <QtTest>

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextCodec>

#include "HttpsStandIn.h"
#include "util/Defaults.h"
#include "util/UpdateCheck.h"

using voltrace::UpdateCheck;
using Result = UpdateCheck::Result;

Q_DECLARE_METATYPE(UpdateCheck::Result)

namespace {

QByteArray utf16le(const QString& text, bool bom) {
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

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

class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void evaluate_data();
    void evaluate();
    void fetch_data();
    void fetch();
    void silentServerEndsAtTheTimeOut();
    void refusedConnection();
    void untrustedCertificate();
    void plainHttpIsNotAsked();
    void versionFileOnSharedDrive();
    void addressFromTheEnvironment();

private:
    testutil::HttpsStandIn server{QStringLiteral(VOLTRACE_TEST_CERTS)};
};

void TestUpdateCheck::initTestCase() {
    // Only this process trusts the test authority.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = conf.caCertificates();
    cas += QSslCertificate::fromPath(QStringLiteral(VOLTRACE_TEST_CERTS "/ca.pem"));
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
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
    QTest::newRow("preview") << utf16le("4.1.0-preview2", true) << Result::Available << "4.1.0rc2";
    QTest::newRow("leading zeros") << utf16le("04.01.00", true) << Result::Available << "4.1.0";
    QTest::newRow("white space and line ends")
        << utf16le(" \r\n v4.0.2.0 \r\n", true) << Result::Available << "4.0.2.0";
    QTest::newRow("several v at both ends")
        << utf16le("vv4.0.2vv", true) << Result::Available << "4.0.2";
    QTest::newRow("word") << utf16le("latest", true) << Result::Failed << "";
    QTest::newRow("empty file") << QByteArray() << Result::Failed << "";
    QTest::newRow("only a mark") << QByteArray("\xFF\xFE", 2) << Result::Failed << "";
    QTest::newRow("odd number of bytes") << QByteArray("\xFF\xFE"
                                                       "4\0.",
                                                       5)
                                         << Result::Failed << "";
    QTest::newRow("lone surrogate")
        << utf16le(QString("4.0.2") + QChar(0xD800), true) << Result::Failed << "";
    QTest::newRow("UTF-8 text") << QByteArray("4.0.2.0\n") << Result::Failed << "";
    QTest::newRow("markup is no version")
        << utf16le("<a href='x'>4.0.2</a>", true) << Result::Failed << "";
}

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

    server.answers["/newer"] = {200, utf16le("v4.0.2.0", true), {}, false};
    server.answers["/same"] = {200, utf16le("4.0.1", true), {}, false};
    server.answers["/moved"] = {302, {}, server.urlFor("/newer").toLatin1(), false};
    server.answers["/moved-relative"] = {301, {}, "/newer", false};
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

void TestUpdateCheck::refusedConnection() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
    const quint16 port = closed.serverPort();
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
    QVERIFY(other.requested.isEmpty());
}

void TestUpdateCheck::plainHttpIsNotAsked() {
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress(QStringLiteral("127.0.0.71")), 0));
    const UpdateCheck::Outcome out = UpdateCheck::check(
        QUrl(QStringLiteral("http://127.0.0.71:%1/newer").arg(plain.serverPort())), kOwn);
    QCOMPARE(out.result, Result::Failed);
    QTest::qWait(50);
    QVERIFY(!plain.hasPendingConnections());
}

void TestUpdateCheck::versionFileOnSharedDrive() {
    QTemporaryDir dir;
    QFile f(dir.filePath("version.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(utf16le("v4.2.0\r\n", true));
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
    qunsetenv("VOLTRACE_UPDATE_URL");
    QCOMPARE(voltrace::Defaults::updateUrl().scheme(), QStringLiteral("https"));
    QCOMPARE(QUrl(voltrace::Defaults::DOWNLOAD_PAGE).scheme(), QStringLiteral("https"));
    qputenv("VOLTRACE_UPDATE_URL", saved);
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_UpdateCheck.moc"
