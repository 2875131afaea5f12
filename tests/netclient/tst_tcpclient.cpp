// TcpClient against real sockets on loopback (and, as root, in a namespace of the test's own):
// the event contract the windows rely on.
#include "privatenetwork.h"

#include "netclient/tcpclient.h"
#include "support/loopback.h"
#include "support/modulepeer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace tarn;
using netclient::TcpClient;
using netclient::TcpError;

// Plays the event contract of TcpClient through against real sockets and compares the exact
// sequence of signals, not just whether one came. An Events object turns the client's signals into
// a list of words and keeps the received blocks beside it. A test opens the client, lets the event
// loop run until the list or the peer shows what it waits for, and then compares the list with the
// one expected. Events has to be connected before a test adds handlers of its own: slots run in
// connection order, so a signal is logged before such a handler reacts to it.
Q_DECLARE_METATYPE(tarn::netclient::TcpError)

namespace {

constexpr int WaitMs = 10000;

QString loopback(int host)
{
    return test::loopbackText(host);
}

// Every signal of a client, in the order it came.
struct Events {
    // The slots write to this object, so it must stay where it is while the client can signal.
    // With no context given, the connections belong to the client; a separate context is for a
    // test that destroys the client and still wants to record what is emitted meanwhile.
    explicit Events(TcpClient &client, QObject *context = nullptr)
    {
        context = context ? context : &client;
        QObject::connect(&client, &TcpClient::connected, context, [this] { log << QStringLiteral("connected"); });
        QObject::connect(&client, &TcpClient::disconnected, context, [this] { log << QStringLiteral("disconnected"); });
        QObject::connect(&client, &TcpClient::errorOccurred, context,
                         [this](TcpError error) { log << QStringLiteral("error: ") + netclient::toString(error); });
        QObject::connect(&client, &TcpClient::received, context, [this](const QByteArray &block) {
            log << QStringLiteral("received");
            blocks << block;
        });
    }

    // Looks at the whole log, so an event that came earlier makes it return true at once. To wait
    // for a second occurrence, count the entries instead.
    bool waitFor(const QString &event)
    {
        return QTest::qWaitFor([&] { return log.contains(event); }, WaitMs);
    }

    QStringList log;
    // Contents of the received() signals, one entry for each "received" in the log and in the same
    // order.
    QList<QByteArray> blocks;
};

// Bytes that differ from one 256-byte stretch to the next, so a lost, repeated or swapped piece
// shows up. With i * 7 alone the sequence would repeat after 256 bytes; i / 251 shifts it. Byte 0
// is 0, while byte 256 is 1792 + 1 = 1793, which is 1 in eight bits.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// A listening socket whose queue of accepted connections is full, so that the system drops the
// next attempt's SYN without an answer: an attempt that can only time out, on loopback.
class FullBacklog {
public:
    // Sets m_ready only after the last step succeeded; an earlier failure returns with it false,
    // and the destructor still closes whatever descriptor was opened.
    explicit FullBacklog(const QString &address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind() lets the system choose a free one; getsockname()
        // then writes the chosen port back into the same structure.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
        socklen_t size = sizeof local;
        // The order matters and the || keeps it: each call needs the one before it to have
        // succeeded, and the first failure skips the rest.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), size) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &size) != 0)
            return;
        m_port = ntohs(local.sin_port);
        // A backlog of 0 queues one connection; this one fills the queue and is never accepted.
        m_filler.connectToHost(QHostAddress(address), m_port);
        // The system completes the handshake without an accept(). Until this connection stands,
        // the queue still has room and the client under test could get in instead of timing out.
        m_ready = QTest::qWaitFor([&] { return m_filler.state() == QAbstractSocket::ConnectedState; }, WaitMs);
    }
    ~FullBacklog()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The descriptor has one owner; a copy would close the same number a second time.
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;

    bool isReady() const { return m_ready; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
    bool m_ready = false;
};

} // namespace

// Qt Test runs a slot whose name ends in _data first, to fill a table, and then the slot of the
// same name once for each row. Each run builds its own client and peer, so no connection is
// carried over from one to the next.
class TestTcpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectsSendsAndHandsOverEveryWaitingByte();
    void addressTextIsReadAsDecimal_data();
    void addressTextIsReadAsDecimal();
    void failedAttemptGivesOnlyTheError_data();
    void failedAttemptGivesOnlyTheError();
    void closeEndsAtOnceAndTheLastBytesArrive_data();
    void closeEndsAtOnceAndTheLastBytesArrive();
    void peerEndGivesOneDisconnected_data();
    void peerEndGivesOneDisconnected();
    void handlersMayCloseAndReopenFromInsideSignals();
    void bytesArrivingWhileAHandlerRunsFollowIt();
    void destroyingTheClientSignalsNothing();
};

