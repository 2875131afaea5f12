/*
 * Checks the text made from a double, a count of significant digits, a count of decimals and a
 * locale. The expected texts follow from rounding to the significant digits first, then writing
 * the fixed decimals, or an exponent when the integer part needs more digits than the precision.
 */
#include "common/fixednotation.h"

#include <QTest>

using namespace tarn::common;
using namespace Qt::StringLiterals;

class TestFixedNotation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatFixed_data();
    void formatFixed();
};

void TestFixedNotation::formatFixed_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    // A/D voltages (three significant digits, two decimals) from the module's published
    // examples: raw 0x8000, 0xFFFF and 0x0001 of a 5 V full scale.
    QTest::newRow("ad-half-scale") << 0x8000 * 5.0 / 0xFFFF << 3 << 2 << u"C"_s << u"2.50"_s;
    QTest::newRow("ad-full-scale") << 5.0 << 3 << 2 << u"C"_s << u"5.00"_s;
    // About 0.000076: a small value stays fixed and shows as zero.
    QTest::newRow("ad-one-step") << 5.0 / 0xFFFF << 3 << 2 << u"C"_s << u"0.00"_s;
    // 16.16 voltages (four significant digits, one decimal): 00 18 80 00 and 00 0C 00 00.
    QTest::newRow("supply-24.5") << 0x188000 / 65536.0 << 4 << 1 << u"C"_s << u"24.5"_s;
    QTest::newRow("supply-12") << 0x0C0000 / 65536.0 << 4 << 1 << u"C"_s << u"12.0"_s;
    QTest::newRow("threshold-37") << 37 * 0.1 << 4 << 1 << u"C"_s << u"3.7"_s;
    QTest::newRow("german-separator") << 2.5 << 3 << 2 << u"de_DE"_s << u"2,50"_s;
    QTest::newRow("german-supply") << 24.5 << 4 << 1 << u"de_DE"_s << u"24,5"_s;
    // The significant digits bound the decimals that carry information.
    QTest::newRow("precision-before-digits") << 24.567 << 3 << 2 << u"C"_s << u"24.60"_s;
    // Four integer digits just fit; rounding to them drops the .4.
    QTest::newRow("no-group-separator") << 1234.4 << 4 << 1 << u"en_US"_s << u"1234.0"_s;
    QTest::newRow("negative") << -2.46 << 4 << 1 << u"C"_s << u"-2.5"_s;
    // One decimal leaves zero, which must not keep its minus sign.
    QTest::newRow("negative-rounds-to-zero") << -0.02 << 4 << 1 << u"C"_s << u"0.0"_s;
    QTest::newRow("exponent") << 12345.6 << 4 << 1 << u"C"_s << u"1.235E+04"_s;
    // 999.96 rounds to 1000 at three digits, so the form is chosen after rounding.
    QTest::newRow("exponent-after-rounding") << 999.96 << 3 << 2 << u"C"_s << u"1.00E+03"_s;
    QTest::newRow("german-exponent") << 32767.5 << 4 << 1 << u"de_DE"_s << u"3,277E+04"_s;
}

void TestFixedNotation::formatFixed()
{
    QFETCH(double, value);
    QFETCH(int, precision);
    QFETCH(int, digits);
    QFETCH(QString, locale);
    QFETCH(QString, text);

    // The explicit locale keeps the result independent of the machine's settings.
    QCOMPARE(tarn::common::formatFixed(value, precision, digits, QLocale(locale)), text);
}

QTEST_GUILESS_MAIN(TestFixedNotation)
#include "tst_fixednotation.moc"
