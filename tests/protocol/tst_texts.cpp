/*
 * Feeds the protocol's text conversions with rows of input and compares what comes back as plain
 * strings. A conversion can succeed or fail with the offending text, and outcome() folds both into
 * one string, so a row states its expectation in a single column. Address conversions have a third
 * result, success without an address, which the rows write as "ok:none". The remaining tests check
 * the opposite direction, from bytes and words to display text, and which addresses and masks are
 * refused for a module.
 */
#include "protocol/dottedaddress.h"
#include "protocol/texts.h"
#include "support/hex.h"

#include <QTest>

#include <optional>

using namespace tarn::protocol;

namespace {

// "ok:<value>" or "error:<offending text>", so one column holds both outcomes.
template <typename T, typename Show>
QString outcome(const Converted<T> &converted, Show show)
{
    // The error text is the piece that could not be converted, which may be a single character or
    // one part of an address and not the whole input.
    if (!converted)
        return QStringLiteral("error:") + QString::fromStdString(converted.error().text());
    // The value is taken only after the check above, and show decides its spelling, so one
    // template serves numbers, truth values and addresses.
    return QStringLiteral("ok:") + show(*converted);
}

// The wide parameter takes bytes, ints and bools alike. QString::number is overloaded, so it could
// not be handed to outcome() by name.
QString number(long long value)
{
    return QString::number(value);
}

} // namespace

// Each test pairs a _data slot with the slot that checks its rows, except displayTexts and
// conversionErrorMessage, which hold their cases themselves.
class TestTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parseHexByte_data();
    void parseHexByte();
    void parseInt_data();
    void parseInt();
    void isDottedAddress_data();
    void isDottedAddress();
    void ipTextToBytes_data();
    void ipTextToBytes();
    void moduleAddressFault_data();
    void moduleAddressFault();
    void addressPacking_data();
    void addressPacking();
    void displayTexts();
    void conversionErrorMessage();
    void moduleNameText_data();
    void moduleNameText();
};

void TestTexts::parseHexByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    // A is 10, so the value is 10 * 16 + 2 = 162.
    QTest::newRow("two-digits") << QStringLiteral("A2") << QStringLiteral("ok:162");
    QTest::newRow("lower-case") << QStringLiteral("3f") << QStringLiteral("ok:63");
    QTest::newRow("one-digit") << QStringLiteral("7") << QStringLiteral("ok:7");
    // Empty text is a valid zero here, whereas ParseInt reports it as an error.
    QTest::newRow("empty") << QString() << QStringLiteral("ok:0");
    // Only the last two characters are read, so the prefix drops out and 0x41 = 4 * 16 + 1 = 65
    // remains. The next row shows that characters before those two are not even checked.
    QTest::newRow("prefix-ignored") << QStringLiteral("0x41") << QStringLiteral("ok:65");
    QTest::newRow("only-last-two-count") << QStringLiteral("ZZ12") << QStringLiteral("ok:18");
    // The offending character alone is named, although 1 alone would be valid.
    QTest::newRow("bad-high-digit") << QStringLiteral("G1") << QStringLiteral("error:G");
    QTest::newRow("bad-low-digit") << QStringLiteral("1x") << QStringLiteral("error:x");
}

void TestTexts::parseHexByte()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(outcome(ParseHexByte(text.toStdString()), number), result);
}

