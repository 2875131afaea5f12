// The read-back of the boot record from a small HTTP/1.0 server in the test, as the module's
// web server answers: one answer per connection, then the server closes.
#include "support/loopback.h"

#include "flasher/httpboottest.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using tarn::flasher::HttpBootTest;
using tarn::flasher::HttpTestResult;
using tarn::flasher::toString;

Q_DECLARE_METATYPE(tarn::flasher::HttpTestResult)

namespace {

const QByteArray Expected = QByteArray("\x55\xAA", 2) + QByteArray("Korvan boot image \x00\x01\x02\xFF", 22);

// Answers every request with `answer(path)`, written whole, then closes.
class OneShotHttpServer : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<QByteArray(const QByteArray &path)>;

    OneShotHttpServer(const QHostAddress &address, Answer answer)
        : m_answer(std::move(answer))
    {
        QVERIFY(m_server.listen(address, 0));
        connect(&m_server, &QTcpServer::newConnection, this, &OneShotHttpServer::accept);
    }

    quint16 port() const { return m_server.serverPort(); }
    const QList<QByteArray> &requests() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void serve(QTcpSocket *socket)
    {
        QByteArray &request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        m_requests.append(request);
        const QByteArray path = request.split(' ').value(1);
        m_pending.remove(socket);
        if (m_answer) {
            socket->write(m_answer(path));
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    Answer m_answer;
    QHash<QTcpSocket *, QByteArray> m_pending;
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

QByteArray flipped(QByteArray body, qsizetype at)
{
    body[at] = static_cast<char>(body.at(at) ^ 0x01);
    return body;
}

} // namespace

class TestHttpBootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void redirectIsFollowed();
    void refusedAndSilentServersFail();
};

void TestHttpBootTest::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<HttpTestResult>("result");
    QTest::addColumn<QString>("panel");

    const QString success = QStringLiteral("HTTP - Get Success");
    QTest::newRow("exact") << ok(Expected) << HttpTestResult::Match << success;
    QTest::newRow("exact-without-length") << withoutLength(Expected) << HttpTestResult::Match << success;
    QTest::newRow("one-byte-more") << ok(Expected + '\0') << HttpTestResult::Mismatch << success;
    QTest::newRow("one-byte-less") << ok(Expected.chopped(1)) << HttpTestResult::Mismatch << success;
    QTest::newRow("last-byte-differs") << ok(flipped(Expected, Expected.size() - 1)) << HttpTestResult::Mismatch
                                       << success;
    QTest::newRow("prefix-differs") << ok(flipped(Expected, 0)) << HttpTestResult::Mismatch << success;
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
    HttpBootTest test;
    test.setPort(server.port());
    QSignalSpy panels(&test, &HttpBootTest::panelText);
    QSignalSpy finished(&test, &HttpBootTest::finished);

    QVERIFY(test.start(address.toString(), Expected));
    QVERIFY(finished.wait(10000));
    QCOMPARE(toString(finished.first().first().value<HttpTestResult>()), toString(result));
    QCOMPARE(panels.last().first().toString(), panel);
    QVERIFY(panels.contains(QVariantList{QStringLiteral("HTTP - Connected")}));

    QCOMPARE(server.requests().size(), 1);
    QVERIFY(server.requests().first().startsWith("GET /hex.hex HTTP/1."));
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
    QCOMPARE(server.requests().size(), 2);
}

void TestHttpBootTest::refusedAndSilentServersFail()
{
    const QHostAddress address = tarn::test::loopbackAddress(3);
    quint16 closedPort = 0;
    {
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
    QCOMPARE(silent.requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestHttpBootTest)
#include "tst_httpboottest.moc"
