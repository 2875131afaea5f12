// The UART port's sends without a window: what each mode makes of a typed text, the end bytes
// and checksum, and the errors that send nothing. Vectors are the module's published examples.
#include "config/uartsend.h"

#include "support/hex.h"

#include <QTest>

using namespace tarn;
using namespace tarn::config;
using namespace tarn::test;
using namespace Qt::StringLiterals;

// Checks uartSendBytes as a plain function call: a mode, a typed text and the chosen end bytes go
// in, and either the bytes to send or a SendTextError comes out. Qt Test runs each _data slot
// first, then the slot of the same name once per row, so accepted and refused texts have a table
// each. QFETCH finds a column by its name and type, while a row's values must follow the addColumn
// order. The buffer limit has no table because its inputs are built by repetition.
Q_DECLARE_METATYPE(tarn::config::UartSendMode)
Q_DECLARE_METATYPE(tarn::config::SendTextError::Kind)

namespace {

const UartEndBytes NoEnd;
const UartEndBytes AllEnd{true, true, true, true};

UartEndBytes endBytes(bool null, bool cr, bool lf, bool checksum)
{
    // Filled by position, so the parameters must keep the member order of UartEndBytes.
    return {null, cr, lf, checksum};
}

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(tarn::config::UartEndBytes)

class TestUartSend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bytesOfASend_data();
    void bytesOfASend();
    void refusedSends_data();
    void refusedSends();
    void sendBufferLimit();
};

void TestUartSend::bytesOfASend_data()
{
    QTest::addColumn<UartSendMode>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<UartEndBytes>("end");
    QTest::addColumn<QString>("expected");

    // The first three rows give the same six bytes from three notations: 'k' is 6B in hex and 107
    // in decimal.
    QTest::newRow("text-default") << UartSendMode::Text << u"korvan"_s << NoEnd << "6B 6F 72 76 61 6E";
    QTest::newRow("hex-default") << UartSendMode::Hex << u"6B 6F 72 76 61 6E"_s << NoEnd << "6B 6F 72 76 61 6E";
    QTest::newRow("dec-default") << UartSendMode::Decimal << u"107 111 114 118 97 110"_s << NoEnd
                                 << "6B 6F 72 76 61 6E";
    QTest::newRow("text-null-cr-lf") << UartSendMode::Text << u"A"_s << endBytes(true, true, true, false)
                                     << "41 00 0D 0A";
    // The checksum is the inverted 16-bit sum, low byte first: 0x0041 inverted is 0xFFBE, sent as
    // BE FF.
    QTest::newRow("text-checksum") << UartSendMode::Text << u"A"_s << endBytes(false, false, false, true) << "41 BE FF";
    // The checksum covers the end bytes too, summed as 16-bit words with the low byte first:
    // 0x0041 + 0x0A0D = 0x0A4E, inverted 0xF5B1, sent as B1 F5.
    QTest::newRow("hex-all-end-bytes-in-order") << UartSendMode::Hex << u"41"_s << AllEnd << "41 00 0D 0A B1 F5";
    // One byte per character: in UTF-8 the first one alone would take two, C3 A9.
    QTest::newRow("text-latin1") << UartSendMode::Text << u"\u00E9\u00B0"_s << NoEnd << "E9 B0";
    // Each single space separates, so two in a row enclose an empty item, which hex mode sends as
    // 00.
    QTest::newRow("hex-two-spaces") << UartSendMode::Hex << u"41  42"_s << NoEnd << "41 00 42";
    QTest::newRow("hex-leading-space") << UartSendMode::Hex << u" 41"_s << NoEnd << "00 41";
    // A space at the end closes the last item and does not open an empty one.
    QTest::newRow("hex-trailing-space") << UartSendMode::Hex << u"41 "_s << NoEnd << "41";
    // Just the last two characters of an item are read, so the "0x" and the first digit of "1ff"
    // drop out, and a lone "a" becomes 0A.
    QTest::newRow("hex-last-two-characters") << UartSendMode::Hex << u"0x41 1ff a"_s << NoEnd << "41 FF 0A";
    // Signs are accepted and the value is cut to its low 8 bits: 256 gives 00, -1 gives FF.
    QTest::newRow("dec-low-8-bits") << UartSendMode::Decimal << u"256 -1 +65 "_s << NoEnd << "00 FF 41";
    QTest::newRow("dec-end-bytes") << UartSendMode::Decimal << u"7"_s << endBytes(true, false, true, false)
                                   << "07 00 0A";
    // An empty text sends nothing at all, whatever end bytes are chosen.
    QTest::newRow("text-empty") << UartSendMode::Text << QString() << AllEnd << "";
    QTest::newRow("hex-empty") << UartSendMode::Hex << QString() << AllEnd << "";
    QTest::newRow("dec-empty") << UartSendMode::Decimal << QString() << AllEnd << "";
}

