#include "protocol/packet.h"
#include "protocol/packetreassembler.h"
#include "support/hex.h"

#include <QTest>

#include <stdexcept>

using namespace tarn::protocol;
using tarn::test::bytesFromHex;
using tarn::test::hexText;

namespace {

struct Delivery {
    std::uint16_t command;
    std::uint16_t packetId;
    Bytes data;
};

// Records every packet handed on; optionally runs an action from inside the handler.
struct Recorder {
    std::vector<Delivery> deliveries;
    std::function<void(const ReceivedPacket &)> inside;

    PacketReassembler::Handler handler()
    {
        return [this](const ReceivedPacket &packet) {
            deliveries.push_back({packet.command, packet.packetId, Bytes(packet.data.begin(), packet.data.end())});
            if (inside)
                inside(packet);
        };
    }

    QStringList commands() const
    {
        QStringList list;
        for (const auto &d : deliveries)
            list << QString::number(d.command, 16);
        return list;
    }
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A settings reply as a module sends it: version 1.3 and a device type.
const Bytes replyA = buildPacket(0x0023, 0, bytesFromHex("01 00 01 00 03 00 00 01 00 03"));
const Bytes replyB = buildPacket(0x0006, 7, bytesFromHex("50 68"));

} // namespace

class TestPacketReassembler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byteByByte();
    void splitAtEveryPosition();
    void twoPacketsInOneCall();
    void droppedFrames_data();
    void droppedFrames();
    void lengthTooLargeSwallowsFollowingBytes();
    void largestPacketThatFits();
    void emptyPacketsOnRequest();
    void handlerFeedsAgain();
    void handlerThrows();
};

void TestPacketReassembler::byteByByte()
{
    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    for (std::uint8_t byte : replyA)
        reassembler.feed(&byte, 1);
    QCOMPARE(recorder.deliveries.size(), std::size_t{1});
    QCOMPARE(int(recorder.deliveries[0].command), 0x0023);
    QCOMPARE(hexText(recorder.deliveries[0].data), hexText("01 00 01 00 03 00 00 01 00 03"));
    QVERIFY(!reassembler.inData());
    QCOMPARE(reassembler.fillIndex(), std::size_t{0});
}

void TestPacketReassembler::splitAtEveryPosition()
{
    for (std::size_t cut = 0; cut <= replyA.size(); ++cut) {
        Recorder recorder;
        PacketReassembler reassembler(recorder.handler());
        reassembler.feed(ByteView(replyA).first(cut));
        reassembler.feed(ByteView(replyA).subspan(cut));
        QVERIFY2(recorder.deliveries.size() == 1, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestPacketReassembler::twoPacketsInOneCall()
{
    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    const FeedSummary summary = reassembler.feed(concat({replyA, replyB}));
    QCOMPARE(recorder.commands(), QStringList({QStringLiteral("23"), QStringLiteral("6")}));
    QCOMPARE(int(recorder.deliveries[1].packetId), 7);
    QCOMPARE(summary.delivered, std::size_t{2});
}

void TestPacketReassembler::droppedFrames_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<int>("empty");
    QTest::addColumn<int>("badChecksum");
    QTest::addColumn<int>("tooLong");

    const auto hex = [](const Bytes &bytes) { return tarn::test::asQByteArray(bytes); };
    const QStringList onlyB{QStringLiteral("6")};

    // The start packet of the web loader: valid, but without data.
    QTest::newRow("length-zero") << hex(concat({bytesFromHex("00 31 00 00 00 00 FF CE"), replyB})) << onlyB << 1 << 0
                                 << 0;
    Bytes corruptData = replyA;
    corruptData[8] ^= 0x01;
    QTest::newRow("corrupt-data-byte") << hex(concat({corruptData, replyB})) << onlyB << 0 << 1 << 0;
    Bytes corruptChecksum = replyA;
    corruptChecksum.back() ^= 0x80;
    QTest::newRow("corrupt-checksum-byte") << hex(concat({corruptChecksum, replyB})) << onlyB << 0 << 1 << 0;
    // 64 993 data bytes cannot be held: the header is dropped and the next byte starts anew.
    QTest::newRow("length-beyond-buffer")
        << hex(concat({bytesFromHex("00 23 00 00 FD E1"), replyB})) << onlyB << 0 << 0 << 1;
    QTest::newRow("length-65535") << hex(concat({bytesFromHex("00 23 00 00 FF FF"), replyB})) << onlyB << 0 << 0 << 1;
}

void TestPacketReassembler::droppedFrames()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, delivered);
    QFETCH(int, empty);
    QFETCH(int, badChecksum);
    QFETCH(int, tooLong);

    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    const FeedSummary summary = reassembler.feed(
        ByteView(reinterpret_cast<const std::uint8_t *>(stream.constData()), std::size_t(stream.size())));
    QCOMPARE(recorder.commands(), delivered);
    QCOMPARE(int(summary.empty), empty);
    QCOMPARE(int(summary.badChecksum), badChecksum);
    QCOMPARE(int(summary.tooLong), tooLong);
}

