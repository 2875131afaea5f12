/*
 * Checks how a run of ID-and-value items from the module is decoded, and how warning bits are put
 * into words. Rows hold the input as hex text; the walk turns it into bytes, pulls items one at a
 * time and renders each to a short string such as "07=24.50V", so a whole reply compares as a list
 * of strings. What an ID means, and how long its value is, depends on both the catalogue given to
 * the reader and the view given with each call. After the last item the reader's stop reason tells
 * a clean end from an unknown ID or a value cut short.
 */
#include "protocol/variables.h"
#include "support/hex.h"

#include <QTest>

using namespace tarn::protocol;
using tarn::test::bytesFromHex;

// Test columns and QFETCH go through Qt's meta-type system, so these types must be declared to it,
// at global scope, before they are used in a column.
Q_DECLARE_METATYPE(DeviceView)
Q_DECLARE_METATYPE(Catalogue)
Q_DECLARE_METATYPE(ItemReader::Stop)

namespace {

// A list of expected item texts, written as plain literals.
QStringList L(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

QString render(const Item &item)
{
    // The ID is padded to two digits, so 0x07 reads "07"; integer values below are not padded.
    const QString id = QString::number(item.id, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("action"); }
        // The three integer widths render alike: 0x08 gives "8" whether it came from one byte or
        // two. A wrong width shows up through the items that follow, or through the stop reason.
        QString operator()(std::uint8_t v) const { return QString::number(v, 16).toUpper(); }
        QString operator()(std::uint16_t v) const { return QString::number(v, 16).toUpper(); }
        QString operator()(std::uint32_t v) const { return QString::number(v, 16).toUpper(); }
        QString operator()(const Version &v) const { return QString::fromStdString(v.text()); }
        // Voltages are rounded to two decimals, so an expected text stands for a small range of
        // raw values.
        QString operator()(const Fixed16 &v) const { return QString::number(v.volts(), 'f', 2) + QLatin1Char('V'); }
        QString operator()(const AdRaw &v) const { return QString::number(v.volts(), 'f', 2) + QLatin1Char('V'); }
        QString operator()(const Ipv4Bytes &v) const
        {
            return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
        }
        QString operator()(const MacBytes &v) const { return QString::fromStdString(MacText(v)); }
        QString operator()(const std::string &v) const
        {
            // The size is passed explicitly so that NUL bytes inside a name stay in the text;
            // without it the conversion would end at the first one.
            return QLatin1Char('"') + QString::fromLatin1(v.data(), qsizetype(v.size())) + QLatin1Char('"');
        }
    };
    // std::visit needs a call that fits each alternative of the value, so a new value type without
    // a matching overload or conversion stops the build here.
    return id + QLatin1Char('=') + std::visit(Visitor{}, item.value);
}

} // namespace

class TestItemReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void walk_data();
    void walk();
    void viewChangesBetweenItems();
    void warningsText_data();
    void warningsText();
};

