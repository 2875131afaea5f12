// The ranges a sweep asks and the command line's list of what scans found: plain values.
#include "discovery/addressrange.h"
#include "discovery/modulelist.h"

#include <QTest>

using namespace tarn::discovery;

namespace {

// "first-last count" of a parsed range, or "error:<kind>".
QString described(const tarn::protocol::Result<AddressRange, RangeError> &parsed)
{
    // Success and failure both become one line of text, so a single expected column in the table
    // can hold either.
    if (!parsed)
        return QStringLiteral("error:%1").arg(static_cast<int>(parsed.error().kind));
    const auto &range = *parsed;
    return QStringLiteral("%1-%2 %3")
        .arg(QString::fromStdString(addressText(range.first)), QString::fromStdString(addressText(range.last)))
        .arg(range.count());
}

// Has to build the same text as described() does for a refused range; a change to the format in
// one of them needs the same change in the other.
QString kind(RangeError::Kind value)
{
    return QStringLiteral("error:%1").arg(static_cast<int>(value));
}

// Sets just the three fields the list test looks at; the name may be left out where a row is told
// by its address.
TModule module(const char *mac, const char *address, const char *name = "")
{
    TModule row;
    row.MACAddress = mac;
    row.IPAddress = address;
    row.Name = name;
    return row;
}

} // namespace

class TestAddressRange : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this slot with parse() by the _data suffix: it fills the table, and parse()
    // then runs once for each row.
    void parse_data();
    void parse();
    void mergeAsksEachAddressOnce();
    void listKeepsModulesApartUnlessMacAndAddressMatch();
};

void TestAddressRange::parse_data()
{
    // The column names and types must match the QFETCH lines in parse().
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowLarge");
    QTest::addColumn<QString>("expected");

    using K = RangeError::Kind;
    // A /22 spans 1024 addresses; without its network and broadcast addresses 1022 remain, from
    // .0.1 to .3.254.
    QTest::newRow("cidr-22") << "10.20.0.0/22" << false << "10.20.0.1-10.20.3.254 1022";
    QTest::newRow("cidr-30") << "10.20.0.4/30" << false << "10.20.0.5-10.20.0.6 2";
    // A /31 has just two addresses and a /32 just one, so nothing is taken off their ends.
    QTest::newRow("cidr-31-both") << "10.20.0.4/31" << false << "10.20.0.4-10.20.0.5 2";
    QTest::newRow("cidr-32") << "10.20.0.7/32" << false << "10.20.0.7-10.20.0.7 1";
    QTest::newRow("cidr-16-allowed") << "172.16.0.0/16" << false << "172.16.0.1-172.16.255.254 65534";
    // 131072 addresses less two are 131070, over what is accepted unasked; the next row passes the
    // same text with allowLarge set.
    QTest::newRow("cidr-15-refused") << "172.16.0.0/15" << false << kind(K::TooLarge);
    QTest::newRow("cidr-15-asked") << "172.16.0.0/15" << true << "172.16.0.1-172.17.255.254 131070";
    // A /22 leaves the low 10 bits to hosts, and the 5 lies in them: refused, not rounded down to
    // 10.20.0.0.
    QTest::newRow("cidr-host-bits") << "10.20.0.5/22" << false << kind(K::HostBits);
    QTest::newRow("cidr-prefix-33") << "10.20.0.0/33" << false << kind(K::Syntax);
    QTest::newRow("cidr-no-prefix") << "10.20.0.0/" << false << kind(K::Syntax);
    QTest::newRow("first-last") << "10.20.0.5-10.20.0.80" << false << "10.20.0.5-10.20.0.80 76";
    // Written as first-last, the range keeps .0 and .255: 256 addresses, where a /24 would give
    // 254.
    QTest::newRow("first-last-keeps-ends") << "10.20.0.0-10.20.0.255" << false << "10.20.0.0-10.20.0.255 256";
    QTest::newRow("first-last-65536") << "10.0.0.0-10.0.255.255" << false << "10.0.0.0-10.0.255.255 65536";
    // One address more than the row above, which puts the limit without allowLarge at exactly
    // 65536.
    QTest::newRow("first-last-65537") << "10.0.0.0-10.1.0.0" << false << kind(K::TooLarge);
    QTest::newRow("reversed") << "10.20.0.80-10.20.0.5" << false << kind(K::Reversed);
    QTest::newRow("one-address") << "192.168.16.100" << false << "192.168.16.100-192.168.16.100 1";
    // 016 is read as 16 and 010 as 10, not as the octal 14 and 8 that inet_aton would make of
    // them.
    QTest::newRow("leading-zeros-decimal") << "192.168.016.010" << false << "192.168.16.10-192.168.16.10 1";
    QTest::newRow("not-an-address") << "10.20.0" << false << kind(K::Syntax);
    QTest::newRow("letters") << "plant-a" << false << kind(K::Syntax);
    QTest::newRow("empty") << "" << false << kind(K::Syntax);
    // allowLarge is set so that the size of a /8 cannot be the reason for the refusal.
    QTest::newRow("this-network") << "0.0.0.0/8" << true << kind(K::NotUnicast);
    // The first address is still unicast and the last is not, so looking at the first alone would
    // let this range through.
    QTest::newRow("into-multicast") << "223.255.255.0-224.0.0.3" << false << kind(K::NotUnicast);
    QTest::newRow("limited-broadcast") << "255.255.255.255" << false << kind(K::NotUnicast);
    QTest::newRow("loopback") << "127.1.2.0/24" << false << "127.1.2.1-127.1.2.254 254";
}

