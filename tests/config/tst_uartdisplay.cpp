// How received UART bytes are drawn, without a window: the text of a block, and its table
// lines newest first, bounded to the newest bytes.
#include "config/uartdisplay.h"

#include "support/hex.h"

#include <QTest>

using namespace tarn;
using namespace tarn::config;
using namespace tarn::test;
using namespace Qt::StringLiterals;

// Checks the pure formatting functions behind the UART display by comparing their strings with
// fixed expectations. Data-driven slots feed one row at a time to the text and single-line checks,
// while the last slot builds its expected table from the single-line function, so it tests only
// order, line ends and the byte limit.
class TestUartDisplay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textOfABlock_data();
    void textOfABlock();
    void tableLines_data();
    void tableLines();
    void tableKeepsTheNewestBytes();
};

void TestUartDisplay::textOfABlock_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << u"41 42 43"_s << u"ABC"_s;
    // LF, CR LF and a lone CR each give one line break; the pair 0D 0A must not give two.
    QTest::newRow("line-breaks") << u"41 0A 42 0D 0A 43 0D 44"_s << u"A\nB\nC\nD"_s;
    QTest::newRow("tab-stays") << u"41 09 42"_s << u"A\tB"_s;
    // NUL cannot end the text; controls are drawn as their pictures, 0x80 to 0x9F as values.
    QTest::newRow("controls") << u"00 1B 7F 85 9F"_s << u"\u2400\u241B\u2421<85><9F>"_s;
    // A0 is the first value past the 80 to 9F range, so it is drawn as its Latin-1 character.
    QTest::newRow("latin1") << u"E9 A0 FF"_s << u"\u00E9\u00A0\u00FF"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestUartDisplay::textOfABlock()
{
    QFETCH(QString, block);
    QFETCH(QString, text);
    QCOMPARE(uartReceivedText(bytesFromHex(block.toLatin1().constData())), text);
}

void TestUartDisplay::tableLines_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("line");
    QTest::newRow("C") << 0x43 << u"01000011\t67\t0x43\tC"_s;
    QTest::newRow("NUL") << 0x00 << u"00000000\t0\t0x00\t\u2400"_s;
    // Unlike in the text, CR is drawn as a picture here, since a real break would split the table
    // line.
    QTest::newRow("CR") << 0x0D << u"00001101\t13\t0x0D\t\u240D"_s;
    QTest::newRow("8-bit control") << 0x85 << u"10000101\t133\t0x85\t<85>"_s;
    QTest::newRow("FF") << 0xFF << u"11111111\t255\t0xFF\t\u00FF"_s;
}

void TestUartDisplay::tableLines()
{
    QFETCH(int, byte);
    QFETCH(QString, line);
    QCOMPARE(uartTableLine(static_cast<std::uint8_t>(byte)), line);
}

void TestUartDisplay::tableKeepsTheNewestBytes()
{
    const protocol::Bytes block = bytesFromHex("41 42 43");
    QCOMPARE(uartTableText(block, 10),
             uartTableLine(0x43) + u'\n' + uartTableLine(0x42) + u'\n' + uartTableLine(0x41) + u'\n');
    // With a limit of 2, the oldest byte, 0x41, is dropped.
    QCOMPARE(uartTableText(block, 2), uartTableLine(0x43) + u'\n' + uartTableLine(0x42) + u'\n');
    QCOMPARE(uartTableText(block, 0), QString());
}

QTEST_APPLESS_MAIN(TestUartDisplay)
#include "tst_uartdisplay.moc"
