/*
 * Drives WebUpload without a network: the tests hand it reply blocks and inspect the returned
 * action, which carries the packet to send, the progress values, the status text and the close and
 * complete flags. The exchange runs in lock-step. start() yields the opening packet, and each
 * reply then releases the next 64-byte block while any remain. The reply that releases the last
 * block also completes the upload; a further one only closes. Order matters, since a reply before
 * start() is ignored.
 */
#include "examplebundle.h"
#include "support/hex.h"
#include "webload/webupload.h"

#include <QTest>

using namespace tarn::webload;
using tarn::protocol::Bytes;
using tarn::protocol::ByteView;
using tarn::test::bytesFromHex;
using tarn::test::ExampleBundle;
using tarn::test::hexText;

namespace {

// A reply of the module: command 0x0033, the status text, six trailing bytes.
Bytes reply(const QByteArray &status = "OK")
{
    // Bytes 2 to 5 stay zero whatever the text length, so a status read from this block has to be
    // measured from the block size: "OK" makes 6 + 2 + 6 = 14 bytes.
    Bytes block = bytesFromHex("00 33 00 00 00 00");
    block.insert(block.end(), status.begin(), status.end());
    block.insert(block.end(), 6, 0x00);
    return block;
}

// Bytes that differ from block to block, so that a block taken from the wrong offset shows.
Bytes pattern(std::size_t length)
{
    Bytes bytes(length);
    // The bytes repeat only after 256, so up to four blocks all differ: bytes 0, 64, 128 and 192
    // are 1, 193, 129 and 65. In a longer buffer, block 4 would equal block 0.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// Gives both sides of a QCOMPARE the same type, so that Qt's list comparison can report the first
// index that differs.
QList<int> toList(const std::vector<int> &values)
{
    return QList<int>(values.begin(), values.end());
}

} // namespace

class TestWebUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startPacket();
    void exampleBundleGoesInOneBlock();
    void exchange_data();
    void exchange();
    void statusText_data();
    void statusText();
    void ignoredBlocks_data();
    void ignoredBlocks();
    void replyAfterTheEndOnlyCloses_data();
    void replyAfterTheEndOnlyCloses();
};

// The last two bytes are the 16-bit complement of the command: FFFF - 0031 = FFCE. Starting hands
// out no block, so the index stays at 0.
void TestWebUpload::startPacket()
{
    WebUpload upload(pattern(100));
    QCOMPARE(hexText(upload.start()), hexText("00 31 00 00 00 00 FF CE"));
    QCOMPARE(upload.blockIndex(), std::size_t{0});
    QVERIFY(!upload.complete());
}

void TestWebUpload::exampleBundleGoesInOneBlock()
{
    WebUpload upload(bytesFromHex(ExampleBundle));
    upload.start();
    const WebLoadReplyAction action = upload.HandleWebLoadReply(reply());
    const QString zeros31 = QStringLiteral(" 00").repeated(31);
    // The payload is always filled up to 64 bytes, here 33 of the bundle and 31 zeros. With the
    // 12-byte header and two closing bytes the packet has 78.
    QCOMPARE(hexText(action.packet), hexText(QByteArray("00 32 00 01 00 46 00 00 00 00 00 40 " + QByteArray(ExampleBundle)
                                                        + zeros31.toLatin1() + " D6 83")
                                                 .constData()));
    QCOMPARE(toList(action.progress), (QList<int>{0, 100}));
    QVERIFY(action.close);
    QVERIFY(action.complete);
    QVERIFY(upload.complete());
}

