/*
 * Checks how the bytes of a boot file are parsed and how the parsed file is wrapped into a record.
 * Accepted files start from one valid 34-byte header, while the rejected ones get its length or
 * its signature wrong. ParseBootFile gives either the decoded file or an error with message,
 * caption and icon, and BootRecord works from the decoded file. The tests share no state, so their
 * order does not matter.
 */
#include "flasher/bootfile.h"
#include "support/hex.h"

#include <QTest>

using namespace tarn::flasher;
using tarn::protocol::Bytes;
using tarn::test::bytesFromHex;
using tarn::test::hexText;

namespace {

// 16 image bytes, "Korvan", device type 1.2, firmware 1.10, minimum 1.5, two image bytes.
constexpr const char *ValidHeaderHex = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
                                       " 4B 6F 72 76 61 6E"
                                       " 00 01 00 02  00 01 00 0A  00 01 00 05";

// Pads with 0xA5 behind the 34 header bytes; a size below 34 would cut the header instead, since
// resize also shrinks.
Bytes fileOfSize(std::size_t size)
{
    Bytes content = bytesFromHex(ValidHeaderHex);
    content.resize(size, 0xA5);
    return content;
}

} // namespace

class TestBootFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesHeader();
    void rejects_data();
    void rejects();
    void bootRecordIsOneBundleRecord();
};

void TestBootFile::decodesHeader()
{
    Bytes content = fileOfSize(40);
    // Values in the upper half beyond 0x7FFF are negative as whole 32-bit numbers.
    content[30] = 0xFF;
    content[31] = 0xFF;
    const auto parsed = ParseBootFile(content);
    QVERIFY(parsed);
    QCOMPARE(parsed->FileDeviceType, 0x00010002);
    QCOMPARE(parsed->FileFirmwareVersion, 0x0001000A);
    // The minimum version sits at offsets 30 to 33, high byte first, so 00 01 00 05 has become FF
    // FF 00 05, which is -65531 when signed.
    QCOMPARE(parsed->FileMinDeviceVersion, std::int32_t(0xFFFF0005u));
    QCOMPARE(hexText(parsed->content), hexText(content));

    // Both limits are inclusive: a bare header of 34 bytes passes, and so does a file of 65533
    // bytes.
    QVERIFY(ParseBootFile(fileOfSize(BootHeaderEnd)).ok());
    QVERIFY(ParseBootFile(fileOfSize(MaxBootFileSize)).ok());
}

void TestBootFile::rejects_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("size"); // 0: the hex as it stands
    QTest::addColumn<QString>("message");

    const QString invalid = QStringLiteral("This file is not valid !");
    const QByteArray header(ValidHeaderHex);
    QTest::newRow("empty") << QByteArray() << 0 << invalid;
    QTest::newRow("header-cut-at-33") << header << 33 << invalid;
    QTest::newRow("signature-lower-case") << QByteArray(header).replace("4B 6F 72", "6B 6F 72") << 0 << invalid;
    // Zeros pad the six letters to 40 bytes, so the length is sufficient and only their position
    // is wrong.
    QTest::newRow("signature-at-offset-0") << QByteArray("4B 6F 72 76 61 6E") << 40 << invalid;
    QTest::newRow("one-over-record-length")
        << header << int(MaxBootFileSize + 1)
        << QStringLiteral("This file is too long: a boot file can hold at most 65533 bytes !");
}

void TestBootFile::rejects()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, size);
    QFETCH(QString, message);

    Bytes content = bytesFromHex(hex.constData());
    // Without this guard a row with size 0 would be emptied and rejected for its length, hiding
    // what the signature row tests.
    if (size > 0)
        content.resize(std::size_t(size), 0x00);
    const auto parsed = ParseBootFile(content);
    QVERIFY(!parsed);
    QCOMPARE(QString::fromStdString(parsed.error().message), message);
    QCOMPARE(QString::fromStdString(parsed.error().caption), QStringLiteral("Error"));
    QCOMPARE(parsed.error().icon, MessageIcon::Warning);
}

void TestBootFile::bootRecordIsOneBundleRecord()
{
    const Bytes content = fileOfSize(BootHeaderEnd);
    const auto parsed = ParseBootFile(content);
    // "/hex.hex", space, offset 15 (right after the "$$" that ends the one-entry table),
    // size 34 + 2 = 0x0024, "$$", then 55 AA and the file unchanged: size + 17 bytes in all.
    const Bytes expected = [&] {
        Bytes bytes = bytesFromHex("2F 68 65 78 2E 68 65 78 20 00 0F 00 24 24 24 55 AA");
        bytes.insert(bytes.end(), content.begin(), content.end());
        return bytes;
    }();
    const Bytes record = BootRecord(parsed.value());
    QCOMPARE(hexText(record), hexText(expected));

    // 65533 + 2 = 65535 is the largest size two bytes can state. The size field starts at 11,
    // after eight name bytes, the space and the two offset bytes.
    const auto largest = ParseBootFile(fileOfSize(MaxBootFileSize));
    const Bytes largestRecord = BootRecord(largest.value());
    QCOMPARE(largestRecord.size(), MaxBootFileSize + 17);
    QCOMPARE(hexText(tarn::protocol::ByteView(largestRecord).subspan(11, 2)), hexText("FF FF"));

    // Filled in by hand because ParseBootFile refuses this length; BootRecord has to refuse it
    // too, as 65534 + 2 = 65536 no longer fits the size field.
    BootFile tooLong;
    tooLong.content = fileOfSize(MaxBootFileSize + 1);
    QVERIFY_THROWS_EXCEPTION(std::length_error, BootRecord(tooLong));
}

QTEST_APPLESS_MAIN(TestBootFile)
#include "tst_bootfile.moc"
