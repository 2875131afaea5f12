// The scan machinery over real loopback sockets: a QUdpSocket in the test plays the module(s),
// each on an address of its own and a port the system chooses.
#include "discovery/scansession.h"
#include "protocol/packet.h"
#include "protocol/variables.h"
#include "support/hex.h"
#include "support/loopback.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

using namespace tarn;
using namespace tarn::test;
using protocol::Bytes;

namespace {

constexpr int WaitMs = 5000;

// The data of a module's answer to the discovery read: type, version, name, MAC.
Bytes replyData(std::uint8_t macEnd)
{
    Bytes data = bytesFromHex("00 00 01 00 03"
                              "01 00 01 00 09"
                              "15 42 6F 61 72 64 00 00 00 00 00 00 00 00 00 00 00"
                              "11 00 0A 1B 00 00");
    data.push_back(macEnd);
    return data;
}

Bytes replyPacket(std::uint8_t macEnd)
{
    return protocol::buildPacket(protocol::Command::VariableReply, 0, replyData(macEnd));
}

// A module's UDP socket: it records the requests it gets and answers to their sender.
class FakeModule {
public:
    explicit FakeModule(const QHostAddress &address)
    {
        QVERIFY2(m_socket.bind(address, 0), qPrintable(m_socket.errorString()));
    }

    QHostAddress address() const { return m_socket.localAddress(); }
    quint16 port() const { return m_socket.localPort(); }

    bool waitForRequests(int count)
    {
        return QTest::qWaitFor(
            [&] {
                while (m_socket.hasPendingDatagrams())
                    m_requests.append(m_socket.receiveDatagram());
                return m_requests.size() >= count;
            },
            WaitMs);
    }
    const QList<QNetworkDatagram> &requests() const { return m_requests; }

    // To the sender of the last request.
    void answer(protocol::ByteView bytes)
    {
        const QNetworkDatagram &request = m_requests.back();
        m_socket.writeDatagram(asQByteArray(bytes), request.senderAddress(),
                               static_cast<quint16>(request.senderPort()));
    }
    // To the sender of another module's last request.
    void answerFor(const FakeModule &other, protocol::ByteView bytes)
    {
        const QNetworkDatagram &request = other.requests().back();
        m_socket.writeDatagram(asQByteArray(bytes), request.senderAddress(),
                               static_cast<quint16>(request.senderPort()));
    }

private:
    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_requests;
};

struct Received {
    QByteArray data;
    QString source;
};

// A session aimed at one module, and what it handed on.
struct Scan {
    discovery::ScanSession session{discovery::discoveryScanSettings()};
    QList<Received> packets;
    int datagrams = 0;
    int finished = 0;

    explicit Scan(const FakeModule &module)
    {
        session.setDestination(module.address(), module.port());
        QObject::connect(&session, &discovery::ScanSession::packetReceived, &session,
                         [this](const QByteArray &data, const QString &source) {
                             packets.append({data, source});
                         });
        QObject::connect(&session, &discovery::ScanSession::datagramRead, &session, [this] { ++datagrams; });
        QObject::connect(&session, &discovery::ScanSession::finished, &session, [this] { ++finished; });
    }

    bool waitForEnd()
    {
        return QTest::qWaitFor([this] { return finished > 0; }, WaitMs);
    }
};

} // namespace

class TestScanSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestGoesOutAndTheReplyComesBackWithItsSender();
    void droppedPackets_data();
    void droppedPackets();
    void splitReplyTakesTheSenderThatCompletedIt();
    void aPacketMayStraddleTwoScans();
    void aModalBoxInAHandler();
    void theQuietTimeWaitsWhileABoxIsOpen();
    void answersLessThanTheQuietTimeApartKeepItRunning();
    void aSecondStartWhileRunningStartsNone();
    void settingsOfTheTwoScans();
};

