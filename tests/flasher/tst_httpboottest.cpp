// The read-back of the boot record from a small HTTP/1.0 server in the test, as the module's
// web server answers: one answer per connection, then the server closes; and from the
// simulated module's own web server.
#include "flasher/httpboottest.h"

#include "protocol/requests.h"
#include "sim/simmodule.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/simulatedmodules.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using tarn::flasher::HttpBootTest;
using tarn::flasher::HttpTestResult;
using tarn::flasher::toString;

// Lets the enum travel in a QVariant: the `result` columns of the data tables and the arguments a
// QSignalSpy records are both stored and read back that way.
Q_DECLARE_METATYPE(tarn::flasher::HttpTestResult)

namespace {

// Both lengths are given because the text holds a NUL byte, at which a plain C string would end: 2
// + 22 makes 24 bytes, with a 0x00 and a 0xFF that handling the body as text could lose.
const QByteArray Expected = QByteArray("\x55\xAA", 2) + QByteArray("Korvan boot image \x00\x01\x02\xFF", 22);

// The module's web server: answers each request with `answer(path)`, written whole, then closes
// the connection; without an answer it takes the request and stays silent.
class OneShotHttpServer : public tarn::test::ModulePeer {
public:
    using Answer = std::function<QByteArray(const QByteArray &path)>;

    OneShotHttpServer(const QHostAddress &address, Answer answer)
        : m_answer(std::move(answer))
    {
        arrived = [this] { serve(); };
        QVERIFY(listen(address));
    }

    const QList<QByteArray> &requests() const { return m_requests; }

private:
    // One request per connection, the next only once this one is answered.
    void serve()
    {
        // `received` grows across connections; m_served marks the end of the last request taken,
        // so after a redirect the second GET is read without the first in front of it.
        const QByteArray request = received.mid(m_served);
        // A request may come in pieces: until its blank line is there nothing is recorded and
        // m_served stays, so the next arrival looks at the whole request again.
        if (!request.contains("\r\n\r\n"))
            return;
        m_served = received.size();
        m_requests.append(request);
        if (m_answer) {
            // The second word of the request line: "GET /hex.hex HTTP/1.0" gives "/hex.hex", a
            // request without a space an empty path.
            send(m_answer(request.split(' ').value(1)));
            close();
        }
    }

    Answer m_answer;
    qsizetype m_served = 0;
    QList<QByteArray> m_requests;
};

QByteArray ok(const QByteArray &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray withoutLength(const QByteArray &body)
{
    return "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + body;
}

// Changes the lowest bit of one byte in its own copy, so 0xFF becomes 0xFE. The length stays the
// same, and a comparison has to look at the content to notice.
QByteArray flipped(QByteArray body, qsizetype at)
{
    body[at] = static_cast<char>(body.at(at) ^ 0x01);
    return body;
}

// One test against the server at `address`: its result, and the panel's last text after the
// connection's.
void runTest(const QHostAddress &address, quint16 port, HttpTestResult result, const QString &panel)
{
    HttpBootTest test;
    test.setPort(port);
    // The spies are connected before start(), so no early signal is missed. A failed check returns
    // from this helper alone; a caller with further checks looks at currentTestFailed().
    QSignalSpy panels(&test, &HttpBootTest::panelText);
    QSignalSpy finished(&test, &HttpBootTest::finished);
    QVERIFY(test.start(address.toString(), Expected));
    QVERIFY(finished.wait(10000));
    QCOMPARE(toString(finished.first().first().value<HttpTestResult>()), toString(result));
    QCOMPARE(panels.last().first().toString(), panel);
    QVERIFY(panels.contains(QVariantList{QStringLiteral("HTTP - Connected")}));
    // The text before the last must be the disconnection, so the result is put on the panel after
    // the connection is closed. The checks above have shown that at least two texts exist.
    QCOMPARE(panels.at(panels.size() - 2).first().toString(), QStringLiteral("HTTP - Disconnected"));
}

} // namespace

class TestHttpBootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void redirectIsFollowed();
    void refusedAndSilentServersFail();
    void simulatedModule_data();
    void simulatedModule();
};

void TestHttpBootTest::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<HttpTestResult>("result");
    QTest::addColumn<QString>("panel");

    // The panel tells how the transfer went, the result how the bytes compare: a mismatch
    // therefore still goes with Get Success.
    const QString success = QStringLiteral("HTTP - Get Success");
    QTest::newRow("exact") << ok(Expected) << HttpTestResult::Match << success;
    QTest::newRow("exact-without-length") << withoutLength(Expected) << HttpTestResult::Match << success;
    QTest::newRow("one-byte-more") << ok(Expected + '\0') << HttpTestResult::Mismatch << success;
    // Content-Length is computed from the 23 bytes, so the transfer is complete and the result is
    // a mismatch, unlike body-cut-short below.
    QTest::newRow("one-byte-less") << ok(Expected.chopped(1)) << HttpTestResult::Mismatch << success;
    QTest::newRow("last-byte-differs") << ok(flipped(Expected, Expected.size() - 1)) << HttpTestResult::Mismatch
                                       << success;
    QTest::newRow("prefix-differs") << ok(flipped(Expected, 0)) << HttpTestResult::Mismatch << success;
    // The header promises 24 bytes and 21 arrive before the close, which is a failed transfer and
    // not a mismatch.
    QTest::newRow("body-cut-short") << ok(Expected).chopped(3) << HttpTestResult::HttpError
                                    << QStringLiteral("HTTP - Get Failed");
    QTest::newRow("not-http") << QByteArray("hello there\r\n\r\n") << HttpTestResult::HttpError
                              << QStringLiteral("HTTP - Get Failed");
    QTest::newRow("not-found") << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nNot found")
                               << HttpTestResult::HttpError << QStringLiteral("HTTP - Get Failed");
}