void TestPacketReassembler::lengthTooLargeSwallowsFollowingBytes()
{
    // A header that announces k = 3 bytes more than the packet has: the reassembler takes the
    // first 3 bytes of what follows as the rest of the packet, checks, and drops it.
    Bytes inflated = replyB;
    inflated[5] = static_cast<std::uint8_t>(inflated[5] + 3);
    const Bytes filler = bytesFromHex("AA BB CC");

    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    const FeedSummary first = reassembler.feed(concat({inflated, filler}));
    QCOMPARE(first.badChecksum, std::size_t{1});
    QVERIFY(!reassembler.inData());
    reassembler.feed(replyA);
    QCOMPARE(recorder.commands(), QStringList{QStringLiteral("23")});

    // With only two of the three swallowed bytes, the packet is still under way.
    Recorder waiting;
    PacketReassembler second(waiting.handler());
    second.feed(concat({inflated, bytesFromHex("AA BB")}));
    QVERIFY(second.inData());
    QVERIFY(waiting.deliveries.empty());
}

void TestPacketReassembler::largestPacketThatFits()
{
    const Bytes data(MaxReceivableDataLength, 0x5A);
    const Bytes packet = buildPacket(0x0023, 0, data);
    QCOMPARE(packet.size(), RxBufferSize);

    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    reassembler.feed(packet);
    QCOMPARE(recorder.deliveries.size(), std::size_t{1});
    QVERIFY(recorder.deliveries[0].data == data);
}

void TestPacketReassembler::emptyPacketsOnRequest()
{
    // The module's side acts on the upload start, which carries no data.
    std::vector<Delivery> deliveries;
    PacketReassembler reassembler(
        [&](const ReceivedPacket &packet) {
            deliveries.push_back({packet.command, packet.packetId, Bytes(packet.data.begin(), packet.data.end())});
        },
        PacketReassembler::EmptyPackets::Deliver);
    reassembler.feed(concat({bytesFromHex("00 31 00 00 00 00 FF CE"), replyB}));
    QCOMPARE(deliveries.size(), std::size_t{2});
    QCOMPARE(int(deliveries[0].command), 0x0031);
    QVERIFY(deliveries[0].data.empty());
    QCOMPARE(int(deliveries[1].command), 0x0006);
}

void TestPacketReassembler::handlerFeedsAgain()
{
    // While a modal box is open in the handler, further reads arrive and feed again. Those bytes
    // follow the current block in the stream, so they are handled after it, each packet once.
    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    int nested = 0;
    recorder.inside = [&](const ReceivedPacket &packet) {
        if (packet.command == 0x0023 && nested++ == 0) {
            reassembler.feed(ByteView(replyA).first(5)); // a read that ends inside a header
            reassembler.feed(ByteView(replyA).subspan(5));
        }
    };
    const FeedSummary summary = reassembler.feed(concat({replyA, replyB}));
    QCOMPARE(recorder.commands(), QStringList({QStringLiteral("23"), QStringLiteral("6"), QStringLiteral("23")}));
    QCOMPARE(summary.delivered, std::size_t{3});
    QCOMPARE(hexText(recorder.deliveries[2].data), hexText("01 00 01 00 03 00 00 01 00 03"));
    QVERIFY(!reassembler.inData());
}

void TestPacketReassembler::handlerThrows()
{
    // A conversion error escaping a handler reaches the window's error box; the reassembler
    // must be ready for the next read, waiting for a header.
    Recorder recorder;
    PacketReassembler reassembler(recorder.handler());
    recorder.inside = [](const ReceivedPacket &packet) {
        if (packet.command == 0x0006)
            throw std::runtime_error("from the handler");
    };
    const Bytes halfOfA(replyA.begin(), replyA.begin() + 4);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, reassembler.feed(concat({replyB, halfOfA})));
    QVERIFY(!reassembler.inData());
    QCOMPARE(reassembler.fillIndex(), std::size_t{0});
    reassembler.feed(replyA);
    QCOMPARE(recorder.commands(), QStringList({QStringLiteral("6"), QStringLiteral("23")}));
}

QTEST_APPLESS_MAIN(TestPacketReassembler)
#include "tst_packetreassembler.moc"
