// The I2C bus master without a window: the address edit's rules, addresses as scripts give
// them, the bytes to write, the transfer requests and their count, and the requests going out
// on the session's main-port connection to the module's end of a loopback socket.
#include "config/i2cbus.h"

#include "config/mainport.h"
#include "config/modulesession.h"
#include "support/hex.h"
#include "support/modulepeer.h"

#include <QSignalSpy>
#include <QTest>

using namespace tarn;
using namespace tarn::config;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int WaitMs = 5000;

QString hexOf(const Outcome<protocol::Bytes> &bytes)
{
    return bytes.ok() ? hexText(*bytes) : u"error: "_s + bytes.error().message;
}

} // namespace

class TestI2CBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressEditRules_data();
    void addressEditRules();
    void addressText_data();
    void addressText();
    void addressOfAScript_data();
    void addressOfAScript();
    void bytesToWrite_data();
    void bytesToWrite();
    void badCharacterIsNamedAsTyped_data();
    void badCharacterIsNamedAsTyped();
    void transferRequestsAndTheirCount();
    void requestsGoOutOnTheMainPort();
    void replyLine();
    void bytesReadAreTheCountAsked_data();
    void bytesReadAreTheCountAsked();
};

void TestI2CBus::addressEditRules_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("address"); // -1: none yet
    QTest::newRow("5-then-0") << u"0x50"_s << u"0x50"_s << false << 0x50;
    QTest::newRow("prefix-alone") << u"0x"_s << u"0x"_s << false << -1;
    QTest::newRow("one-digit") << u"0x5"_s << u"0x5"_s << false << -1;
    QTest::newRow("8-first") << u"0x8"_s << u"0x"_s << true << -1;
    QTest::newRow("lower-case-a") << u"0x5a"_s << u"0x5"_s << true << -1;
    QTest::newRow("upper-case") << u"0x7F"_s << u"0x7F"_s << false << 0x7F;
    QTest::newRow("third-digit-cut") << u"0x501"_s << u"0x50"_s << false << 0x50;
    // The second digit moves into the first place and is checked there.
    QTest::newRow("bad-first-moves-second") << u"0x95"_s << u"0x5"_s << true << -1;
    QTest::newRow("both-bad") << u"0x9G"_s << u"0x"_s << true << -1;
    QTest::newRow("prefix-broken") << u"0"_s << u"0x"_s << false << -1;
    QTest::newRow("no-prefix") << u"50"_s << u"0x"_s << false << -1;
}

void TestI2CBus::addressEditRules()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(bool, removed);
    QFETCH(int, address);

    const I2CAddressCheck check = checkI2CAddressText(typed);
    QCOMPARE(check.text, text);
    QCOMPARE(check.characterRemoved, removed);
    QCOMPARE(check.address.has_value(), address >= 0);
    if (check.address)
        QCOMPARE(int{*check.address}, address);
    // The rewritten text stands: checked again, it stays as it is.
    QCOMPARE(checkI2CAddressText(check.text).text, check.text);
}

void TestI2CBus::addressText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("127") << 127 << u"0x7F"_s;
    QTest::newRow("above-127") << 300 << u"0x7F"_s;
    QTest::newRow("one-digit") << 10 << u"0x0A"_s;
    QTest::newRow("zero") << 0 << u"0x00"_s;
}

void TestI2CBus::addressText()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(i2cAddressText(value), text);
    QCOMPARE(checkI2CAddressText(text).address.value_or(0xFF), std::min(value, 127));
}

void TestI2CBus::addressOfAScript_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address"); // -1: refused
    QTest::newRow("hex") << u"0x50"_s << 0x50;
    QTest::newRow("hex-lower-case") << u"0x5a"_s << 0x5A;
    QTest::newRow("hex-one-digit") << u"0X7"_s << 7;
    QTest::newRow("decimal") << u"104"_s << 104;
    QTest::newRow("hex-too-large") << u"0x80"_s << -1;
    QTest::newRow("decimal-too-large") << u"128"_s << -1;
    QTest::newRow("negative") << u"-1"_s << -1;
    QTest::newRow("three-digits") << u"0x050"_s << -1;
    QTest::newRow("prefix-alone") << u"0x"_s << -1;
    QTest::newRow("not-a-number") << u"eeprom"_s << -1;
    QTest::newRow("space") << u" 5"_s << -1;
}