void TestUartSend::bytesOfASend()
{
    QFETCH(UartSendMode, mode);
    QFETCH(QString, text);
    QFETCH(UartEndBytes, end);
    QFETCH(QString, expected);

    const Outcome<protocol::Bytes> bytes = uartSendBytes(mode, text, end);
    // The condition keeps error() from being called on an outcome that succeeded.
    QVERIFY2(bytes.ok(), bytes.ok() ? "" : qPrintable(bytes.error().message));
    QCOMPARE(hexText(*bytes), hexText(expected.toLatin1().constData()));
}

void TestUartSend::refusedSends_data()
{
    QTest::addColumn<UartSendMode>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<SendTextError::Kind>("kind");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("message");

    const auto conversion = [](const QString &text) { return u"'%1' is not a valid integer value"_s.arg(text); };
    // Only the last two characters count, yet one of them is wrong: the error names it alone.
    QTest::newRow("hex-G1") << UartSendMode::Hex << u"41 G1"_s << SendTextError::Kind::Conversion << u"G"_s
                            << conversion(u"G"_s);
    QTest::newRow("hex-low-digit") << UartSendMode::Hex << u"4z"_s << SendTextError::Kind::Conversion << u"z"_s
                                   << conversion(u"z"_s);
    QTest::newRow("hex-beyond-ascii") << UartSendMode::Hex << u"\u00E91"_s << SendTextError::Kind::Conversion
                                      << u"\u00E9"_s << conversion(u"\u00E9"_s);
    QTest::newRow("hex-beyond-latin1") << UartSendMode::Hex << u"4\u20AC"_s << SendTextError::Kind::Conversion
                                       << u"\u20AC"_s << conversion(u"\u20AC"_s);
    // Unlike hex mode, decimal mode refuses the empty item between two spaces, so the subject is
    // empty and the message quotes nothing.
    QTest::newRow("dec-two-spaces") << UartSendMode::Decimal << u"1  2"_s << SendTextError::Kind::Conversion
                                    << QString() << conversion({});
    // Decimal errors name the whole item, where hex errors name one character.
    QTest::newRow("dec-not-a-number") << UartSendMode::Decimal << u"12 0x10"_s << SendTextError::Kind::Conversion
                                      << u"0x10"_s << conversion(u"0x10"_s);
    QTest::newRow("dec-beyond-ascii") << UartSendMode::Decimal << u"1\u00E9"_s << SendTextError::Kind::Conversion
                                      << u"1\u00E9"_s << conversion(u"1\u00E9"_s);
    QTest::newRow("text-beyond-8-bits")
        << UartSendMode::Text << u"A\u20AC"_s << SendTextError::Kind::OutsideCharacterSet << u"\u20AC"_s
        << u"The text holds the character '\u20AC', which the UART's 8-bit character set does not have. "
           "Nothing was sent."_s;
}

void TestUartSend::refusedSends()
{
    QFETCH(UartSendMode, mode);
    QFETCH(QString, text);
    QFETCH(SendTextError::Kind, kind);
    QFETCH(QString, subject);
    QFETCH(QString, message);

    // With every end byte chosen, a refusal must still yield an error and not a send of end bytes
    // alone.
    const Outcome<protocol::Bytes> bytes = uartSendBytes(mode, text, AllEnd);
    QVERIFY(!bytes.ok());
    QCOMPARE(bytes.error().kind, kind);
    QCOMPARE(bytes.error().subject, subject);
    QCOMPARE(bytes.error().message, message);
    if (kind == SendTextError::Kind::Conversion)
        QCOMPARE(QString::fromStdString(bytes.error().conversionError().message()), message);
}

void TestUartSend::sendBufferLimit()
{
    // The checksum adds two bytes, which count towards the limit: 64998 + 2 = 65000.
    const UartEndBytes checksum = endBytes(false, false, false, true);
    // 64 998 values and the checksum fill the buffer exactly.
    const auto full = uartSendBytes(UartSendMode::Decimal, u"255 "_s.repeated(64998), checksum);
    QVERIFY(full.ok());
    QCOMPARE(full->size(), UartSendBufferSize);

    // One more byte is refused whole: a cut would send what the operator did not ask for.
    const auto over = uartSendBytes(UartSendMode::Hex, u"FF "_s.repeated(64999), checksum);
    QVERIFY(!over.ok());
    QCOMPARE(over.error().kind, SendTextError::Kind::TooManyBytes);
    // The count in the message includes the checksum: 64999 + 2 = 65001.
    QCOMPARE(over.error().message,
             u"The data makes 65001 bytes with its end bytes and checksum; at most 65000 bytes "
             "are sent at once. Nothing was sent."_s);

    // The text send writes the text as it stands, beyond the buffer of the value sends.
    const auto text = uartSendBytes(UartSendMode::Text, u"x"_s.repeated(70000), checksum);
    QVERIFY(text.ok());
    // 70000 characters at one byte each, plus the two checksum bytes.
    QCOMPARE(text->size(), std::size_t{70002});
}

// No application object is created, so a test added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestUartSend)
#include "tst_uartsend.moc"