void TestWebUpload::exchange_data()
{
    QTest::addColumn<QByteArray>("buffer");
    // The progress values shown for each reply, in order; the last reply closes the connection.
    QTest::addColumn<QList<QList<int>>>("progress");

    QTest::newRow("empty-list-bundle") << QByteArray("$$") << QList<QList<int>>{{0, 100}};
    QTest::newRow("one-byte") << QByteArray("\x5A") << QList<QList<int>>{{0, 100}};
    QTest::newRow("exactly-64") << QByteArray(64, '\0') << QList<QList<int>>{{0, 100}};
    QTest::newRow("65-last-block-one-byte") << QByteArray(65, '\0') << QList<QList<int>>{{98}, {98, 100}};
    QTest::newRow("exactly-128") << QByteArray(128, '\0') << QList<QList<int>>{{50}, {50, 100}};
    // A reply that is not the last shows the end of its block: 64 * 100 / 200 = 32, then 64 and
    // 96. The last one shows its block's start, 192 * 100 / 200 = 96, and then 100. Division
    // rounds down, hence 98 for 64 of 65 bytes.
    QTest::newRow("200-bytes") << QByteArray(200, '\0') << QList<QList<int>>{{32}, {64}, {96}, {96, 100}};
}

void TestWebUpload::exchange()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QList<QList<int>>, progress);

    // Rows of zeros stand for their length: the content comes from pattern().
    const Bytes bytes = buffer.count('\0') == buffer.size() ? pattern(static_cast<std::size_t>(buffer.size()))
                                                            : Bytes(buffer.begin(), buffer.end());
    WebUpload upload(bytes);
    upload.start();
    for (qsizetype k = 0; k < progress.size(); ++k) {
        const bool last = k + 1 == progress.size();
        const WebLoadReplyAction action = upload.HandleWebLoadReply(reply());

        // Reply k releases block k. For 200 bytes and k = 3 the slice is 192 to 199, and the min
        // keeps it from running past the buffer; the resize below adds the 56 zeros of padding.
        const std::size_t offset = static_cast<std::size_t>(k) * 64;
        Bytes payload(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(offset + 64, bytes.size())));
        payload.resize(64, 0x00);
        QCOMPARE(action.packet.size(), std::size_t{78});
        // The block offset is 24 bits wide, high byte first, so block 1 reads 00 00 40, which is
        // 64.
        QCOMPARE(int(action.packet[6] << 16 | action.packet[7] << 8 | action.packet[8]), int(offset));
        QCOMPARE(hexText(ByteView(action.packet).subspan(12, 64)), hexText(payload));

        QCOMPARE(toList(action.progress), progress[k]);
        QCOMPARE(action.close, last);
        // An upload whose connection ends here, before its last block, has failed.
        QCOMPARE(action.complete, last);
        QCOMPARE(upload.complete(), last);
    }
}

void TestWebUpload::statusText_data()
{
    QTest::addColumn<QByteArray>("blockHex");
    QTest::addColumn<QByteArray>("status");

    // The text is whatever lies between the 6-byte header and the 6-byte trailer: 17 - 12 = 5
    // characters here. Header byte 5 is 0B, 01 or 00 in these rows and does not decide the length.
    QTest::newRow("text-between-header-and-trailer")
        << QByteArray("00 33 00 00 00 0B 52 65 61 64 79 01 02 03 04 05 06") << QByteArray("Ready");
    QTest::newRow("thirteen-bytes-one-char") << QByteArray("00 33 00 00 00 01 41 00 00 00 00 00 00")
                                             << QByteArray("A");
    QTest::newRow("twelve-bytes-empty") << QByteArray("00 33 00 00 00 00 00 00 00 00 00 00") << QByteArray();
    // Shorter than header and trailer together, where size minus 12 would be negative. The block
    // still counts as a reply, with an empty text rather than none.
    QTest::newRow("command-only-empty") << QByteArray("00 33") << QByteArray();
    // The explicit length 3 keeps the zero byte inside the expected text; without it the literal
    // would end after E9.
    QTest::newRow("one-char-per-byte") << QByteArray("00 33 00 00 00 00 E9 00 41 00 00 00 00 00 00")
                                       << QByteArray("\xE9\0A", 3);
}

