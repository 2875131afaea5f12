// UdpExchange against a UDP server of the test's own: on loopback with unicast destinations, and
// broadcast only inside a network namespace of the test's own (root).
#include "privatenetwork.h"

#include "netclient/udpexchange.h"
#include "support/loopback.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

using namespace tarn;
using netclient::UdpExchange;

namespace {

// Checks how an exchange sends one request, hands on the datagrams that come back and ends once
// nothing has arrived for the given quiet time. A Responder plays the server and a Recorder keeps
// what the exchange signals; both work from the same event loop as the exchange, so nothing moves
// until a test waits. Each test builds the Responder first, because its port is chosen by the
// system and start() needs it. The quiet times are picked against the spacing of the answers and
// against WaitMs, so changing one of these numbers can empty a test of its meaning.
constexpr int WaitMs = 10000;

// Answers every request with the datagrams it was given, `spacingMs` apart.
class Responder {
public:
    Responder(const QHostAddress &address, QList<QByteArray> answers, int spacingMs = 0)
        : m_answers(std::move(answers))
        , m_spacingMs(spacingMs)
    {
        // Port 0 lets the system choose; port() tells which one it was. A failed bind is not
        // reported here but shows in isBound().
        m_socket.bind(address, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            // Takes out everything that is waiting: one readyRead() may stand for several
            // datagrams, and Qt does not emit it again for those left unread.
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram();
                m_requests << request.data();
                answer(request.senderAddress(), static_cast<quint16>(request.senderPort()), 0);
            }
        });
    }

    bool isBound() const { return m_socket.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return m_socket.localPort(); }
    const QList<QByteArray> &requests() const { return m_requests; }

private:
    // Sends one answer and lets a timer call it for the next index until the list is used up; an
    // empty list sends nothing. Even with a spacing of 0 the next answer goes through the event
    // loop, so the calls do not nest. The socket is the timer's context, which cancels a pending
    // answer when the socket goes away.
    void answer(const QHostAddress &to, quint16 port, qsizetype index)
    {
        if (index >= m_answers.size())
            return;
        m_socket.writeDatagram(m_answers[index], to, port);
        QTimer::singleShot(m_spacingMs, &m_socket, [this, to, port, index] { answer(to, port, index + 1); });
    }

    QUdpSocket m_socket;
    QList<QByteArray> m_answers;
    int m_spacingMs;
    QList<QByteArray> m_requests;
};

struct Received {
    QByteArray bytes;
    QString sender;
    quint16 port;
};

// Connected before a test adds its own handler, so a datagram is already stored when that handler
// opens a nested event loop.
struct Recorder {
    explicit Recorder(UdpExchange &exchange)
    {
        QObject::connect(&exchange, &UdpExchange::datagram, &exchange,
                         [this](const QByteArray &bytes, const QString &sender, quint16 port) {
                             datagrams.push_back({bytes, sender, port});
                         });
        QObject::connect(&exchange, &UdpExchange::finished, &exchange, [this] { ++finished; });
    }
    bool waitForFinished()
    {
        return QTest::qWaitFor([&] { return finished > 0; }, WaitMs);
    }

    std::vector<Received> datagrams;
    // A count and not a flag, so that a second finished() for the same exchange can be noticed.
    int finished = 0;
};

// The Responder stores requests without reading them; the tests only need these 12 bytes to arrive
// unchanged.
const QByteArray Request = QByteArray::fromHex("00210000000400011511EAC8");

} // namespace

class TestUdpExchange : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyAnswerArrivesWholeUntilTheLineIsQuiet();
    void quietTimeRestartsAtEveryDatagram();
    void silenceEndsTheExchangeAfterTheQuietTime();
    void receiverWithModalLoopOutlastingTheQuietTime();
    void sendFailureEndsTheExchange_data();
    void sendFailureEndsTheExchange();
    void broadcastIsTheDefaultDestination();
};