void TestTexts::parseInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("plain") << QStringLiteral("192") << QStringLiteral("ok:192");
    QTest::newRow("leading-zeros") << QStringLiteral("007") << QStringLiteral("ok:7");
    QTest::newRow("negative") << QStringLiteral("-1") << QStringLiteral("ok:-1");
    QTest::newRow("plus") << QStringLiteral("+300") << QStringLiteral("ok:300");
    // These two rows are the ends of the 32-bit range; the row after them lies one above and must
    // fail instead of wrapping to a negative number.
    QTest::newRow("int-max") << QStringLiteral("2147483647") << QStringLiteral("ok:2147483647");
    QTest::newRow("int-min") << QStringLiteral("-2147483648") << QStringLiteral("ok:-2147483648");
    QTest::newRow("overflow") << QStringLiteral("2147483648") << QStringLiteral("error:2147483648");
    // Far more digits than 64 bits can hold, so accumulating in a wider type without a check would
    // not be enough. The error carries the digits unshortened.
    QTest::newRow("huge") << QStringLiteral("99999999999999999999999")
                          << QStringLiteral("error:99999999999999999999999");
    QTest::newRow("empty") << QString() << QStringLiteral("error:");
    QTest::newRow("sign-only") << QStringLiteral("-") << QStringLiteral("error:-");
    QTest::newRow("letter") << QStringLiteral("1a") << QStringLiteral("error:1a");
    // Leading white space is refused, unlike with strtol, and stays visible in the error text.
    QTest::newRow("space") << QStringLiteral(" 1") << QStringLiteral("error: 1");
}

void TestTexts::parseInt()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(outcome(ParseInt(text.toStdString()), number), result);
}

void TestTexts::isDottedAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    // Three results are told apart: "ok:1" for an address, "ok:0" for text that is none, and an
    // error when a part that gets converted is not a number.
    QTest::newRow("default-address") << QStringLiteral("192.168.16.100") << QStringLiteral("ok:1");
    QTest::newRow("zeros") << QStringLiteral("0.0.0.0") << QStringLiteral("ok:1");
    QTest::newRow("two-dots") << QStringLiteral("192.168.16") << QStringLiteral("ok:0");
    // The empty fourth part gives a plain no, although ParseInt alone would report empty text as
    // an error.
    QTest::newRow("ends-in-dot") << QStringLiteral("192.168.16.") << QStringLiteral("ok:0");
    QTest::newRow("part-above-255") << QStringLiteral("192.168.256.1") << QStringLiteral("ok:0");
    QTest::newRow("negative-part") << QStringLiteral("192.-1.16.1") << QStringLiteral("ok:0");
    // Too few dots settle the answer before any part is converted, so the letters raise no error
    // here as they do in the rows below.
    QTest::newRow("no-dots") << QStringLiteral("localhost") << QStringLiteral("ok:0");
    QTest::newRow("last-part-letter") << QStringLiteral("192.168.16.x") << QStringLiteral("error:x");
    QTest::newRow("first-part-letter") << QStringLiteral("a.168.16.1") << QStringLiteral("error:a");
    // Everything after the third dot is the fourth part.
    QTest::newRow("four-dots") << QStringLiteral("192.168.16.1.5") << QStringLiteral("error:1.5");
}

void TestTexts::isDottedAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    // The bool widens to 1 or 0, which yields the "ok:1" and "ok:0" of the rows.
    QCOMPARE(outcome(IsDottedAddress(text.toStdString()), [](bool valid) { return number(valid); }), result);
}

// "result": IPTextToBytes; "checked": DottedAddressBytes, the address check every typed address
// goes through, which refuses an empty part where IPTextToBytes reads 255.
void TestTexts::ipTextToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("checked");
    // In hex, 192 is C0, 168 is A8 and 50 is 32.
    QTest::newRow("address") << QStringLiteral("192.168.1.50") << QStringLiteral("ok:C0 A8 01 32")
                             << QStringLiteral("ok:C0 A8 01 32");
    // Parts are decimal despite their leading zeros: 050 is 50, or 0x32. Read as octal it would be
    // 40, or 0x28.
    QTest::newRow("leading-zeros") << QStringLiteral("192.168.001.050") << QStringLiteral("ok:C0 A8 01 32")
                                   << QStringLiteral("ok:C0 A8 01 32");
    QTest::newRow("empty-parts-are-255") << QStringLiteral("10...") << QStringLiteral("ok:0A FF FF FF")
                                         << QStringLiteral("ok:none");
    // The IP-change window's last box left empty.
    QTest::newRow("last-box-empty") << QStringLiteral("192.168.1.") << QStringLiteral("ok:C0 A8 01 FF")
                                    << QStringLiteral("ok:none");
    // A number out of range is no conversion error: the conversion succeeds and holds no address.
    // The same goes for too few dots in the next row.
    QTest::newRow("out-of-range") << QStringLiteral("192.168.1.300") << QStringLiteral("ok:none")
                                  << QStringLiteral("ok:none");
    QTest::newRow("too-few-dots") << QStringLiteral("192.168.1") << QStringLiteral("ok:none")
                                  << QStringLiteral("ok:none");
    QTest::newRow("not-a-number") << QStringLiteral("192.168.1.?") << QStringLiteral("error:?")
                                  << QStringLiteral("error:?");
    // The fourth part runs to the end of the text, so it is "2.3", and that is what the error
    // names.
    QTest::newRow("dots-after-third") << QStringLiteral("192.168.1.2.3") << QStringLiteral("error:2.3")
                                      << QStringLiteral("error:2.3");
}

