/*
 * Pins the exact bytes of the request packets, so that a change in field order, padding, byte
 * order or checksum shows up at once. Each row holds a packet made by its builder beside the
 * expected hex text, and one shared test compares the two, working out the checksum itself where
 * the row leaves it off. Packets have a two-byte command, a two-byte packet number, a two-byte
 * data length, the data and a two-byte checksum. I2C transfers are tested apart because their
 * builder can refuse a request.
 */
#include "protocol/checksum.h"
#include "protocol/requests.h"
#include "support/hex.h"

#include <QTest>

using namespace tarn::protocol;
using tarn::test::asQByteArray;
using tarn::test::bytesFromHex;
using tarn::test::hexText;

class TestRequests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fixedBytes_data();
    void fixedBytes();
    void i2cTransferCountsAndLimits();
};

void TestRequests::fixedBytes_data()
{
    QTest::addColumn<QByteArray>("built");
    // The expected packet; where the module's examples give no checksum, the expected bytes end
    // before it and the test checks that the two bytes after them close the packet.
    QTest::addColumn<QByteArray>("expected");

    const auto row = [](const char *name, const Bytes &built, const char *expected) {
        // The packet is built while the table is filled, so the test function itself only compares
        // bytes.
        QTest::newRow(name) << asQByteArray(built) << QByteArray(expected);
    };

    // Length 8 covers the eight IDs. The checksum is the inverted sum of the 16-bit words before
    // it: they add up to 0x3D62, which inverts to 0xC29D.
    row("settings-read", SettingsReadRequest(), "00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D");
    row("supply-read", SupplyReadRequest(), "00 21 00 00 00 02 08 07 F7 D5");
    row("board-read", BoardReadRequest(), "00 21 00 00 00 0B 22 23 24 25 26 20 21 27 28 29 2A 20 1B");
    row("box-read", BoxReadRequest(),
        "00 21 00 00 00 15 20 21 23 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 07 08 F2 E7");
    row("box-refresh", BoxRefreshRequest(),
        "00 21 00 00 00 13 20 21 23 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F FA F0");
    // With an odd data length the last byte counts as the high half of a word: 0x26 is added as
    // 0x2600.
    row("ad-read", AdReadRequest(), "00 21 00 00 00 05 22 23 24 25 26 93 91");
    row("io-read", IoReadRequest(), "00 21 00 00 00 06 20 21 27 28 29 2A 8F 65");
    row("io-write-all-clear", IoWriteRequest({}), "00 22 00 00 00 0C 20 00 21 00 27 00 28 00 29 00 2A 00 1C D1");
    // Data is six pairs of ID and value. Setting 0x01 and 0x02 raises the sum by 3, so the
    // checksum falls from 0x1CD1 to 0x1CCE.
    row("io-write-line1-input-line2-set", IoWriteRequest({.direction1to8 = 0x01, .state1to8 = 0x02}),
        "00 22 00 00 00 0C 20 01 21 02 27 00 28 00 29 00 2A 00 1C CE");
    // Threshold at 2.5 V: 25 x 65 536 / 10; outputs 1 and 16.
    row("box-write", BoxWriteRequest(25 * 65536 / 10, 0x8001), "00 22 00 00 00 08 20 00 02 80 00 21 80 01 5D 33");
    // Integer division cuts 6553.6 to 6553, which is 0x1999.
    row("box-write-threshold-0.1V", BoxWriteRequest(1 * 65536 / 10, 0), "00 22 00 00 00 08 20 00 00 19 99 21 00 00");
    row("box-write-threshold-12V", BoxWriteRequest(120 * 65536 / 10, 0), "00 22 00 00 00 08 20 00 0C 00 00 21 00 00");
    row("uart-9600-flow-control", UartSettingsWrite(0x81), "00 22 00 00 00 02 16 81 E9 5A");
    row("tcp-timeout-60", TcpTimeoutWrite(60), "00 22 00 00 00 02 14 3C EB 9F");
    row("tcp-timeout-30", TcpTimeoutWrite(30), "00 22 00 00 00 02 14 1E");
    // The words add up to 0x13AF7; the carry is added back in, giving 0x3AF8, which inverts to
    // 0xC507.
    row("ip-address", IpAddressWrite({192, 168, 16, 128}), "00 22 00 00 00 05 12 C0 A8 10 80 C5 07");
    row("subnet-mask", SubnetMaskWrite({255, 255, 255, 0}), "00 22 00 00 00 05 13 FF FF FF 00 EB D9");
    // Length 0x11 is the ID plus 16 characters; a short name is filled up with spaces (0x20), not
    // NULs.
    row("name-short-padded", DeviceNameWrite("abc"),
        "00 22 00 00 00 11 15 61 62 63 20 20 20 20 20 20 20 20 20 20 20 20 20");
    // Only the first 16 characters, A to P, are sent, with no terminator after them.
    row("name-long-cut", DeviceNameWrite("ABCDEFGHIJKLMNOPQRST"),
        "00 22 00 00 00 11 15 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50");
    row("name-empty", DeviceNameWrite(""), "00 22 00 00 00 11 15 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20");
    row("save-user-settings", SaveUserSettingsRequest(), "00 22 00 00 00 01 03 FC DC");
    row("restore-user-settings", RestoreUserSettingsRequest(), "00 22 00 00 00 01 04 FB DC");
    row("restore-factory-settings", RestoreFactorySettingsRequest(), "00 22 00 00 00 01 05 FA DC");
    row("i2c-scan", I2CScanRequest(), "00 05 00 00 00 00 FF FA");
    row("version-read", VersionReadRequest(), "00 21 00 00 00 02 00 01 FF DB");
    row("reset", ResetRequest(), "00 21 00 00 00 01 02 FD DD");
    row("discovery", DiscoveryRequest(), "00 21 00 00 00 04 00 01 15 11 EA C8");
    // Asks for the same four IDs as the discovery request but in another order, which gives
    // another checksum.
    row("device-scan", DeviceScanRequest(), "00 21 00 00 00 04 00 11 01 15 FE B4");
    // The 14 data bytes are the MAC address, then the new IP address, then the subnet mask.
    row("change-ip", ChangeIpRequest({0x00, 0x0A, 0x1B, 0x00, 0x00, 0x01}, {192, 168, 1, 50}, {255, 255, 0, 0}),
        "00 2A 00 01 00 0E 00 0A 1B 00 00 01 C0 A8 01 32 FF FF 00 00");
    row("web-load-start", WebLoadStart(), "00 31 00 00 00 00 FF CE");
    // The number goes out as three bytes, lowest first, unlike the high-first fields of the
    // header.
    row("activate", ActivateRequest(0x012345), "00 3A 00 00 00 03 45 23 01");

    // The 33-byte example bundle goes in one block, zero-filled to 64 bytes.
    const Bytes bundle = bytesFromHex("2F 61 2E 68 74 6D 20 00 18 00 05 2F 62 2E 67 69 66 20 00 1D 00 04 24 24"
                                      "68 65 6C 6C 6F 47 49 46 38");
    // Length 0x46 is 70: six bytes of offset and size, then 64 of content. The size says 64
    // although only 33 bytes are real; 31 zeros fill the rest.
    row("web-load-block-last", WebLoadBlock(0, bundle),
        "00 32 00 01 00 46 00 00 00 00 00 40"
        "2F 61 2E 68 74 6D 20 00 18 00 05 2F 62 2E 67 69 66 20 00 1D 00 04 24 24 68 65 6C 6C 6F 47 49 46 38"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "D6 83");
    // Block 1 starts at offset 0x40 and has 100 - 64 = 36 real bytes left, followed by 28 zeros.
    // The packet number is 1 here as well.
    const Bytes twoBlocks(100, 0xEE);
    row("web-load-block-offset", WebLoadBlock(1, twoBlocks),
        "00 32 00 01 00 46 00 00 40 00 00 40"
        "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

void TestRequests::fixedBytes()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);

    const Bytes packet(built.begin(), built.end());
    const Bytes want = bytesFromHex(expected.constData());
    // A packet exactly two bytes longer than the expected text means the row left off the
    // checksum, so it is recomputed over the body. Any other difference in length fails in the
    // full comparison below.
    if (packet.size() == want.size() + 2) {
        const ByteView body = ByteView(packet).first(want.size());
        QCOMPARE(hexText(body), hexText(want));
        QCOMPARE(int(readU16(packet, want.size())), int(ComputeChecksum(body)));
    } else {
        QCOMPARE(hexText(packet), hexText(want));
    }
}

