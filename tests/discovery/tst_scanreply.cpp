/*
 * Feeds hand-written hex to the two decoders of a module's answer and compares the rows they give,
 * as text, with the rows expected. A reply is a run of items, an id byte followed by its value,
 * that fill in a record. DecodeScanReply adds a row when a MAC item comes, DecodeDeviceReply when
 * a name item comes, so the order of items decides what a row holds. Rows made before an unknown
 * id or a cut item are kept beside the error. The last tests cover the byte-wise order of captions
 * and the list of supported types.
 */
#include "discovery/scanreply.h"
#include "protocol/checksum.h"
#include "protocol/packetreassembler.h"
#include "support/hex.h"

#include <QTest>

using namespace tarn::discovery;
using tarn::protocol::Bytes;
using tarn::test::bytesFromHex;

namespace {

// Items of a module's reply: device type 1.3, firmware 1.10, the name "TARNBRD1" followed by
// eight zero bytes, and a MAC address.
#define TYPE_1_3 "00 00 01 00 03 "
// The low half 00 0A is ten, so the text is "1.10" and not "1.1".
#define VERSION_1_10 "01 00 01 00 0A "
#define NAME_TARNBRD1 "15 54 41 52 4E 42 52 44 31 00 00 00 00 00 00 00 00 "
// Id byte 11, then the six address bytes.
#define MAC_A "11 00 0A 1B FF 00 01 "
#define MAC_B "11 00 0A 1B FF 00 02 "
// The first two columns of an expected row; the tests append "|type|version|name". Its address has
// to stay equal to Source.
#define ROW_A "00-0A-1B-FF-00-01|192.168.16.100"

// No item in these replies gives the row its IP address: it is this argument of the decoder.
constexpr const char *Source = "192.168.16.100";

// TModule and TKorvanDevice alike, as "MAC|IP|type|version|name".
template <typename Row>
QByteArray rowText(const Row &row)
{
    // An empty field leaves its bars in place, so "|1.3||" means a type without version or name.
    return QByteArray::fromStdString(row.MACAddress + '|' + row.IPAddress + '|' + row.DeviceType + '|' + row.Version
                                  + '|' + row.Name);
}

template <typename Reply>
QByteArrayList rowTexts(const Reply &reply)
{
    QByteArrayList texts;
    for (const auto &row : reply.rows)
        texts << rowText(row);
    return texts;
}

// A null string stands for "no error", which is why the tables use QString() in the message
// column.
template <typename Reply>
QString messageText(const Reply &reply)
{
    if (!reply.error)
        return QString();
    return QString::fromStdString(tarn::protocol::toString(*reply.error));
}

void addReplyColumns()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<QString>("message");
}

} // namespace

class TestScanReply : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scanReply_data();
    void scanReply();
    void scanReplyThroughReassembler();
    void upgraderKeepsRawValues();
    void deviceReply_data();
    void deviceReply();
    void deviceReplyBytes();
    void compareCaptions_data();
    void compareCaptions();
    void supportedDeviceTypes();
};

void TestScanReply::scanReply_data()
{
    addReplyColumns();
    const QString unknown = QStringLiteral("IP Packet error: Unknown variable");
    const QString incomplete = QStringLiteral("IP Packet error: Incomplete variable");

    QTest::newRow("discovery-order") << QByteArray(TYPE_1_3 VERSION_1_10 NAME_TARNBRD1 MAC_A)
                                     << QByteArrayList{ROW_A "|1.3|1.10|TARNBRD1"} << QString();
    // The row is a snapshot: the version that follows the MAC does not reach it.
    QTest::newRow("row-shows-record-at-mac")
        << QByteArray(TYPE_1_3 MAC_A VERSION_1_10) << QByteArrayList{ROW_A "|1.3||"} << QString();
    QTest::newRow("no-mac-no-row") << QByteArray(TYPE_1_3 VERSION_1_10 NAME_TARNBRD1) << QByteArrayList{} << QString();
    // The record is not reset by a row, so the second one still has type 1.3 and gains version
    // 1.10.
    QTest::newRow("mac-twice-two-rows")
        << QByteArray(TYPE_1_3 MAC_A VERSION_1_10 MAC_B)
        << QByteArrayList{ROW_A "|1.3||", "00-0A-1B-FF-00-02|192.168.16.100|1.3|1.10|"} << QString();
    // The major is the high 16 bits read as signed: FF FF is -1, and with the minor 00 01 the text
    // is "-1.1".
    QTest::newRow("signed-major") << QByteArray("00 00 08 00 00 01 FF FF 00 01 " MAC_A)
                                  << QByteArrayList{ROW_A "|8.0|-1.1|"} << QString();
    QTest::newRow("name-without-zero") << QByteArray("15 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 " MAC_A)
                                       << QByteArrayList{ROW_A "|||ABCDEFGHIJKLMNOP"} << QString();
    // The length of an unknown item is not known, so decoding stops there and the MAC behind it
    // gives no row.
    QTest::newRow("unknown-before-mac") << QByteArray(TYPE_1_3 "12 C0 A8 10 64 " MAC_A) << QByteArrayList{} << unknown;
    QTest::newRow("unknown-after-mac-keeps-row")
        << QByteArray(TYPE_1_3 MAC_A "02 " MAC_B) << QByteArrayList{ROW_A "|1.3||"} << unknown;
    QTest::newRow("cut-in-name") << QByteArray(TYPE_1_3 "15 54 41 52 4E") << QByteArrayList{} << incomplete;
    QTest::newRow("cut-in-second-mac-keeps-row")
        << QByteArray(TYPE_1_3 MAC_A "11 00 0A") << QByteArrayList{ROW_A "|1.3||"} << incomplete;
    // A known id without its value counts as incomplete, not as unknown.
    QTest::newRow("id-alone-at-end") << QByteArray(MAC_A "01") << QByteArrayList{ROW_A "|||"} << incomplete;
}