void TestTexts::ipTextToBytes()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    // Handles the inner of two layers: outcome() has already dealt with a failed conversion, and
    // here the optional may still be empty.
    const auto show = [](const std::optional<Ipv4Bytes> &bytes) {
        return bytes ? tarn::test::hexText(*bytes) : QStringLiteral("none");
    };
    QCOMPARE(outcome(IPTextToBytes(text.toStdString()), show), result);
    QFETCH(QString, checked);
    QCOMPARE(outcome(DottedAddressBytes(text.toStdString()), show), checked);
}

// Addresses and masks that would cut a module off, and their neighbours that do not. "mask"
// empty: the address alone; "address" empty: the mask alone.
void TestTexts::moduleAddressFault_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    // The fault travels as an int, so the enum needs no metatype declaration.
    QTest::addColumn<int>("fault"); // -1: none

    const auto row = [](const char *name, const char *address, const char *mask, std::optional<AddressFault> fault) {
        QTest::newRow(name) << QString::fromLatin1(address) << QString::fromLatin1(mask)
                            << (fault ? static_cast<int>(*fault) : -1);
    };
    row("host", "192.168.16.100", "", std::nullopt);
    row("unspecified", "0.0.0.0", "", AddressFault::Unspecified);
    row("limited-broadcast", "255.255.255.255", "", AddressFault::LimitedBroadcast);
    row("first-multicast", "224.0.0.1", "", AddressFault::NotUnicast);
    row("network-224", "224.0.0.0", "", AddressFault::NotUnicast);
    row("reserved", "240.1.2.3", "", AddressFault::NotUnicast);
    row("last-unicast", "223.255.255.254", "", std::nullopt);
    // Loopback addresses pass, so this check does not cover them.
    row("loopback-is-a-host", "127.0.0.2", "", std::nullopt);
    row("mask-24", "", "255.255.255.0", std::nullopt);
    row("mask-30", "", "255.255.255.252", std::nullopt);
    row("mask-8", "", "255.0.0.0", std::nullopt);
    row("mask-not-contiguous", "", "255.0.255.0", AddressFault::MaskNotContiguous);
    // 253 is 11111101 in binary: the zero lies before the last one, so the ones do not form a
    // single leading block.
    row("mask-hole-at-the-end", "", "255.255.255.253", AddressFault::MaskNotContiguous);
    row("mask-zeros-first", "", "0.255.255.255", AddressFault::MaskNotContiguous);
    // One host bit leaves two addresses, which the network and broadcast addresses use up; a mask
    // of 32 ones leaves no host bit at all.
    row("mask-31", "", "255.255.255.254", AddressFault::MaskWithoutHosts);
    row("mask-32", "", "255.255.255.255", AddressFault::MaskWithoutHosts);
    row("host-in-its-network", "192.168.16.100", "255.255.255.0", std::nullopt);
    row("network-address", "192.168.16.0", "255.255.255.0", AddressFault::NetworkAddress);
    row("broadcast-address", "192.168.16.255", "255.255.255.0", AddressFault::BroadcastAddress);
    row("broadcast-of-a-16", "10.20.255.255", "255.255.0.0", AddressFault::BroadcastAddress);
    // The last byte alone proves nothing. Under a 16-bit mask the host part is 0.255, neither all
    // zeros nor all ones, so this is an ordinary host.
    row("zero-byte-inside-a-16", "10.20.0.255", "255.255.0.0", std::nullopt);
    row("network-of-a-30", "10.0.0.4", "255.255.255.252", AddressFault::NetworkAddress);
    row("host-of-a-30", "10.0.0.5", "255.255.255.252", std::nullopt);
    // The address's own fault comes first, then the mask's.
    row("unspecified-with-a-mask", "0.0.0.0", "255.255.255.0", AddressFault::Unspecified);
    // With no host bits the address equals both its network and its broadcast address; the
    // expected fault shows that the mask is judged before that comparison.
    row("host-with-a-32", "192.168.16.100", "255.255.255.255", AddressFault::MaskWithoutHosts);
}