void TestItemReader::walk_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<DeviceView>("view");
    QTest::addColumn<Catalogue>("catalogue");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<ItemReader::Stop>("stop");
    // Only compared when the walk stops early; rows that reach the end carry 0 as a filler.
    QTest::addColumn<int>("stopId");

    const auto board = DeviceView::Board;
    const auto box = DeviceView::Box;
    const auto main = Catalogue::MainPortReply;
    const auto end = ItemReader::Stop::End;
    const auto unknown = ItemReader::Stop::UnknownVariable;
    const auto truncated = ItemReader::Stop::Truncated;

    // The module's published decoding examples.
    QTest::newRow("version-1.3") << QByteArray("01 00 01 00 03") << board << main << L({"01=1.3"}) << end << 0;
    // The low half is a decimal number of its own: 0x000A is minor version 10, giving 1.10 and not
    // 1.1.
    QTest::newRow("version-1.10") << QByteArray("01 00 01 00 0A") << board << main << L({"01=1.10"}) << end << 0;
    // The high half is signed, so 0xFFFF is major version -1.
    QTest::newRow("version-negative-major")
        << QByteArray("01 FF FF 00 01") << board << main << L({"01=-1.1"}) << end << 0;
    // The value is in 1/65536 V: 0x0018 is 24 whole volts and 0x8000 is half a volt more.
    QTest::newRow("supply-24.5") << QByteArray("07 00 18 80 00") << box << main << L({"07=24.50V"}) << end << 0;
    QTest::newRow("supply-12.0") << QByteArray("07 00 0C 00 00") << box << main << L({"07=12.00V"}) << end << 0;
    QTest::newRow("ad-half-scale") << QByteArray("22 80 00") << board << main << L({"22=2.50V"}) << end << 0;
    QTest::newRow("ad-full-scale") << QByteArray("22 FF FF") << board << main << L({"22=5.00V"}) << end << 0;
    // One count of a 16-bit reading over 5 V is about 0.00008 V, which disappears at two decimals.
    QTest::newRow("ad-one-count") << QByteArray("22 00 01") << board << main << L({"22=0.00V"}) << end << 0;
    QTest::newRow("uart") << QByteArray("16 85") << board << main << L({"16=85"}) << end << 0;
    QTest::newRow("mac") << QByteArray("11 00 0A 1B FF 00 01") << board << main << L({"11=00-0A-1B-FF-00-01"}) << end
                         << 0;
    // The name fills 16 bytes: five letters and 11 NULs, all of which the reader keeps. The list
    // is built by hand because L() takes C strings, which would end at the first NUL.
    QTest::newRow("name") << QByteArray("15 42 65 6E 63 68 00 00 00 00 00 00 00 00 00 00 00") << board << main
                          << QStringList{QStringLiteral("15=\"Bench") + QString(11, QChar(0)) + QLatin1Char('"')} << end
                          << 0;
    QTest::newRow("board-direction-and-state")
        << QByteArray("20 08 21 08") << board << main << L({"20=8", "21=8"}) << end << 0;
    QTest::newRow("board-ad1") << QByteArray("23 80 00") << board << main << L({"23=2.50V"}) << end << 0;
    // The same IDs as in the board rows, read with the box view: 0x20 now takes four bytes as a
    // voltage and 0x21 takes two. 0x00028000 is 2.5 V.
    QTest::newRow("box-threshold-and-outputs")
        << QByteArray("20 00 02 80 00 21 80 01") << box << main << L({"20=2.50V", "21=8001"}) << end << 0;
    QTest::newRow("box-analog-states") << QByteArray("23 00 05") << box << main << L({"23=5"}) << end << 0;
    // The voltage is signed: 0xFFFF8000 is -32768, and -32768 / 65536 is -0.5 V.
    QTest::newRow("box-voltage-16") << QByteArray("3F FF FF 80 00") << box << main << L({"3F=-0.50V"}) << end << 0;
    QTest::newRow("items-in-any-order") << QByteArray("14 3C 12 C0 A8 10 80 00 00 01 00 03") << board << main
                                        << L({"14=3C", "12=192.168.16.128", "00=10003"}) << end << 0;

    // The walk ends at an unknown ID; what came before stays; the bytes after it are not read.
    QTest::newRow("unknown-after-address")
        << QByteArray("12 C0 A8 10 80 09 00") << board << main << L({"12=192.168.16.128"}) << unknown << 0x09;
    // 0x03 is a known action for Catalogue::Module, as the last row shows, but in a reply it
    // counts as unknown.
    QTest::newRow("action-id-in-reply") << QByteArray("03") << board << main << L({}) << unknown << 0x03;
    QTest::newRow("above-catalogue") << QByteArray("40 00") << board << main << L({}) << unknown << 0x40;
    // No data at all is a normal end, not a truncated item.
    QTest::newRow("empty") << QByteArray("") << board << main << L({}) << end << 0;

    // A value cut short is never read past the data.
    QTest::newRow("truncated-address") << QByteArray("14 3C 12 C0 A8") << board << main << L({"14=3C"}) << truncated
                                       << 0x12;
    // Three of the four value bytes are present; no partial item is handed out, and the stop names
    // the ID whose value was cut.
    QTest::newRow("truncated-box-threshold") << QByteArray("20 00 02 80") << box << main << L({}) << truncated << 0x20;

    // Each reader knows only its own IDs.
    QTest::newRow("discovery-knows-name") << QByteArray("15 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41") << board
                                          << Catalogue::Discovery << L({"15=\"AAAAAAAAAAAAAAAA\""}) << end << 0;
    QTest::newRow("discovery-refuses-address")
        << QByteArray("12 C0 A8 10 80") << board << Catalogue::Discovery << L({}) << unknown << 0x12;
    QTest::newRow("version-reply-refuses-mac") << QByteArray("00 00 01 00 03 11 00 00 00 00 00 00") << board
                                               << Catalogue::VersionReply << L({"00=10003"}) << unknown << 0x11;
    // Actions have no value bytes, so the next ID follows at once.
    QTest::newRow("module-reads-actions") << QByteArray("03 04 05 02") << board << Catalogue::Module
                                          << L({"03=action", "04=action", "05=action", "02=action"}) << end << 0;
}