void TestUdpExchange::everyAnswerArrivesWholeUntilTheLineIsQuiet()
{
    const QHostAddress server(test::loopbackAddress(7));
    // Longer than a 50-byte read buffer too: it must come whole, not cut.
    const QList<QByteArray> answers{QByteArray(42, 'a'), QByteArray(1, 'b'), QByteArray(300, 'c')};
    Responder responder(server, answers);
    QVERIFY(responder.isBound());
    UdpExchange exchange;
    Recorder recorder(exchange);

    // The second round shows that an exchange can be started again once it has finished.
    for (int round = 0; round < 2; ++round) {
        recorder.datagrams.clear();
        // Without this reset the count from the first round would let the second wait return at
        // once.
        recorder.finished = 0;
        QVERIFY(exchange.start(Request, 300, server, responder.port()));
        QVERIFY(exchange.isRunning());
        // Turned down while the first is running. The list of requests at the end holds one for
        // each round, so the refused start sent nothing either.
        QVERIFY(!exchange.start(Request, 300, server, responder.port()));
        QVERIFY(recorder.waitForFinished());
        QVERIFY(!exchange.isRunning());
        QVERIFY(exchange.errorString().isEmpty());
        QCOMPARE(recorder.finished, 1);
        QCOMPARE(recorder.datagrams.size(), std::size_t{3});
        for (std::size_t i = 0; i < recorder.datagrams.size(); ++i) {
            QCOMPARE(recorder.datagrams[i].bytes, answers[static_cast<qsizetype>(i)]);
            QCOMPARE(recorder.datagrams[i].sender, test::loopbackText(7));
            QCOMPARE(recorder.datagrams[i].port, responder.port());
        }
    }
    QCOMPARE(responder.requests(), (QList<QByteArray>{Request, Request}));
}

void TestUdpExchange::quietTimeRestartsAtEveryDatagram()
{
    // Eight answers 250 ms apart take 1750 ms, more than the quiet time, but no gap reaches it.
    const QHostAddress server(test::loopbackAddress(8));
    QList<QByteArray> answers;
    // The payloads are single bytes with the values 0 to 7.
    for (char i = 0; i < 8; ++i)
        answers << QByteArray(1, i);
    Responder responder(server, answers, 250);
    UdpExchange exchange;
    Recorder recorder(exchange);
    // A quiet time of 1500 ms counted only from the start would run out before the last answer at
    // 7 * 250 = 1750 ms, leaving fewer than eight. Restarted each time, it ends about 1500 ms
    // after that answer.
    QVERIFY(exchange.start(Request, 1500, server, responder.port()));
    QVERIFY(recorder.waitForFinished());
    QCOMPARE(recorder.datagrams.size(), std::size_t{8});
}

void TestUdpExchange::silenceEndsTheExchangeAfterTheQuietTime()
{
    const QHostAddress server(test::loopbackAddress(9));
    Responder silent(server, {});
    UdpExchange exchange;
    Recorder recorder(exchange);
    QElapsedTimer elapsed;
    // Started before the exchange, so the measured time cannot be shorter than the quiet time
    // itself. There is no upper limit to check, as a busy machine may be late.
    elapsed.start();
    QVERIFY(exchange.start(Request, 400, server, silent.port()));
    QVERIFY(recorder.waitForFinished());
    QVERIFY(elapsed.elapsed() >= 400);
    QVERIFY(recorder.datagrams.empty());
    // Shows that the request did arrive, so the silence comes from the server and not from a
    // request that was never sent.
    QCOMPARE(silent.requests().size(), 1);
}