void TestTexts::moduleAddressFault()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(int, fault);
    // The first value() unwraps the conversion and the second the optional. Either throws on a
    // mistyped row, so rows must hold complete addresses or leave the column empty.
    const auto bytes = [](const QString &text) { return DottedAddressBytes(text.toStdString()).value().value(); };
    std::optional<AddressFault> found;
    // The empty column picks the function under test. A row must fill at least one of the two, as
    // an empty address would otherwise reach the conversion.
    if (mask.isEmpty())
        found = ModuleAddressFault(bytes(address));
    else if (address.isEmpty())
        found = ModuleMaskFault(bytes(mask));
    else
        found = ModuleAddressFault(bytes(address), bytes(mask));
    // -1 can stand for "no fault" only while no AddressFault enumerator has that value.
    QCOMPARE(found ? static_cast<int>(*found) : -1, fault);
    // Each fault the rows bring up must also have a text to show.
    if (found)
        QVERIFY(!toString(*found).empty());
}

// Four bytes as text and as the 32-bit word the sockets take; words worked out by hand.
void TestTexts::addressPacking_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("word");
    QTest::addColumn<QString>("text");
    // The first byte is the most significant one: C0 A8 10 64 becomes 0xC0A81064 whatever the byte
    // order of the machine.
    QTest::newRow("module-default") << QByteArray("\xC0\xA8\x10\x64", 4) << 0xC0A81064u
                                    << QStringLiteral("192.168.16.100");
    // The length is given because the bytes include a zero, where a QByteArray built from the
    // literal alone would end.
    QTest::newRow("zero-parts-plain") << QByteArray("\x0A\x00\x01\x05", 4) << 0x0A000105u << QStringLiteral("10.0.1.5");
    QTest::newRow("unspecified") << QByteArray(4, '\0') << 0u << QStringLiteral("0.0.0.0");
    QTest::newRow("all-ones") << QByteArray(4, '\xFF') << 0xFFFFFFFFu << QStringLiteral("255.255.255.255");
}

void TestTexts::addressPacking()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, word);
    QFETCH(QString, text);
    Ipv4Bytes address{};
    // Copies as many bytes as the row holds into an array with room for four, so a row must not
    // have more.
    std::copy(bytes.begin(), bytes.end(), address.begin());
    QCOMPARE(AddressWord(address), word);
    QVERIFY(AddressBytes(word) == address);
    QCOMPARE(QString::fromStdString(DottedAddressText(address)), text);
    const auto readBack = DottedAddressBytes(DottedAddressText(address));
    // The comparison with the optional is false when it is empty, so this also catches a
    // conversion that succeeds without an address.
    QVERIFY(readBack.ok() && *readBack == address);
}