void TestHttpBootTest::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(HttpTestResult, result);
    QFETCH(QString, panel);

    const QHostAddress address = tarn::test::loopbackAddress(1);
    OneShotHttpServer server(address, [&](const QByteArray &) { return answer; });
    runTest(address, server.port(), result, panel);
    if (QTest::currentTestFailed())
        return;

    // The module's server gets the plain HTTP/1.0 request and nothing else.
    QCOMPARE(server.requests(), QList<QByteArray>{"GET /hex.hex HTTP/1.0\r\n\r\n"});
}

void TestHttpBootTest::redirectIsFollowed()
{
    const QHostAddress address = tarn::test::loopbackAddress(2);
    OneShotHttpServer server(address, [&](const QByteArray &path) {
        if (path == "/hex.hex")
            return QByteArray("HTTP/1.0 302 Found\r\nLocation: /stored/hex.hex\r\nContent-Length: 0\r\n\r\n");
        return ok(Expected);
    });
    HttpBootTest test;
    test.setPort(server.port());
    QSignalSpy finished(&test, &HttpBootTest::finished);

    QVERIFY(test.start(address.toString(), Expected));
    QVERIFY(finished.wait(10000));
    QCOMPARE(toString(finished.first().first().value<HttpTestResult>()), toString(HttpTestResult::Match));
    // One request for /hex.hex and one for the redirect's target, which names no host and is
    // therefore looked up on the same server and port.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().last(), QByteArray("GET /stored/hex.hex HTTP/1.0\r\n\r\n"));
}

void TestHttpBootTest::refusedAndSilentServersFail()
{
    const QHostAddress address = tarn::test::loopbackAddress(3);
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port; the probe closes at the end of the block, so
        // nothing listens there when the test connects.
        QTcpServer probe;
        QVERIFY(probe.listen(address, 0));
        closedPort = probe.serverPort();
    }
    HttpBootTest test;
    QSignalSpy panels(&test, &HttpBootTest::panelText);
    QSignalSpy finished(&test, &HttpBootTest::finished);
    test.setPort(closedPort);
    QVERIFY(test.start(address.toString(), Expected));
    QVERIFY(finished.wait(10000));
    // takeFirst() empties the spy, so the second run's check below cannot read this run's result.
    QCOMPARE(toString(finished.takeFirst().first().value<HttpTestResult>()),
             toString(HttpTestResult::ConnectionFailed));
    QCOMPARE(panels.last().first().toString(), QStringLiteral("HTTP - Connection Failed"));

    // A server that takes the request and never answers: the transfer time-out ends it.
    OneShotHttpServer silent(address, {});
    test.setPort(silent.port());
    test.setTimeout(300);
    QVERIFY(test.start(address.toString(), Expected));
    QVERIFY(finished.wait(10000));
    QCOMPARE(toString(finished.takeFirst().first().value<HttpTestResult>()),
             toString(HttpTestResult::ConnectionFailed));
    // The request did arrive, so this failure came from the missing answer and not from
    // connecting, as the one above did.
    QCOMPARE(silent.requests().size(), 1);
}

// tarnsim's web server serving what an upload stored, as the upgrader finds it after its
// boot-file upload; and its faults.
void TestHttpBootTest::simulatedModule_data()
{
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<HttpTestResult>("result");
    QTest::addColumn<QString>("panel");

    QTest::newRow("stored-record") << false << false << HttpTestResult::Match << QStringLiteral("HTTP - Get Success");
    QTest::newRow("one-byte-changed") << true << false << HttpTestResult::Mismatch
                                      << QStringLiteral("HTTP - Get Success");
    QTest::newRow("not-found") << false << true << HttpTestResult::HttpError << QStringLiteral("HTTP - Get Failed");
}

void TestHttpBootTest::simulatedModule()
{
    QFETCH(bool, corrupt);
    QFETCH(bool, missing);
    QFETCH(HttpTestResult, result);
    QFETCH(QString, panel);

    const QHostAddress address = tarn::test::loopbackAddress(4);
    tarn::sim::SimOptions options = tarn::test::inProcessOptions({27110, 28100, 28104, 28110, 28180});
    options.modules = {tarn::test::moduleAt(address)};
    options.faults.corruptHex = corrupt;
    options.faults.hex404 = missing;
    const auto simulator = tarn::test::startSimulator(options);
    QVERIFY(simulator);

    // The record as the boot-file upload leaves it in the module.
    const QByteArray record =
        QByteArray("/hex.hex ", 9) + QByteArray::fromHex("000f") + char(0) + char(Expected.size()) + "$$" + Expected;
    // 9 bytes of name, 2 fixed ones, the length 24 in two bytes, "$$" and the 24 of the body: 39
    // in all. The length's high byte is a constant 0, so Expected has to stay below 256 bytes.
    const tarn::protocol::Bytes bundle(record.begin(), record.end());
    tarn::sim::Module &module = simulator->modules().front()->core();
    tarn::sim::WebLoadSession upload;
    module.feedWebLoad(upload, tarn::protocol::WebLoadStart());
    // 39 bytes fit in one block of 64, so the loop runs once; a longer Expected would take more
    // rounds in the same session.
    for (std::size_t block = 0; block * 64 < bundle.size(); ++block)
        module.feedWebLoad(upload, tarn::protocol::WebLoadBlock(block, bundle));
    module.endWebLoad(upload);
    QVERIFY(module.files().count("/hex.hex") == 1);

    runTest(address, options.ports.http, result, panel);
}

// No widget is used here, so an application object without a GUI is enough for the event loop.
QTEST_GUILESS_MAIN(TestHttpBootTest)
#include "tst_httpboottest.moc"