void TestTcpClient::connectsSendsAndHandsOverEveryWaitingByte()
{
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    TcpClient client;
    Events events(client);

    // True means only that the attempt has begun. The outcome needs the event loop, which has not
    // run yet, so the log must still be empty and both a second open() and a send() are turned
    // down.
    QVERIFY(client.open(peer.address(), peer.port()));
    QVERIFY(!client.open(peer.address(), peer.port()));
    QVERIFY(events.log.isEmpty());
    QVERIFY(client.isConnecting());
    QVERIFY(!client.send(QByteArray("too early")));
    QVERIFY(events.waitFor(QStringLiteral("connected")));
    QVERIFY(client.isActive());
    QCOMPARE(client.remotePort(), peer.port());
    // An established connection blocks open() just as a pending attempt does.
    QVERIFY(!client.open(peer.address(), peer.port()));

    const QByteArray request = pattern(1000);
    QVERIFY(client.send(request));
    QVERIFY(peer.waitForBytes(request.size(), WaitMs));
    QCOMPARE(peer.received, request);

    // Far more than one read's worth: every block holds bytes, and together they are the stream.
    QVERIFY(peer.waitForConnections(1, WaitMs));
    const QByteArray reply = pattern(3 * 1024 * 1024);
    peer.socket->write(reply);
    QByteArray stream;
    // The stream is put together anew at each poll, since blocks may have been added in between.
    // The wait ends at >= and not at ==, so surplus bytes stop it too and then fail the
    // comparison.
    QVERIFY(QTest::qWaitFor(
        [&] {
            stream.clear();
            for (const QByteArray &block : std::as_const(events.blocks))
                stream += block;
            return stream.size() >= reply.size();
        },
        WaitMs));
    QCOMPARE(stream, reply);
    for (const QByteArray &block : std::as_const(events.blocks))
        QVERIFY(!block.isEmpty());
    QCOMPARE(events.log.count(QStringLiteral("connected")), 1);
    QVERIFY(client.isActive());
}

void TestTcpClient::addressTextIsReadAsDecimal_data()
{
    QTest::addColumn<QString>("text");
    // The middle two bytes are padded to three digits for the second row: a 5 becomes 005. The
    // first and last parts are written out there, so that row names the same host only while
    // loopbackBytes(10) has 127 and 10 in those places.
    const tarn::protocol::Ipv4Bytes bytes = test::loopbackBytes(10);
    QTest::newRow("plain") << test::loopbackText(10);
    // Read as octal, 010 would be 8: another address, where nothing listens.
    QTest::newRow("leading-zeros") << QStringLiteral("127.%1.%2.010")
                                          .arg(bytes[1], 3, 10, QLatin1Char('0'))
                                          .arg(bytes[2], 3, 10, QLatin1Char('0'));
}

void TestTcpClient::addressTextIsReadAsDecimal()
{
    QFETCH(QString, text);
    test::ModulePeer peer;
    // Listens on this one address, not on the whole loopback range, so a text read as another
    // address finds no listener.
    QVERIFY(peer.listen(test::loopbackAddress(10)));
    TcpClient client;
    Events events(client);
    QVERIFY(client.open(text, peer.port()));
    // Waits for whatever comes first. An error thus ends the wait at once and appears in the
    // comparison, instead of using up the full time.
    QVERIFY(QTest::qWaitFor([&] { return !events.log.isEmpty(); }, WaitMs));
    QCOMPARE(events.log, QStringList{QStringLiteral("connected")});
    // The client gives back the text as it was passed in, with its leading zeros, not a normalized
    // address.
    QCOMPARE(client.remoteAddress(), text);
}

void TestTcpClient::failedAttemptGivesOnlyTheError_data()
{
    QTest::addColumn<TcpError>("expected");
    QTest::newRow("refused") << TcpError::Refused;
    QTest::newRow("silent-listener") << TcpError::TimedOut;
    QTest::newRow("no-route") << TcpError::Unreachable;
}