void TestAddressRange::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, allowLarge);
    QFETCH(QString, expected);
    QCOMPARE(described(parseAddressRange(text.toStdString(), allowLarge)), expected);
}

void TestAddressRange::mergeAsksEachAddressOnce()
{
    const auto range = [](const char *text) { return parseAddressRange(text, false).value(); };
    // Given out of order on purpose: the result must come out sorted whatever the order of the
    // arguments.
    const std::vector<AddressRange> merged =
        mergeRanges({range("10.0.1.0-10.0.1.20"), range("10.0.0.0/24"), range("10.0.0.100-10.0.0.255"),
                     range("10.0.5.1"), range("10.0.1.10-10.0.1.15")});
    // /24 less its ends, joined with the overlapping and the adjacent ranges; the lone address apart.
    QCOMPARE(merged.size(), std::size_t{2});
    QCOMPARE(merged[0], range("10.0.0.1-10.0.1.20"));
    QCOMPARE(merged[1], range("10.0.5.1"));
    QCOMPARE(addressCount(merged), std::uint64_t{277});
    QVERIFY(mergeRanges({}).empty());
}

void TestAddressRange::listKeepsModulesApartUnlessMacAndAddressMatch()
{
    ModuleList list;
    // add() returns true when it makes a new row and false when the module joins a row already
    // there.
    QVERIFY(list.add(module("00-0A-1B-00-00-01", "10.0.0.10", "Pump"), FoundBy::Sweep));
    QVERIFY(list.add(module("00-0A-1B-00-00-02", "10.0.0.9"), FoundBy::Sweep));
    // The same module again, now by a broadcast: one row, which says where the broadcast found it.
    QVERIFY(!list.add(module("00-0A-1B-00-00-01", "10.0.0.10", "Pump"), FoundBy::Broadcast, "eth0"));
    // A later sweep must not undo what the broadcast recorded: the row is still expected to say
    // Broadcast and eth0 below.
    QVERIFY(!list.add(module("00-0A-1B-00-00-01", "10.0.0.10", "Pump"), FoundBy::Sweep));
    // Its MAC at another address: another module, and both are flagged.
    QVERIFY(list.add(module("00-0A-1B-00-00-01", "192.168.16.100", "Clone"), FoundBy::Broadcast, "eth1"));

    const std::vector<ListedModule> rows = list.rows();
    QCOMPARE(rows.size(), std::size_t{3});
    // By address as numbers: 10.0.0.9 before 10.0.0.10.
    QCOMPARE(rows[0].module.IPAddress, "10.0.0.9");
    QVERIFY(!rows[0].macShared);
    QCOMPARE(rows[1].module.Name, "Pump");
    QCOMPARE(rows[1].foundBy, FoundBy::Broadcast);
    QCOMPARE(rows[1].interfaceName, "eth0");
    // This row was added before its MAC turned up at a second address, so the flag has to reach
    // earlier rows too.
    QVERIFY(rows[1].macShared);
    QCOMPARE(rows[2].module.Name, "Clone");
    QVERIFY(rows[2].macShared);

    using tarn::protocol::ReplyError;
    // The address goes in front so that a message can be traced to its module; the 0x09 passed
    // along does not show in the text.
    QCOMPARE(replyErrorText("10.0.0.9", ReplyError{ReplyError::Code::UnknownVariable, 0x09}),
             "10.0.0.9: IP Packet error: Unknown variable");
}

// Plain values need no event loop, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestAddressRange)
#include "tst_addressrange.moc"