void TestItemReader::walk()
{
    QFETCH(QByteArray, data);
    QFETCH(DeviceView, view);
    QFETCH(Catalogue, catalogue);
    QFETCH(QStringList, items);
    QFETCH(ItemReader::Stop, stop);
    QFETCH(int, stopId);

    const Bytes bytes = bytesFromHex(data.constData());
    ItemReader reader(bytes, catalogue);
    QStringList seen;
    // next() comes back empty for an end, an unknown ID and a cut value alike; only stop() tells
    // them apart.
    while (const auto item = reader.next(view))
        seen << render(*item);
    QCOMPARE(seen, items);
    QCOMPARE(reader.stop(), stop);
    if (stop != ItemReader::Stop::End)
        QCOMPARE(int(reader.stopId()), stopId);
}

void TestItemReader::viewChangesBetweenItems()
{
    // A reply that carries the box's device type first: the threshold after it is 4 bytes.
    const Bytes bytes = bytesFromHex("00 00 08 00 00 20 00 02 80 00 21 80 01");
    ItemReader reader(bytes, Catalogue::MainPortReply);
    DeviceView view = DeviceView::Board;
    QStringList seen;
    // The view goes in with each call, so a change made in the loop body applies from the next
    // item on. With the board view kept, 0x20 would take one byte and the rest of the threshold
    // would be read as IDs.
    while (const auto item = reader.next(view)) {
        seen << render(*item);
        // The ID is tested first because std::get throws if the item holds another type than a
        // 32-bit value.
        if (item->id == VarDeviceType && deviceKind(std::get<std::uint32_t>(item->value)) == DeviceKind::Box)
            view = DeviceView::Box;
    }
    QCOMPARE(seen, QStringList({QStringLiteral("00=80000"), QStringLiteral("20=2.50V"), QStringLiteral("21=8001")}));
    QCOMPARE(reader.stop(), ItemReader::Stop::End);
}

void TestItemReader::warningsText_data()
{
    // Rows must supply exactly the column's type, hence the u suffix on the numbers.
    QTest::addColumn<uint>("warnings");
    QTest::addColumn<QString>("text");
    QTest::newRow("temperature-and-low-voltage") << 0x11u << QStringLiteral(" Temperature . Low voltage .");
    QTest::newRow("all-shown-bits") << 0x55u
                                    << QStringLiteral(" Temperature . Output current . Low voltage . High voltage .");
    QTest::newRow("none") << 0x00u << QStringLiteral("None");
    // Bits without a text of their own count as no warning, so 0x100 alone reads "None" just like
    // 0.
    QTest::newRow("only-bits-not-shown") << 0x100u << QStringLiteral("None");
}

void TestItemReader::warningsText()
{
    QFETCH(uint, warnings);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(WarningsText(warnings)), text);
}

QTEST_APPLESS_MAIN(TestItemReader)
#include "tst_itemreader.moc"