void TestUdpExchange::receiverWithModalLoopOutlastingTheQuietTime()
{
    // A window shows a modal box for the first answer; while it is open the quiet time passes
    // and the exchange ends. The answers still waiting in that read must not be read from a
    // socket that is gone.
    const QHostAddress server(test::loopbackAddress(10));
    Responder responder(server, {QByteArray(1, 'a'), QByteArray(1, 'b'), QByteArray(1, 'c')});
    UdpExchange exchange;
    Recorder recorder(exchange);
    bool boxShown = false;
    QObject::connect(&exchange, &UdpExchange::datagram, &exchange, [&] {
        if (std::exchange(boxShown, true))
            return;
        QEventLoop modal;
        // The nested loop is left when the exchange finishes, which happens while its datagram()
        // signal is still being delivered. Control then returns into the exchange's reading code,
        // and that is the situation under test. The timer only keeps a failure from hanging.
        QObject::connect(&exchange, &UdpExchange::finished, &modal, &QEventLoop::quit);
        QTimer::singleShot(WaitMs, &modal, &QEventLoop::quit);
        modal.exec();
    });
    QVERIFY(exchange.start(Request, 100, server, responder.port()));
    QVERIFY(recorder.waitForFinished());
    QCOMPARE(recorder.finished, 1);
    QVERIFY(!exchange.isRunning());
    // How many answers are handed on before the end depends on timing, so only the first is
    // certain.
    QVERIFY(!recorder.datagrams.empty());
}

void TestUdpExchange::sendFailureEndsTheExchange_data()
{
    QTest::addColumn<bool>("privateNetwork");
    QTest::addColumn<QByteArray>("request");
    // A UDP datagram over IPv4 carries at most 65535 - 20 - 8 = 65507 bytes, so the system refuses
    // 70000.
    QTest::newRow("datagram-too-long") << false << QByteArray(70000, 'x');
    // A namespace with nothing but lo has no route for 255.255.255.255.
    QTest::newRow("no-route-for-broadcast") << true << Request;
}

void TestUdpExchange::sendFailureEndsTheExchange()
{
    QFETCH(bool, privateNetwork);
    QFETCH(QByteArray, request);
    // Declared before the exchange and so destroyed after it: the thread leaves the namespace only
    // once the exchange is gone.
    std::unique_ptr<test::PrivateNetwork> network;
    QHostAddress destination(test::loopbackAddress(10));
    if (privateNetwork) {
        network = std::make_unique<test::PrivateNetwork>();
        if (!network->isReady())
            QSKIP(qPrintable(network->error()));
        destination = QHostAddress(QHostAddress::Broadcast);
    }
    UdpExchange exchange;
    Recorder recorder(exchange);
    // start() accepts the request even though sending it fails; the failure comes later through
    // finished() and errorString(). The quiet time of 60 seconds is longer than the 10 seconds of
    // waiting, so the test passes only if the failure itself ends the exchange.
    QVERIFY(exchange.start(request, 60000, destination, 7010));
    QCOMPARE(recorder.finished, 0);
    QVERIFY(recorder.waitForFinished());
    QVERIFY(!exchange.errorString().isEmpty());
    QVERIFY(!exchange.isRunning());
    QVERIFY(recorder.datagrams.empty());
}

void TestUdpExchange::broadcastIsTheDefaultDestination()
{
    test::PrivateNetwork network;
    if (!network.isReady())
        QSKIP(qPrintable(network.error()));
    // Inside the namespace, a default route through lo takes the broadcast and nothing else.
    QVERIFY(network.ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                        QStringLiteral("dev"), QStringLiteral("lo")}));
    // Bound to any address, because on Linux a socket bound to one unicast address does not get
    // datagrams sent to 255.255.255.255.
    Responder module(QHostAddress::AnyIPv4, {QByteArray("reply")});
    QVERIFY(module.isBound());
    UdpExchange exchange;
    Recorder recorder(exchange);
    QVERIFY(exchange.start(Request, 300, QHostAddress(QHostAddress::Broadcast), module.port()));
    QVERIFY(recorder.waitForFinished());
    QVERIFY2(exchange.errorString().isEmpty(), qPrintable(exchange.errorString()));
    QCOMPARE(module.requests(), QList<QByteArray>{Request});
    QCOMPARE(recorder.datagrams.size(), std::size_t{1});
    QCOMPARE(recorder.datagrams.front().bytes, QByteArray("reply"));
    // The loopback interface is the only one here, so the reply carries its address and not the
    // broadcast address the request went to.
    QCOMPARE(recorder.datagrams.front().sender, QStringLiteral("127.0.0.1"));
}

QTEST_GUILESS_MAIN(TestUdpExchange)
#include "tst_udpexchange.moc"
