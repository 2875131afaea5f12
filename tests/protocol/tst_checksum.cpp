#include "protocol/checksum.h"
#include "support/hex.h"

#include <QTest>

using namespace tarn::protocol;
using tarn::test::bytesFromHex;

class TestChecksum : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void computeChecksum_data();
    void computeChecksum();
    void appendChecksumMatchesCompute();
    void matchesWordByWordDefinition();
};

namespace {

// The checksum exactly as defined, word by word, as the module computes it.
std::uint16_t definitionChecksum(const Bytes &bytes)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t word = (std::uint32_t{bytes[i]} << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0u);
        sum += ~word & 0xFFFF;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<std::uint16_t>(sum);
}

} // namespace

void TestChecksum::computeChecksum_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("expected");

    // The module's published examples.
    QTest::newRow("web-load-start-header") << QByteArray("00 31 00 00 00 00") << 0xFFCE;
    QTest::newRow("i2c-scan-header") << QByteArray("00 05 00 00 00 00") << 0xFFFA;
    QTest::newRow("version-read") << QByteArray("00 21 00 00 00 02 00 01") << 0xFFDB;
    QTest::newRow("all-ones-word-then-zero-word") << QByteArray("FF FF 00 00") << 0xFFFF;
    QTest::newRow("no-bytes") << QByteArray("") << 0x0000;
    QTest::newRow("all-ones-only") << QByteArray("FF FF FF FF") << 0x0000;
    // An odd count: the last byte is the high byte of a word whose low byte is 0, so 41
    // weighs as 0x4100 and its complement is 0xBEFF.
    QTest::newRow("odd-single-byte") << QByteArray("41") << 0xBEFF;
    QTest::newRow("odd-equals-padded") << QByteArray("00 21 00 00 00 01 02") << 0xFDDD;
    QTest::newRow("discovery-request") << QByteArray("00 21 00 00 00 04 00 01 15 11") << 0xEAC8;
    QTest::newRow("device-scan-request") << QByteArray("00 21 00 00 00 04 00 11 01 15") << 0xFEB4;
}

void TestChecksum::computeChecksum()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, expected);
    QCOMPARE(int(ComputeChecksum(bytesFromHex(hex.constData()))), expected);
}

void TestChecksum::appendChecksumMatchesCompute()
{
    // Long enough for the folds to matter: 32 000 words of 0x0001 complement to 0xFFFE each.
    Bytes buffer(64000, 0);
    for (std::size_t i = 1; i < buffer.size(); i += 2)
        buffer[i] = 0x01;
    buffer.resize(buffer.size() + 2);
    AppendChecksum(buffer, buffer.size() - 2);
    const std::uint16_t expected = ComputeChecksum(ByteView(buffer).first(buffer.size() - 2));
    QCOMPARE(int(buffer[buffer.size() - 2]), expected >> 8);
    QCOMPARE(int(buffer.back()), expected & 0xFF);

    Bytes packet = bytesFromHex("00 31 00 00 00 00");
    AppendChecksum(packet);
    QCOMPARE(tarn::test::hexText(packet), tarn::test::hexText("00 31 00 00 00 00 FF CE"));
}

void TestChecksum::matchesWordByWordDefinition()
{
    // Every length up to a few hundred bytes, random contents, and the inputs near the two zero
    // forms: all 0xFF (sum 0), and sums that are whole multiples of 0xFFFF.
    std::uint32_t seed = 12345;
    const auto nextByte = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    for (std::size_t length = 0; length <= 300; ++length) {
        for (int fill = 0; fill < 4; ++fill) {
            Bytes bytes(length);
            for (std::size_t i = 0; i < length; ++i) {
                switch (fill) {
                case 0:
                    bytes[i] = nextByte();
                    break;
                case 1:
                    bytes[i] = 0xFF;
                    break;
                case 2:
                    bytes[i] = i + 1 == length ? 0xFE : 0xFF;
                    break;
                default:
                    bytes[i] = i % 2 == 0 ? 0x00 : 0xFF;
                    break;
                }
            }
            QVERIFY2(ComputeChecksum(bytes) == definitionChecksum(bytes),
                     qPrintable(QStringLiteral("length %1, fill %2").arg(length).arg(fill)));
        }
    }
}

QTEST_APPLESS_MAIN(TestChecksum)
#include "tst_checksum.moc"