void TestTcpClient::failedAttemptGivesOnlyTheError()
{
    QFETCH(TcpError, expected);
    // Declared outside the switch because both must last beyond it: the full queue has to stay
    // full during the attempt, and the thread has to stay in the namespace while the sockets below
    // are made. Declared before the client, they are also destroyed after it.
    std::unique_ptr<test::PrivateNetwork> network;
    std::unique_ptr<FullBacklog> backlog;
    QString address;
    quint16 port = 0;
    switch (expected) {
    case TcpError::Refused: {
        // Listens just long enough to be given a free port. The server closes at the end of this
        // block, so the attempt reaches a port where nobody listens and is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress(loopback(20)), 0));
        address = loopback(20);
        port = closed.serverPort();
        break;
    }
    case TcpError::TimedOut:
        backlog = std::make_unique<FullBacklog>(loopback(21));
        QVERIFY(backlog->isReady());
        address = loopback(21);
        port = backlog->port();
        break;
    default:
        network = std::make_unique<test::PrivateNetwork>();
        if (!network->isReady())
            QSKIP(qPrintable(network->error()));
        address = QStringLiteral("10.71.0.1"); // the namespace has no route but to 127.0.0.0/8
        port = 8010;
        break;
    }

    TcpClient client;
    // Decides how long the silent listener's row takes: half a second, far inside the 10 seconds
    // the test is ready to wait.
    client.setConnectTimeout(500);
    Events events(client);
    QVERIFY(client.open(address, port));
    QVERIFY(events.log.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !events.log.isEmpty(); }, WaitMs));
    QCOMPARE(events.log, QStringList{QStringLiteral("error: ") + netclient::toString(expected)});
    QVERIFY(!client.isActive());
    QVERIFY(!client.isConnecting());
    QVERIFY(!client.send(QByteArray("x")));
    // Closing after a failure must be silent. The count at the end of the test would show a
    // disconnected() from here.
    client.close();

    // The client is free for the next attempt, and the failed one never ends in disconnected().
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    QVERIFY(client.open(peer.address(), peer.port()));
    QVERIFY(events.waitFor(QStringLiteral("connected")));
    // One error and one connected. A third entry would mean that the failed attempt or the close()
    // after it had signalled something more.
    QCOMPARE(events.log.size(), 2);
}

void TestTcpClient::closeEndsAtOnceAndTheLastBytesArrive_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("inConnectedHandler");
    QTest::newRow("request") << qsizetype{12} << false;
    QTest::newRow("request-sent-and-closed-on-connect") << qsizetype{12} << true;
    // 16 MiB do not fit into the socket buffers, so a large part is still held by the client when
    // close() returns and has to be sent afterwards.
    QTest::newRow("more-than-the-socket-buffers") << qsizetype{16 * 1024 * 1024} << false;
}

void TestTcpClient::closeEndsAtOnceAndTheLastBytesArrive()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, inConnectedHandler);
    const QByteArray bytes = pattern(size);
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    TcpClient client;
    Events events(client);
    QStringList logWhenCloseReturned;
    // The log is copied right after close() returns, before the event loop can run again. This
    // proves that disconnected() is emitted from inside close() and not later.
    const auto sendAndClose = [&] {
        client.send(bytes);
        client.close();
        logWhenCloseReturned = events.log;
        QVERIFY(!client.isActive());
    };
    // Connected after Events, so "connected" is in the log before this handler closes the client.
    // Both run within the same emission, which means the handler is done when the wait below
    // returns.
    if (inConnectedHandler)
        connect(&client, &TcpClient::connected, this, sendAndClose);

    QVERIFY(client.open(peer.address(), peer.port()));
    QVERIFY(events.waitFor(QStringLiteral("connected")));
    if (!inConnectedHandler)
        sendAndClose();
    QCOMPARE(logWhenCloseReturned, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));

    // The client already counts as closed here; the peer must nevertheless get the remaining bytes
    // before it sees the end of the stream.
    QVERIFY(peer.waitForEnd(WaitMs));
    QCOMPARE(peer.received.size(), bytes.size());
    QVERIFY(peer.received == bytes);
    // A second close() has nothing to end and must add no further disconnected().
    client.close();
    QCOMPARE(events.log, logWhenCloseReturned);
}

void TestTcpClient::peerEndGivesOneDisconnected_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed-after-a-last-reply") << false;
    QTest::newRow("reset") << true;
}

