// tarnctl's own writer of indented JSON against Qt's: the same bytes for every kind of value,
// nesting and text that needs escaping.
#include "ctl/fleetjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

// Each data row is one JSON object, written by both writers at run time. The expected bytes are
// therefore those of the Qt in use, and no JSON text is kept here.
class TestFleetJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row.
    void sameBytesAsQt_data();
    void sameBytesAsQt();
};

void TestFleetJson::sameBytesAsQt_data()
{
    QTest::addColumn<QJsonObject>("object");
    const QJsonObject io{
        {QStringLiteral("view"), QStringLiteral("box")},
        {QStringLiteral("threshold"), 2.5},
        {QStringLiteral("inputs"),
         QJsonArray{QJsonObject{
             {QStringLiteral("input"), 1}, {QStringLiteral("state"), false}, {QStringLiteral("volts"), 0.3}}}}};
    QTest::newRow("empty") << QJsonObject();
    QTest::newRow("empty members") << QJsonObject{{QStringLiteral("o"), QJsonObject()},
                                                  {QStringLiteral("a"), QJsonArray()}};
    // QJsonObject keeps its keys sorted, so address is written first though it is inserted last.
    QTest::newRow("keys sorted, nesting") << QJsonObject{
        {QStringLiteral("modules"), QJsonArray{io, io}},
        {QStringLiteral("summary"), QJsonObject{{QStringLiteral("failed"), QJsonArray{}}, {QStringLiteral("done"), 2}}},
        {QStringLiteral("address"), QJsonValue()}};
    // JSON has no infinity or NaN, and Qt writes both as null. 9007199254740993.0 is 2^53 + 1,
    // which a double rounds to 9007199254740992, while 1 << 60 goes in as a 64-bit integer.
    QTest::newRow("numbers") << QJsonObject{
        {QStringLiteral("a"),
         QJsonArray{0, -1, 1.0, 1.5, 0.1, -0.0, 1e21, 1e-7, 123456789012.0, 1e300, 9007199254740993.0,
                    static_cast<qint64>(1) << 60, std::numeric_limits<qint64>::min(),
                    std::numeric_limits<double>::infinity(), std::nan(""), 12.345678901234567}}};
    // The second character of "wide" lies beyond U+FFFF, so QString holds it as a surrogate pair
    // that must become one four-byte UTF-8 sequence.
    QTest::newRow("strings") << QJsonObject{
        {QStringLiteral("plain"), QStringLiteral("00-0A-1B-00-00-01")},
        {QStringLiteral("escaped"), QStringLiteral("a\"b\\c/d\te\nf\x01g\x7f")},
        {QStringLiteral("latin1"), QString::fromLatin1("Halle \xe9t\xe9 \xff")},
        {QStringLiteral("wide"), QString::fromUtf8("\xe2\x82\xac \xf0\x9f\x98\x80")},
        {QStringLiteral("k\xe9y \"q\""), QStringLiteral("")},
        {QStringLiteral("lone surrogate"), QString(QChar(0xD800))}};
    QTest::newRow("arrays of arrays") << QJsonObject{
        {QStringLiteral("a"), QJsonArray{QJsonArray{}, QJsonArray{true, QJsonValue(), QJsonObject()}}}};
}

void TestFleetJson::sameBytesAsQt()
{
    QFETCH(QJsonObject, object);
    // The comparison is byte for byte, so indentation, empty containers and the final newline
    // count too.
    QCOMPARE(tarn::ctl::indentedJson(object), QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QTEST_GUILESS_MAIN(TestFleetJson)
#include "tst_fleetjson.moc"