void TestI2CBus::addressOfAScript()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    const Outcome<std::uint8_t> parsed = parseI2CAddress(text);
    QCOMPARE(parsed.ok(), address >= 0);
    if (parsed)
        QCOMPARE(int{*parsed}, address);
    else
        QCOMPARE(parsed.error().message, u"'%1' is not an I2C address: give 0x00 to 0x7F, or 0 to 127."_s.arg(text));
}

void TestI2CBus::bytesToWrite_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("two-pairs") << u"A2 3F"_s << hexText("A2 3F");
    QTest::newRow("trailing-space") << u"A2 3F "_s << hexText("A2 3F");
    QTest::newRow("two-spaces") << u"A2  3F"_s << hexText("A2 00 3F");
    QTest::newRow("leading-space") << u" A2"_s << hexText("00 A2");
    QTest::newRow("lower-case") << u"a2 3f"_s << hexText("A2 3F");
    QTest::newRow("one-digit") << u"5"_s << hexText("05");
    QTest::newRow("long-part-last-two-read") << u"1A2 3F"_s << hexText("A2 3F");
    QTest::newRow("long-last-part-first-two-read") << u"A23F"_s << hexText("A2");
    // Only the first two characters of the last part are read: what follows is never looked at.
    QTest::newRow("last-part-rest-ignored") << u"A2 3FZZ"_s << hexText("A2 3F");
    QTest::newRow("nothing") << QString() << QString();
}

void TestI2CBus::bytesToWrite()
{
    QFETCH(QString, text);
    QFETCH(QString, bytes);
    QCOMPARE(hexOf(i2cBytesToWrite(text)), bytes);
}

void TestI2CBus::badCharacterIsNamedAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("G-in-a-part") << u"A2 G3"_s << u"G"_s;
    QTest::newRow("G-in-the-last-part") << u"A2 3G"_s << u"G"_s;
    // A character outside ASCII is named whole, as the UART page names it.
    QTest::newRow("e-acute") << u"A2 \u00E93"_s << u"\u00E9"_s;
    QTest::newRow("euro-last-part") << u"\u20AC"_s << u"\u20AC"_s;
    QTest::newRow("cjk") << u"4\u4E2D 00"_s << u"\u4E2D"_s;
}

void TestI2CBus::badCharacterIsNamedAsTyped()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    const Outcome<protocol::Bytes> bytes = i2cBytesToWrite(text);
    QVERIFY(!bytes.ok());
    QCOMPARE(bytes.error().kind, SendTextError::Kind::Conversion);
    QCOMPARE(bytes.error().subject, named);
    const QString message = u"'%1' is not a valid integer value"_s.arg(named);
    QCOMPARE(bytes.error().message, message);
    // What the general error handler shows decodes to the same text.
    QCOMPARE(QString::fromStdString(bytes.error().conversionError().message()), message);
}

void TestI2CBus::transferRequestsAndTheirCount()
{
    ModuleSession session;
    MainPort mainPort(session);
    I2CBus &bus = mainPort.i2cBus(); // one bus, one count, for the session

    // The module's published examples: the first two transfers after start.
    QCOMPARE(hexOf(bus.transferRequest(0x50, u"A2 3F"_s, 2)), hexText("00 07 00 01 00 05 50 02 A2 3F 02 0B B1"));
    QCOMPARE(hexOf(bus.transferRequest(0x50, QString(), 4)), hexText("00 07 00 02 00 03 50 00 04 AB F3"));

    // Refused transfers still count: a bad character, too many bytes to write.
    QVERIFY(!bus.transferRequest(0x50, u"G"_s, 0).ok());
    const protocol::Bytes tooMany(256, 0x5A);
    const auto refused = bus.transferRequest(0x50, tooMany, 0);
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().kind, SendTextError::Kind::TooManyBytes);
    QCOMPARE(refused.error().message, u"Too many bytes to write: 256 given, at most 255 in one transfer."_s);
    QCOMPARE(bus.transferCount(), 4U);

    // 255 bytes still go; the 257th transfer carries the identifier 01 01.
    const protocol::Bytes most(255, 0x5A);
    QVERIFY(bus.transferRequest(0x50, most, 0).ok());
    while (bus.transferCount() < 256)
        QVERIFY(bus.transferRequest(0x50, u"A2"_s, 0).ok());
    QCOMPARE(hexOf(bus.transferRequest(0x50, u"A2"_s, 0)).left(11), hexText("00 07 01 01"));
}