void TestTexts::displayTexts()
{
    // 0x43 is 64 + 2 + 1, written with the highest bit first and always eight digits wide.
    QCOMPARE(ByteToBinaryText(0x43), std::string("01000011"));
    QCOMPARE(ByteToBinaryText(0x00), std::string("00000000"));
    QCOMPARE(ByteToBinaryText(0xFF), std::string("11111111"));

    // The upper 16 bits are the number before the dot and the lower 16 the one after it, both in
    // decimal: 0x000A gives "1.10", not "1.A".
    QCOMPARE(VersionText(0x00010003u), std::string("1.3"));
    QCOMPARE(VersionText(0x0001000Au), std::string("1.10"));
    QCOMPARE(VersionText(0x00080000u), std::string("8.0"));
    // The upper half is signed and the lower is not: 0xFFFF reads as -1 before the dot but as
    // 65535 after it, as the next line shows.
    QCOMPARE(VersionText(0xFFFF0001u), std::string("-1.1"));
    QCOMPARE(VersionText(std::int32_t{-1}), std::string("-1.65535"));

    const MacBytes mac{0x00, 0x0A, 0x1B, 0xFF, 0x00, 0x01};
    QCOMPARE(MacText(mac), std::string("00-0A-1B-FF-00-01"));

    // The zero byte follows the five letters of "Bench"; the two 41 bytes after it must not appear
    // in the result.
    const Bytes name = tarn::test::bytesFromHex("42 65 6E 63 68 00 41 41");
    QCOMPARE(TextUpToNul(name), std::string("Bench"));
}

void TestTexts::conversionErrorMessage()
{
    const auto converted = ParseInt("12a");
    QVERIFY(!converted);
    QCOMPARE(converted.error().message(), std::string("'12a' is not a valid integer value"));
    // Taking the value of a failed conversion throws, so callers that do not test the result first
    // still cannot go on with a made-up number.
    QVERIFY_THROWS_EXCEPTION(ConversionError, converted.value());
}

// A name's bytes are Latin-1 (0xE9 is "é"), read up to the first NUL; scripts get it without the
// spaces the name write pads it with.
void TestTexts::moduleNameText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("ascii") << QByteArray("Pump") << QStringLiteral("Pump") << QStringLiteral("Pump");
    // The space after \xE9 ends the hex escape; a hex digit there would be read as part of it.
    QTest::newRow("latin1-padded") << QByteArray("Caf\xE9            ") << QStringLiteral("Caf\u00E9            ")
                                   << QStringLiteral("Caf\u00E9");
    QTest::newRow("upper-half-bytes") << QByteArray("\xC4\xFF\x80") << QStringLiteral("\u00C4\u00FF\u0080")
                                      << QStringLiteral("\u00C4\u00FF\u0080");
    // The explicit length of 9 keeps the four C bytes behind the NUL in the field. Trimming
    // applies to what is left before the NUL, so the two spaces go as well.
    QTest::newRow("nul-ends-it") << QByteArray("Ab  \0CCCC", 9) << QStringLiteral("Ab  ") << QStringLiteral("Ab");
    // Only trailing spaces are removed; the leading one and the one in the middle belong to the
    // name.
    QTest::newRow("inner-spaces-kept") << QByteArray(" a b ") << QStringLiteral(" a b ") << QStringLiteral(" a b");
    QTest::newRow("only-padding") << QByteArray("                ") << QStringLiteral("                ") << QString();
    QTest::newRow("empty") << QByteArray() << QString() << QString();
}

void TestTexts::moduleNameText()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, kept);
    QFETCH(QString, trimmed);
    // Built with a length, so that a NUL inside the field reaches ModuleNameText instead of
    // cutting the input short here.
    const std::string latin1(field.constData(), static_cast<std::size_t>(field.size()));
    // fromStdString decodes UTF-8, so the function has to turn the Latin-1 byte E9 into C3 A9.
    // Passing the byte through unchanged would fail the rows with accented letters.
    QCOMPARE(QString::fromStdString(ModuleNameText(latin1, NamePadding::Kept)), kept);
    QCOMPARE(QString::fromStdString(ModuleNameText(latin1, NamePadding::Trimmed)), trimmed);
}

QTEST_APPLESS_MAIN(TestTexts)
#include "tst_texts.moc"