void TestScanReply::scanReply()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArrayList, rows);
    QFETCH(QString, message);

    const Bytes data = bytesFromHex(hex.constData());
    // Both variants must give the same text and the same error; they differ in the raw values,
    // which upgraderKeepsRawValues checks.
    for (const auto variant : {ScanVariant::Controller, ScanVariant::Upgrader}) {
        const ScanReply reply = DecodeScanReply(data, Source, variant);
        QCOMPARE(rowTexts(reply), rows);
        QCOMPARE(messageText(reply), message);
    }
}

void TestScanReply::scanReplyThroughReassembler()
{
    // The 42-byte reply to the discovery request, checksum included, split over two datagrams
    // from different senders: the row takes the address of the one that completed the packet.
    Bytes packet = bytesFromHex("00 21 00 00 00 22 " TYPE_1_3 VERSION_1_10 NAME_TARNBRD1 MAC_A);
    // Six header bytes and 34 (hex 22) bytes of items make 40; the checksum adds two.
    tarn::protocol::AppendChecksum(packet);
    QCOMPARE(packet.size(), std::size_t(42));

    // Captured by reference and read when a packet completes, so it has to be set before each
    // feed.
    std::string sender;
    QByteArrayList rows;
    tarn::protocol::PacketReassembler reassembler([&](const tarn::protocol::ReceivedPacket &received) {
        rows << rowTexts(DecodeScanReply(received.data, sender, ScanVariant::Controller));
    });
    sender = "192.168.16.7";
    // The cut falls inside the name item: 6 + 5 + 5 bytes are 16, and the other four are its id
    // and "TAR".
    reassembler.feed(tarn::protocol::ByteView(packet).first(20));
    sender = Source;
    reassembler.feed(tarn::protocol::ByteView(packet).subspan(20));
    QCOMPARE(rows, QByteArrayList{ROW_A "|1.3|1.10|TARNBRD1"});
}

void TestScanReply::upgraderKeepsRawValues()
{
    const Bytes data = bytesFromHex(TYPE_1_3 MAC_A "01 FF FF 00 01 00 00 08 00 00 " MAC_B);

    const ScanReply upgrader = DecodeScanReply(data, Source, ScanVariant::Upgrader);
    QCOMPARE(upgrader.rows.size(), std::size_t(2));
    // Each row owns its record: the first keeps the values it had when its MAC came.
    QCOMPARE(upgrader.rows[0].DeviceTypeValue, std::optional<std::int32_t>(0x00010003));
    // No version item had come before the first MAC, yet the value is a set 0 and not an empty
    // optional.
    QCOMPARE(upgrader.rows[0].VersionValue, std::optional<std::int32_t>(0));
    QCOMPARE(upgrader.rows[1].DeviceTypeValue, std::optional<std::int32_t>(0x00080000));
    // The four bytes are kept as one signed number: FF FF 00 01 is -65535.
    QCOMPARE(upgrader.rows[1].VersionValue, std::optional<std::int32_t>(std::int32_t(0xFFFF0001u)));

    const ScanReply controller = DecodeScanReply(data, Source, ScanVariant::Controller);
    QCOMPARE(controller.rows.size(), std::size_t(2));
    QVERIFY(!controller.rows[1].DeviceTypeValue && !controller.rows[1].VersionValue);
}