void TestTcpClient::peerEndGivesOneDisconnected()
{
    QFETCH(bool, reset);
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    TcpClient client;
    Events events(client);
    QVERIFY(client.open(peer.address(), peer.port()));
    QVERIFY(events.waitFor(QStringLiteral("connected")));
    // The client can be connected before the peer has accepted; peer.socket is used only after
    // this wait.
    QVERIFY(peer.waitForConnections(1, WaitMs));

    QStringList expected{QStringLiteral("connected")};
    if (reset) {
        // Lingering switched on with a time of zero. It has to be set before abort() closes the
        // descriptor.
        const linger abortive{1, 0}; // close with RST
        QCOMPARE(::setsockopt(static_cast<int>(peer.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                              sizeof abortive),
                 0);
        peer.socket->abort();
    } else {
        peer.socket->write("last reply");
        // Qt sends what is still waiting to be written before it closes, so the reply goes ahead
        // of the end and the client must report the two in that order.
        peer.socket->disconnectFromHost();
        expected << QStringLiteral("received");
    }
    expected << QStringLiteral("disconnected");
    QVERIFY(events.waitFor(QStringLiteral("disconnected")));
    QVERIFY(!client.isActive());
    // The peer has already ended the connection, so this must not produce a second disconnected().
    client.close();
    QCOMPARE(events.log, expected);
    if (!reset)
        QCOMPARE(events.blocks.join(), QByteArray("last reply"));
}

// The expected log shows the nesting: received() runs a handler that calls close(), which emits
// disconnected(), whose handler calls open() again. Only then does close() return, and "connected"
// follows from the event loop. The client must therefore be ready for a new open() before it emits
// disconnected(), and close() must not touch the new attempt afterwards.
void TestTcpClient::handlersMayCloseAndReopenFromInsideSignals()
{
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    TcpClient client;
    Events events(client);
    int reopened = 0;
    connect(&client, &TcpClient::received, this, [&] {
        client.close();
        events.log << QStringLiteral("close returned");
    });
    connect(&client, &TcpClient::disconnected, this, [&] {
        // Reopens only after the first end; without the counter each later disconnected() would
        // start yet another connection.
        if (reopened++ == 0)
            QVERIFY(client.open(peer.address(), peer.port()));
    });

    QVERIFY(client.open(peer.address(), peer.port()));
    QVERIFY(peer.waitForConnections(1, WaitMs));
    peer.socket->write("version reply");
    QVERIFY(peer.waitForConnections(2, WaitMs));
    QVERIFY(QTest::qWaitFor([&] { return events.log.count(QStringLiteral("connected")) == 2; }, WaitMs));
    QCOMPARE(events.log,
             (QStringList{QStringLiteral("connected"), QStringLiteral("received"), QStringLiteral("disconnected"),
                          QStringLiteral("close returned"), QStringLiteral("connected")}));
    QVERIFY(client.isActive());
}

void TestTcpClient::bytesArrivingWhileAHandlerRunsFollowIt()
{
    // A window's handler opens a modal box for the first block; the peer's next bytes arrive
    // while it is open. They are handed on when the handler returns, without waiting for more.
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    TcpClient client;
    Events events(client);
    QVERIFY(client.open(peer.address(), peer.port()));
    QVERIFY(events.waitFor(QStringLiteral("connected")));
    QVERIFY(peer.waitForConnections(1, WaitMs));

    bool boxShown = false;
    QObject::connect(&client, &TcpClient::received, &client, [&] {
        // Sets the flag and returns its old value, so only the first block opens the "box"; the
        // second is just recorded.
        if (std::exchange(boxShown, true))
            return;
        peer.socket->write("second");
        // Looks at the client's own socket to see when the second block is really waiting there.
        // If no such child is found, the check for null lets the wait run out and fail.
        auto *socket = client.findChild<QTcpSocket *>();
        QVERIFY(QTest::qWaitFor([&] { return socket && socket->bytesAvailable() > 0; }, WaitMs));
    });
    peer.socket->write("first");
    // The peer sends nothing more, so no new arrival can prompt the client. The second block comes
    // only if it looks for waiting bytes again once the handler has returned.
    QTRY_COMPARE_WITH_TIMEOUT(events.blocks.size(), 2, WaitMs);
    QCOMPARE(events.blocks, (QList<QByteArray>{"first", "second"}));
}

void TestTcpClient::destroyingTheClientSignalsNothing()
{
    test::ModulePeer peer;
    QVERIFY(peer.listen());
    auto client = std::make_unique<TcpClient>();
    // Outlives the client and serves as context for the recording, so a signal emitted during the
    // destruction would still reach the log.
    QObject owner;
    Events events(*client, &owner);
    QVERIFY(client->open(peer.address(), peer.port()));
    QVERIFY(events.waitFor(QStringLiteral("connected")));
    client->send(QByteArray("bye"));
    // Destroys the client while it is connected. The peer must see the end of the stream, yet the
    // log may not gain a disconnected().
    client.reset();
    QCOMPARE(events.log, QStringList{QStringLiteral("connected")});
    QVERIFY(peer.waitForEnd(WaitMs));
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