void TestWebUpload::statusText()
{
    QFETCH(QByteArray, blockHex);
    QFETCH(QByteArray, status);

    WebUpload upload(pattern(100));
    upload.start();
    const WebLoadReplyAction action = upload.HandleWebLoadReply(bytesFromHex(blockHex.constData()));
    QVERIFY(action.status.has_value());
    QCOMPARE(QByteArray::fromStdString(*action.status), status);
    // Whatever the text, the reply advances the upload.
    QCOMPARE(action.packet.size(), std::size_t{78});
    QCOMPARE(upload.blockIndex(), std::size_t{1});
}

void TestWebUpload::ignoredBlocks_data()
{
    QTest::addColumn<QByteArray>("blockHex");
    QTest::addColumn<bool>("started");

    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("one-byte") << QByteArray("00") << true;
    QTest::newRow("other-command") << QByteArray("00 23 00 00 00 00 41 00 00 00 00 00 00") << true;
    // The command is read high byte first, so 33 00 is a different command from 00 33.
    QTest::newRow("command-bytes-swapped") << QByteArray("33 00 00 00 00 00") << true;
    // A well-formed reply that is ignored only because start() has not been called.
    QTest::newRow("reply-before-start") << QByteArray("00 33 00 00 00 00 41 00 00 00 00 00 00") << false;
}

void TestWebUpload::ignoredBlocks()
{
    QFETCH(QByteArray, blockHex);
    QFETCH(bool, started);

    WebUpload upload(pattern(100));
    if (started)
        upload.start();
    const WebLoadReplyAction action = upload.HandleWebLoadReply(bytesFromHex(blockHex.constData()));
    QVERIFY(!action.status.has_value());
    QVERIFY(action.packet.empty());
    QVERIFY(action.progress.empty());
    QVERIFY(!action.close);
    QVERIFY(!action.complete);
    QCOMPARE(upload.blockIndex(), std::size_t{0});

    // The upload goes on from where it was: the next reply gets block 0.
    upload.start();
    // Bytes 6 to 11 hold offset 0 and length 0x40, which proves that the ignored block used up
    // nothing.
    const WebLoadReplyAction next = upload.HandleWebLoadReply(reply());
    QCOMPARE(hexText(ByteView(next.packet).subspan(6, 6)), hexText("00 00 00 00 00 40"));
}

void TestWebUpload::replyAfterTheEndOnlyCloses_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("repliesBefore");

    // 33 bytes take one block, and 130 take three (64 + 64 + 2), so these replies use up the whole
    // buffer and the next one finds nothing to send.
    QTest::newRow("after-last-block") << 33 << 1;
    QTest::newRow("after-last-of-three") << 130 << 3;
    // A *.web file may be empty: there is nothing to send, and the first reply ends the upload.
    QTest::newRow("empty-buffer") << 0 << 0;
}

void TestWebUpload::replyAfterTheEndOnlyCloses()
{
    QFETCH(int, length);
    QFETCH(int, repliesBefore);

    WebUpload upload(pattern(static_cast<std::size_t>(length)));
    upload.start();
    for (int i = 0; i < repliesBefore; ++i)
        upload.HandleWebLoadReply(reply());
    const std::size_t blocks = upload.blockIndex();

    const WebLoadReplyAction action = upload.HandleWebLoadReply(reply("Done"));
    // The fallback text turns a missing status into a readable mismatch instead of an exception.
    QCOMPARE(QByteArray::fromStdString(action.status.value_or("<none>")), QByteArray("Done"));
    QVERIFY(action.packet.empty());
    QVERIFY(action.progress.empty());
    QVERIFY(action.close);
    QVERIFY(action.complete);
    QVERIFY(upload.complete());
    QCOMPARE(upload.blockIndex(), blocks);
}

// No application object is needed, because WebUpload is driven by direct calls and no test waits
// for events.
QTEST_APPLESS_MAIN(TestWebUpload)
#include "tst_webupload.moc"