void TestRequests::i2cTransferCountsAndLimits()
{
    // The data is the address 0x50, the write count 2, the two bytes to write, and the read count
    // 2, five bytes in all.
    const Bytes first = *I2CTransferRequest(1, 0x50, bytesFromHex("A2 3F"), 2);
    QCOMPARE(hexText(first), hexText("00 07 00 01 00 05 50 02 A2 3F 02 0B B1"));
    const Bytes second = *I2CTransferRequest(2, 0x50, {}, 4);
    QCOMPARE(hexText(second), hexText("00 07 00 02 00 03 50 00 04 AB F3"));
    // The first argument becomes the packet number and uses both of its bytes: 257 is 01 01.
    const Bytes count257 = *I2CTransferRequest(257, 0x50, {}, 0);
    QCOMPARE(hexText(ByteView(count257).first(4)), hexText("00 07 01 01"));

    // The write count travels in one byte.
    QVERIFY(I2CTransferRequest(3, 0x50, Bytes(255, 0x11), 0).has_value());
    // 256 would wrap to 0 in that byte, so the builder returns no packet instead.
    QVERIFY(!I2CTransferRequest(3, 0x50, Bytes(256, 0x11), 0).has_value());
}

QTEST_APPLESS_MAIN(TestRequests)
#include "tst_requests.moc"