void TestScanSession::requestGoesOutAndTheReplyComesBackWithItsSender()
{
    FakeModule module(loopbackAddress(1));
    Scan scan(module);
    QVERIFY(scan.session.start());
    QVERIFY(scan.session.isRunning());
    QVERIFY(module.waitForRequests(1));
    // The discovery read as the module's published byte example shows it.
    QCOMPARE(hexText(module.requests().front().data()), hexText("00 21 00 00 00 04 00 01 15 11 EA C8"));

    module.answer(replyPacket(0x01));
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.packets.size(), 1);
    QCOMPARE(hexText(scan.packets[0].data), hexText(replyData(0x01)));
    QCOMPARE(scan.packets[0].source, module.address().toString());
    QCOMPARE(scan.datagrams, 1);
    QCOMPARE(scan.finished, 1);
    QVERIFY(!scan.session.isRunning());
    QVERIFY(scan.session.errorString().isEmpty());
}

void TestScanSession::droppedPackets_data()
{
    QTest::addColumn<Bytes>("dropped");

    Bytes badChecksum = replyPacket(0x01);
    badChecksum[10] ^= 0x01;
    QTest::newRow("bad-checksum") << badChecksum;
    QTest::newRow("empty-data") << protocol::buildPacket(protocol::Command::VariableReply, 0, Bytes{});
}

// A dropped packet is not handed on and the next one still is.
void TestScanSession::droppedPackets()
{
    QFETCH(Bytes, dropped);
    FakeModule module(loopbackAddress(2));
    Scan scan(module);
    scan.session.start();
    QVERIFY(module.waitForRequests(1));
    module.answer(dropped);
    module.answer(replyPacket(0x02));
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.datagrams, 2);
    QCOMPARE(scan.packets.size(), 1);
    QCOMPARE(hexText(scan.packets[0].data), hexText(replyData(0x02)));
}

void TestScanSession::splitReplyTakesTheSenderThatCompletedIt()
{
    FakeModule first(loopbackAddress(3));
    FakeModule second(loopbackAddress(4));
    Scan scan(first);
    scan.session.start();
    QVERIFY(first.waitForRequests(1));
    const Bytes packet = replyPacket(0x03);
    first.answer(protocol::ByteView(packet).first(20));
    second.answerFor(first, protocol::ByteView(packet).subspan(20));
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.packets.size(), 1);
    QCOMPARE(hexText(scan.packets[0].data), hexText(replyData(0x03)));
    QCOMPARE(scan.packets[0].source, second.address().toString());
}

// The reassembler belongs to the dialog, not to one scan.
void TestScanSession::aPacketMayStraddleTwoScans()
{
    FakeModule module(loopbackAddress(5));
    Scan scan(module);
    const Bytes packet = replyPacket(0x05);
    scan.session.start();
    QVERIFY(module.waitForRequests(1));
    module.answer(protocol::ByteView(packet).first(3));
    QVERIFY(scan.waitForEnd());
    QVERIFY(scan.packets.isEmpty());

    scan.finished = 0;
    scan.session.start();
    QVERIFY(module.waitForRequests(2));
    module.answer(protocol::ByteView(packet).subspan(3));
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.packets.size(), 1);
    QCOMPARE(hexText(scan.packets[0].data), hexText(replyData(0x05)));
}

// A handler that opens a modal box lets further datagrams in before it returns, and may stay
// open longer than the quiet time: each packet still takes the sender of the datagram that
// completed it, and the scan ends once, after the last of them.
void TestScanSession::aModalBoxInAHandler()
{
    FakeModule first(loopbackAddress(6));
    FakeModule second(loopbackAddress(7));
    Scan scan(first);
    const Bytes split = replyPacket(0x62);
    int boxes = 0;
    connect(&scan.session, &discovery::ScanSession::packetReceived, this, [&] {
        if (boxes++ > 0)
            return;
        second.answerFor(first, protocol::ByteView(split).subspan(10));
        first.answer(replyPacket(0x63));
        // The box's own event loop, until the operator closes it well after the quiet time.
        QVERIFY(QTest::qWaitFor([&] { return scan.datagrams >= 3; }, WaitMs));
        QTest::qWait(400);
        QCOMPARE(scan.finished, 0);
        QCOMPARE(scan.packets.size(), 1);
    });
    scan.session.start();
    QVERIFY(first.waitForRequests(1));
    Bytes opening = replyPacket(0x61);
    opening.insert(opening.end(), split.begin(), split.begin() + 10);
    first.answer(opening);
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.finished, 1);
    QCOMPARE(scan.packets.size(), 3);
    QCOMPARE(scan.packets[1].source, second.address().toString());
    QCOMPARE(hexText(scan.packets[1].data), hexText(replyData(0x62)));
    QCOMPARE(scan.packets[2].source, first.address().toString());
    QVERIFY(!scan.session.isRunning());
}