void TestI2CBus::requestsGoOutOnTheMainPort()
{
    ModulePeer server;
    QVERIFY(server.listen());
    ModuleSession session;
    MainPort mainPort(session);
    I2CBus bus(mainPort);

    // No connection: nothing goes out, and the transfer still counts.
    const auto unsent = bus.transfer(0x50, u"A2 3F"_s, 2);
    QVERIFY(unsent.ok());
    QVERIFY(!*unsent);
    QVERIFY(!bus.scan());

    QSignalSpy connected(&session, &ModuleSession::connected);
    session.open(server.address(), Port::Main, server.port());
    QVERIFY(connected.wait(WaitMs));
    QVERIFY(bus.scan());
    const auto sent = bus.transfer(0x68, protocol::Bytes{0x10}, 1);
    QVERIFY(sent.ok() && *sent);
    QVERIFY(QTest::qWaitFor([&] { return server.size() >= 8 + 11; }, WaitMs));
    QCOMPARE(server.hex().left(3 * 8 - 1), hexText("00 05 00 00 00 00 FF FA"));
    QCOMPARE(server.hex().mid(3 * 8, 3 * 6 - 1), hexText("00 07 00 02 00 04"));

    // A refused transfer sends nothing: the scan behind it arrives first.
    server.clear();
    QVERIFY(!bus.transfer(0x68, u"Z"_s, 1).ok());
    QVERIFY(bus.scan());
    QVERIFY(QTest::qWaitFor([&] { return server.size() >= 8; }, WaitMs));
    QCOMPARE(server.hex(), hexText("00 05 00 00 00 00 FF FA"));
}

void TestI2CBus::replyLine()
{
    QCOMPARE(i2cReplyLine(bytesFromHex("A2 3F")), u"A2 3F "_s);
    QCOMPARE(i2cReplyLine({}), QString());
    QCOMPARE(i2cHexText(0x90), u"0x90"_s); // a scan reply's byte as it came
}

void TestI2CBus::bytesReadAreTheCountAsked_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("readCount");
    QTest::addColumn<QString>("read"); // "none": the reply does not hold the count asked

    QTest::newRow("read-two") << QByteArray::fromHex("0126") << 2 << u"01 26"_s;
    QTest::newRow("write-only-without-data") << QByteArray() << 0 << QString();
    // A module may answer a write-only transfer with a byte: it was not read from the slave.
    QTest::newRow("write-only-answered-with-a-byte") << QByteArray::fromHex("02") << 0 << QString();
    QTest::newRow("fewer-than-asked") << QByteArray::fromHex("01") << 2 << u"none"_s;
    QTest::newRow("more-than-asked") << QByteArray::fromHex("010203") << 2 << u"none"_s;
    QTest::newRow("nothing-of-the-one-asked") << QByteArray() << 1 << u"none"_s;
}

void TestI2CBus::bytesReadAreTheCountAsked()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, readCount);
    QFETCH(QString, read);

    const std::optional<QByteArray> bytes = i2cBytesRead(reply, readCount);
    QCOMPARE(bytes ? hexText(*bytes) : u"none"_s, read);
}

QTEST_GUILESS_MAIN(TestI2CBus)
#include "tst_i2cbus.moc"