void TestScanReply::deviceReply_data()
{
    addReplyColumns();

    QTest::newRow("device-scan-order") << QByteArray(TYPE_1_3 MAC_A VERSION_1_10 NAME_TARNBRD1)
                                       << QByteArrayList{ROW_A "|1.3|1.10|TARNBRD1"} << QString();
    // Here the name makes the row, so a MAC without a name after it leaves nothing.
    QTest::newRow("no-name-no-row") << QByteArray(TYPE_1_3 MAC_A VERSION_1_10) << QByteArrayList{} << QString();
    QTest::newRow("value-before-type") << QByteArray(MAC_A NAME_TARNBRD1) << QByteArrayList{ROW_A "|||TARNBRD1"}
                                       << QString();
    // A second type starts a fresh record: version 1.10 is not carried over, and the 8.0 row has
    // an empty one.
    QTest::newRow("type-twice-new-record")
        << QByteArray(TYPE_1_3 MAC_A VERSION_1_10 NAME_TARNBRD1 "00 00 08 00 00 " MAC_B NAME_TARNBRD1)
        << QByteArrayList{ROW_A "|1.3|1.10|TARNBRD1", "00-0A-1B-FF-00-02|192.168.16.100|8.0||TARNBRD1"} << QString();
    // A second name in one record is appended; a full 16-letter name has no zero to stop at.
    QTest::newRow("name-twice-appends")
        << QByteArray(TYPE_1_3 MAC_A "15 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 " NAME_TARNBRD1)
        << QByteArrayList{ROW_A "|1.3||ABCDEFGHIJKLMNOP", ROW_A "|1.3||ABCDEFGHIJKLMNOPTARNBRD1"} << QString();
    QTest::newRow("unknown-after-row")
        << QByteArray(TYPE_1_3 MAC_A NAME_TARNBRD1 "16 01") << QByteArrayList{ROW_A "|1.3||TARNBRD1"}
        << QStringLiteral("IP Packet error: Unknown variable");
    QTest::newRow("cut-in-name") << QByteArray(TYPE_1_3 MAC_A "15 54 41 52") << QByteArrayList{}
                                 << QStringLiteral("IP Packet error: Incomplete variable");
}

void TestScanReply::deviceReply()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArrayList, rows);
    QFETCH(QString, message);

    const DeviceReply reply = DecodeDeviceReply(bytesFromHex(hex.constData()), Source);
    QCOMPARE(rowTexts(reply), rows);
    QCOMPARE(messageText(reply), message);
}

void TestScanReply::deviceReplyBytes()
{
    const Bytes data = bytesFromHex(TYPE_1_3 MAC_A VERSION_1_10 NAME_TARNBRD1);
    const DeviceReply reply = DecodeDeviceReply(data, Source);
    QCOMPARE(reply.rows.size(), std::size_t(1));
    QCOMPARE(reply.rows[0].MACBytes, (tarn::protocol::MacBytes{0x00, 0x0A, 0x1B, 0xFF, 0x00, 0x01}));
    QCOMPARE(reply.rows[0].IPBytes, (std::optional<tarn::protocol::Ipv4Bytes>({192, 168, 16, 100})));

    // The IPv4-mapped form is not turned into four bytes; the row is still made, with IPBytes
    // unset.
    const DeviceReply mapped = DecodeDeviceReply(data, "::ffff:192.168.16.100");
    QCOMPARE(mapped.rows.size(), std::size_t(1));
    QVERIFY(!mapped.rows[0].IPBytes);
}

void TestScanReply::compareCaptions_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("expected");

    QTest::newRow("equal") << QByteArray("00-0A-1B-FF-00-01") << QByteArray("00-0A-1B-FF-00-01") << 0;
    QTest::newRow("letter-after-digit") << QByteArray("00-0A-1B-FF-00-0A") << QByteArray("00-0A-1B-FF-00-09") << 1;
    QTest::newRow("smaller") << QByteArray("00-0A-1B-FF-00-01") << QByteArray("00-0A-1B-FF-00-02") << -1;
    QTest::newRow("prefix-first") << QByteArray("Ethernet") << QByteArray("Ethernet 2") << -1;
    // 'a' is 61 and 'B' is 42 in hex; a comparison that ignored case would give -1.
    QTest::newRow("case-counts") << QByteArray("a") << QByteArray("B") << 1;
    // C9 is 201 as an unsigned byte and sorts after 'E' (69); as a signed char it would be -55 and
    // sort before it.
    QTest::newRow("high-byte-unsigned") << QByteArray("\xC9thernet") << QByteArray("Ethernet") << 1;
}

void TestScanReply::compareCaptions()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, expected);
    QCOMPARE(tarn::discovery::compareCaptions(first.toStdString(), second.toStdString()), expected);
    // Swapping the arguments must negate the result, and the result is exactly -1, 0 or 1, not
    // just a sign.
    QCOMPARE(tarn::discovery::compareCaptions(second.toStdString(), first.toStdString()), -expected);
}

void TestScanReply::supportedDeviceTypes()
{
    for (const char *text : {"1.0", "1.1", "1.2", "1.3", "8.0"})
        QVERIFY2(isSupportedDeviceType(text), text);
    // The match is on the exact text, not on a number: "1.00" and " 1.0" are refused although
    // "1.0" is accepted.
    for (const char *text : {"1.4", "8.1", "2.0", "-1.0", "1.00", " 1.0", ""})
        QVERIFY2(!isSupportedDeviceType(text), text);
}

QTEST_APPLESS_MAIN(TestScanReply)
#include "tst_scanreply.moc"