// An operator who reads a box for longer than the quiet time misses no answer: one that comes
// while the box is open is handed on after it, and the scan then listens for a whole quiet
// time again, as a blocking read loop would after its handler returned.
void TestScanSession::theQuietTimeWaitsWhileABoxIsOpen()
{
    FakeModule module(loopbackAddress(10));
    Scan scan(module);
    connect(&scan.session, &discovery::ScanSession::packetReceived, this, [&] {
        if (scan.packets.size() > 1)
            return;
        QTest::qWait(300); // the box, open past the quiet time of 200 ms
        module.answer(replyPacket(0x72));
        QTest::qWait(100);
        QCOMPARE(scan.packets.size(), 1);
        QTimer::singleShot(150, &scan.session, [&] { module.answer(replyPacket(0x73)); });
    });
    scan.session.start();
    QVERIFY(module.waitForRequests(1));
    module.answer(replyPacket(0x71));
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.packets.size(), 3);
    QCOMPARE(hexText(scan.packets[1].data), hexText(replyData(0x72)));
    QCOMPARE(hexText(scan.packets[2].data), hexText(replyData(0x73)));
    QCOMPARE(scan.finished, 1);
}

void TestScanSession::answersLessThanTheQuietTimeApartKeepItRunning()
{
    FakeModule module(loopbackAddress(8));
    Scan scan(module);
    scan.session.start();
    QVERIFY(module.waitForRequests(1));
    QElapsedTimer sinceLast;
    // Five answers 120 ms apart: 480 ms in all, more than twice the quiet time.
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            QTest::qWait(120);
        QCOMPARE(scan.finished, 0);
        module.answer(replyPacket(static_cast<std::uint8_t>(i)));
        sinceLast.start();
    }
    QVERIFY(scan.waitForEnd());
    QCOMPARE(scan.packets.size(), 5);
    QVERIFY2(sinceLast.elapsed() >= 199, qPrintable(QString::number(sinceLast.elapsed())));
}

void TestScanSession::aSecondStartWhileRunningStartsNone()
{
    FakeModule module(loopbackAddress(9));
    Scan scan(module);
    QVERIFY(scan.session.start());
    QVERIFY(!scan.session.start());
    QVERIFY(scan.waitForEnd());
    // A second request would have left before the first scan ended, and be here by now.
    QVERIFY(module.waitForRequests(1));
    QCOMPARE(module.requests().size(), 1);
    QCOMPARE(scan.finished, 1);
}

void TestScanSession::settingsOfTheTwoScans()
{
    const discovery::ScanSettings scan = discovery::discoveryScanSettings();
    QCOMPARE(hexText(scan.request), hexText("00 21 00 00 00 04 00 01 15 11 EA C8"));
    QCOMPARE(scan.quietTimeMs, 200);
    const discovery::ScanSettings device = discovery::deviceScanSettings();
    QCOMPARE(hexText(device.request), hexText("00 21 00 00 00 04 00 11 01 15 FE B4"));
    QCOMPARE(device.quietTimeMs, 50);

    discovery::ScanSession session(scan);
    QCOMPARE(session.destination().toString(), QStringLiteral("255.255.255.255"));
    QCOMPARE(session.port(), quint16{7010});
}

QTEST_GUILESS_MAIN(TestScanSession)
#include "tst_scansession.moc"
