// The IP change without a window: the adapters, the scan, the choice, the ping check and the
// change datagram, against a simulated module run in-process on a loopback address of its own.
#include "config/ipchange.h"

#include "loopbackmodule.h"
#include "sim/peers.h"
#include "support/hex.h"
#include "support/loopback.h"

#include "privatenetwork.h"
#include <QCoreApplication>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;
using config::ChangeResult;
using config::ChangeStart;
using config::TNetBoard;

namespace {

constexpr int ScanWaitMs = 10000;

TNetBoard loopAdapter(const QString &mask)
{
    return config::makeNetBoard(u"lo-test"_s, loopbackText(200), mask, u"52:54:00:12:34:56"_s);
}

// An IpChange aimed at one address, with every event it reports written down in order.
struct Recorder {
    std::vector<TNetBoard> boards;
    config::IpChange change{[this] { return boards; }};
    QStringList events;
    int scans = 0;
    std::optional<ChangeResult> result;

    explicit Recorder(const QHostAddress &destination)
    {
        change.setDestination(destination, protocol::DiscoveryPort);
        QObject::connect(&change, &config::IpChange::scanStarted, &change, [this] { events << u"scan"_s; });
        QObject::connect(&change, &config::IpChange::deviceFound, &change,
                         [this](const discovery::TKorvanDevice &device) {
                             events << QString::fromStdString("found " + device.MACAddress + "|" + device.IPAddress
                                                              + "|" + device.Name);
                         });
        QObject::connect(&change, &config::IpChange::scanFinished, &change, [this] {
            events << u"scanned"_s;
            ++scans;
        });
        QObject::connect(&change, &config::IpChange::replyError, &change, [this](const protocol::ReplyError &error) {
            events << QString::fromStdString(protocol::toString(error));
        });
        QObject::connect(&change, &config::IpChange::addressUsed, &change,
                         [this](const QString &address) { events << u"used "_s + address; });
        QObject::connect(&change, &config::IpChange::exchangeFailed, &change,
                         [this](const QString &error) { events << u"failed "_s + error; });
        QObject::connect(&change, &config::IpChange::changeFinished, &change, [this](ChangeResult ended) {
            events << u"changed"_s;
            result = ended;
        });
    }

    bool scanned(int count = 1)
    {
        return QTest::qWaitFor([&] { return scans >= count; }, ScanWaitMs);
    }
    bool scanOnce()
    {
        const int before = scans;
        change.scan();
        return scanned(before + 1);
    }
    bool changeEnded()
    {
        return QTest::qWaitFor([&] { return result.has_value(); }, ScanWaitMs);
    }
    // The module and the adapter chosen, as the dialog's pages choose them.
    void chooseFirst()
    {
        QVERIFY(!change.devices().empty());
        change.chooseDevice(change.devices().front());
        change.readNetBoards();
        QVERIFY(!change.netBoards().empty());
        change.chooseNetBoard(change.netBoards().front());
    }
};

QString foundRow(const QHostAddress &address)
{
    return u"found 00-0A-1B-00-00-01|"_s + address.toString() + u"|Loop"_s;
}

} // namespace

class TestIpChange : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void macTexts_data();
    void macTexts();
    void adaptersAreReadWhenAsked();
    void adapterForAChange_data();
    void adapterForAChange();
    void aRescanKeepsTheChoice();
    void changesThatCannotStart_data();
    void changesThatCannotStart();
    void usedAddressWaitsForTheAnswer_data();
    void usedAddressWaitsForTheAnswer();
    void scriptRefusesBeforeSending_data();
    void scriptRefusesBeforeSending();
    void scriptRunsTheSteps_data();
    void scriptRunsTheSteps();
    void inANetworkOfItsOwn();
};

void TestIpChange::macTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bytes"); // empty: refused

    QTest::newRow("dashes") << u"00-0A-1B-FF-00-01"_s << u"00 0A 1B FF 00 01"_s;
    QTest::newRow("colons-lower-case") << u"00:0a:1b:ff:00:01"_s << u"00 0A 1B FF 00 01"_s;
    QTest::newRow("five-bytes") << u"00-0A-1B-FF-00"_s << QString();
    QTest::newRow("mixed-separators") << u"00-0A:1B-FF-00-01"_s << QString();
    QTest::newRow("not-hex") << u"00-0A-1B-FG-00-01"_s << QString();
    QTest::newRow("trailing-text") << u"00-0A-1B-FF-00-01x"_s << QString();
}

void TestIpChange::macTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, bytes);
    const std::optional<protocol::MacBytes> mac = config::macFromText(text);
    QCOMPARE(mac ? hexText(*mac) : QString(), bytes);
}

// The adapters are read when asked (each time the dialog is shown), not at each scan; one is
// found by its description, the name a script gives.
void TestIpChange::adaptersAreReadWhenAsked()
{
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.255.0.0"_s)};
    QVERIFY(recorder.change.netBoards().empty());
    recorder.change.readNetBoards();
    recorder.boards.push_back(config::makeNetBoard(u"eth1"_s, u"10.20.0.7"_s, u"255.255.0.0"_s, u"AA:BB"_s));
    QCOMPARE(recorder.change.netBoards().size(), std::size_t{1});
    recorder.change.readNetBoards();
    QCOMPARE(recorder.change.netBoards().size(), std::size_t{2});
    const std::optional<TNetBoard> named = recorder.change.netBoardNamed(u"eth1"_s);
    QVERIFY(named);
    QCOMPARE(hexText(named->MaskBytes), u"FF FF 00 00"_s);
    QCOMPARE(named->MACAddress, u"AA-BB-00-00-00-00"_s);
    QVERIFY(!recorder.change.netBoardNamed(u"eth2"_s));
}

// The adapter a change goes out of. The dialog gives no new address (it is typed after the
// adapter is chosen), so only a single adapter is taken for the operator; a script gives it, so
// the adapter whose network holds it is taken too.
void TestIpChange::adapterForAChange_data()
{
    QTest::addColumn<QStringList>("boards"); // description=address/mask
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("newAddress"); // empty: not known yet
    QTest::addColumn<QString>("chosen");     // the description, or why none: "not found NAME", "N candidates"

    const QStringList two{u"eth0=10.20.0.7/255.255.0.0"_s, u"eth1=192.168.16.5/255.255.255.0"_s};
    const QStringList overlapping = two + QStringList{u"eth2=192.168.16.9/255.255.255.0"_s};
    QTest::newRow("named") << two << u"eth1"_s << QString() << u"eth1"_s;
    QTest::newRow("named-not-up") << two << u"eth9"_s << u"10.20.3.4"_s << u"not found eth9"_s;
    QTest::newRow("only-one") << QStringList{two[0]} << QString() << QString() << u"eth0"_s;
    QTest::newRow("only-one-whatever-the-address") << QStringList{two[0]} << QString() << u"172.16.0.1"_s << u"eth0"_s;
    QTest::newRow("several-dialog-asks") << two << QString() << QString() << u"2 candidates"_s;
    QTest::newRow("several-address-on-one") << two << QString() << u"10.20.3.4"_s << u"eth0"_s;
    QTest::newRow("several-address-on-none") << two << QString() << u"172.16.0.1"_s << u"2 candidates"_s;
    QTest::newRow("several-address-on-two") << overlapping << QString() << u"192.168.16.100"_s << u"2 candidates"_s;
    QTest::newRow("none") << QStringList() << QString() << u"10.20.3.4"_s << u"0 candidates"_s;
}

void TestIpChange::adapterForAChange()
{
    QFETCH(QStringList, boards);
    QFETCH(QString, named);
    QFETCH(QString, newAddress);
    QFETCH(QString, chosen);
    Recorder recorder(loopbackAddress(1));
    for (const QString &board : boards) {
        const QStringList parts = board.split(QRegularExpression(u"[=/]"_s));
        recorder.boards.push_back(config::makeNetBoard(parts[0], parts[1], parts[2], u"AA:BB"_s));
    }
    recorder.change.readNetBoards();
    const auto board = recorder.change.netBoardFor(
        named, newAddress.isEmpty() ? std::nullopt : std::optional(QHostAddress(newAddress)));
    const auto refusal = [](const config::NetBoardRefusal &refused) {
        return refused.kind == config::NetBoardRefusal::Kind::NotFound ? u"not found "_s + refused.name
                                                                       : u"%1 candidates"_s.arg(refused.candidates);
    };
    QCOMPARE(board ? board->Description : refusal(board.error()), chosen);
}

// A scan asked for while one runs follows it and starts from an empty list; the module chosen
// meanwhile stays chosen, and the change page proposes the chosen adapter's network.
void TestIpChange::aRescanKeepsTheChoice()
{
    LoopbackModule module(loopbackAddress(1));
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.255.255.0"_s)};
    bool chosenWhileScanning = false;
    QObject::connect(&recorder.change, &config::IpChange::deviceFound, &recorder.change,
                     [&](const discovery::TKorvanDevice &device) {
                         if (recorder.scans > 0)
                             return;
                         recorder.change.chooseDevice(device);
                         recorder.change.scan();
                         chosenWhileScanning = recorder.change.isScanning();
                     });
    recorder.change.scan();
    QVERIFY(recorder.scanned(2));
    QVERIFY(chosenWhileScanning);
    QCOMPARE(recorder.events,
             (QStringList{u"scan"_s, foundRow(loopbackAddress(1)), u"scanned"_s, u"scan"_s,
                          foundRow(loopbackAddress(1)), u"scanned"_s}));
    QVERIFY(recorder.change.chosenDevice());
    QCOMPARE(recorder.change.chosenDevice()->MACAddress, std::string("00-0A-1B-00-00-01"));
    const protocol::MacBytes mac{0x00, 0x0A, 0x1B, 0x00, 0x00, 0x01};
    QVERIFY(recorder.change.deviceWithMac(mac));
    QVERIFY(!recorder.change.deviceWithMac(protocol::MacBytes{}));

    recorder.change.readNetBoards();
    recorder.change.chooseNetBoard(recorder.change.netBoards().front());
    const protocol::Ipv4Bytes adapter = loopbackBytes(200);
    QCOMPARE(recorder.change.proposedAddressParts(),
             (QStringList{u"127"_s, QString::number(adapter[1]), QString::number(adapter[2]), u"?"_s}));
}

void TestIpChange::changesThatCannotStart_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("chooseDevice");
    QTest::addColumn<bool>("chooseAdapter");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("not-a-number") << u"192.1x8.16.50"_s << true << true << u"'1x8' is not a valid integer value"_s;
    QTest::newRow("out-of-range") << u"192.168.256.50"_s << true << true << toString(ChangeStart::OutOfRange);
    QTest::newRow("no-module-chosen") << u"192.168.16.50"_s << false << true << toString(ChangeStart::NoDevice);
    QTest::newRow("no-adapter-chosen") << u"192.168.16.50"_s << true << false << toString(ChangeStart::NoNetBoard);
}

// Nothing is pinged or sent.
void TestIpChange::changesThatCannotStart()
{
    QFETCH(QString, address);
    QFETCH(bool, chooseDevice);
    QFETCH(bool, chooseAdapter);
    QFETCH(QString, refusal);
    LoopbackModule module(loopbackAddress(1));
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.255.255.0"_s)};
    recorder.change.readNetBoards();
    QVERIFY(recorder.scanOnce());
    if (chooseDevice)
        recorder.change.chooseDevice(recorder.change.devices().front());
    if (chooseAdapter)
        recorder.change.chooseNetBoard(recorder.change.netBoards().front());

    const protocol::Converted<ChangeStart> start = recorder.change.change(address);
    QCOMPARE(start.ok() ? toString(*start) : QString::fromStdString(start.error().message()), refusal);
    QVERIFY(!recorder.change.isBusy());
    QCoreApplication::processEvents();
    QVERIFY(!recorder.result);
    QVERIFY(module.changeFrames.isEmpty());
}

void TestIpChange::usedAddressWaitsForTheAnswer_data()
{
    QTest::addColumn<bool>("changeAnyway");
    QTest::newRow("declined") << false;
    QTest::newRow("confirmed") << true;
}

// Every loopback address answers a ping, so the new one counts as used. Confirmed, the datagram
// carries the module's MAC, the new address and the adapter's mask, and the module's answer
// from its new address is decoded like a scan reply. A leading zero stays in the address text.
void TestIpChange::usedAddressWaitsForTheAnswer()
{
    QFETCH(bool, changeAnyway);
    LoopbackModule module(loopbackAddress(1));
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.255.0.0"_s)};
    QVERIFY(recorder.scanOnce());
    recorder.chooseFirst();
    const protocol::Ipv4Bytes target = loopbackBytes(7, 1);
    const QString typed = u"127.%1.%2.07"_s.arg(target[1]).arg(target[2]);

    recorder.events.clear();
    QCOMPARE(toString(*recorder.change.change(typed)), toString(ChangeStart::Started));
    QVERIFY(recorder.change.isBusy());
    QCOMPARE(toString(*recorder.change.change(typed)), toString(ChangeStart::Busy));
    QVERIFY(QTest::qWaitFor([&] { return !recorder.events.isEmpty(); }, ScanWaitMs));
    QCOMPARE(recorder.events, QStringList{u"used "_s + typed});
    QVERIFY(recorder.change.isBusy()); // until it is answered
    recorder.change.answerAddressUsed(changeAnyway);
    QVERIFY(recorder.changeEnded());
    QVERIFY(!recorder.change.isBusy());
    QCOMPARE(recorder.change.newAddress(), typed);
    if (!changeAnyway) {
        QVERIFY(*recorder.result == ChangeResult::Declined);
        QVERIFY(module.changeFrames.isEmpty());
        return;
    }
    QVERIFY(*recorder.result == ChangeResult::Sent);
    QCOMPARE(recorder.events, (QStringList{u"used "_s + typed, foundRow(loopbackAddress(7, 1)), u"changed"_s}));
    QCOMPARE(module.changeFrames.size(), 1);
    // 00 2A, id 1, length 14, the module's MAC, the new address, the adapter's mask.
    QCOMPARE(module.changeFrames.front().left(59),
             u"00 2A 00 01 00 0E 00 0A 1B 00 00 01 "_s + hexText(target) + u" FF FF 00 00"_s);
}

void TestIpChange::scriptRefusesBeforeSending_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<int>("lastPart"); // of the new address, on the adapter's network
    QTest::addColumn<QString>("refusal");

    QTest::newRow("adapter-not-up") << u"eth9"_s << 7 << u"not found eth9"_s;
    QTest::newRow("broadcast-of-the-mask") << QString() << 255 << u"mask lo-test"_s;
    QTest::newRow("network-of-the-mask") << u"lo-test"_s << 0 << u"mask lo-test"_s;
}

// The adapter and the mask it sends are checked before anything goes out: no scan, no change.
void TestIpChange::scriptRefusesBeforeSending()
{
    QFETCH(QString, named);
    QFETCH(int, lastPart);
    QFETCH(QString, refusal);
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.255.255.0"_s)};
    config::ScriptedIpChange script(recorder.change);
    const protocol::Ipv4Bytes adapter = loopbackBytes(200);
    const QString newAddress = u"127.%1.%2.%3"_s.arg(adapter[1]).arg(adapter[2]).arg(lastPart);
    const auto refused = script.prepare(protocol::MacBytes{0x00, 0x0A, 0x1B, 0x00, 0x00, 0x01}, newAddress, named);
    QVERIFY(refused);
    const QString said = refused->netBoard
        ? u"not found "_s + refused->netBoard->name
        : (refused->maskFault ? u"mask "_s + refused->chosen.Description : QString());
    QCOMPARE(said, refusal);
    QCoreApplication::processEvents();
    QVERIFY(recorder.events.isEmpty());
}

void TestIpChange::scriptRunsTheSteps_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("changeAnyway");
    QTest::addColumn<int>("end");
    QTest::addColumn<QStringList>("asked"); // the addresses the question was put for
    QTest::addColumn<int>("changes");       // datagrams the module received

    using End = config::ScriptedChangeOutcome::End;
    const QString loop = u"00-0A-1B-00-00-01"_s;
    const QString target = loopbackText(7, 1);
    QTest::newRow("no-such-module") << u"00-0A-1B-00-00-09"_s << true << int(End::NotFound) << QStringList() << 0;
    QTest::newRow("used-declined") << loop << false << int(End::Declined) << QStringList{target} << 0;
    // The module now listens at its new address only: the scan after the change, aimed at the
    // old one as every scan of this test is, no longer finds it.
    QTest::newRow("used-confirmed-moved-away") << loop << true << int(End::Gone) << QStringList{target} << 1;
}

// The script's steps against a module on loopback, where every address answers a ping: the
// module found by its MAC address, the question answered, the datagram sent and the module
// looked for again.
void TestIpChange::scriptRunsTheSteps()
{
    QFETCH(QString, mac);
    QFETCH(bool, changeAnyway);
    QFETCH(int, end);
    QFETCH(QStringList, asked);
    QFETCH(int, changes);
    LoopbackModule module(loopbackAddress(1));
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.0.0.0"_s)};
    config::ScriptedIpChange script(recorder.change);
    QStringList questions;
    script.setAddressUsedAnswer([&](const QString &address) {
        questions << address;
        return changeAnyway;
    });
    script.setScanWait(ScanWaitMs);
    const QString newAddress = loopbackText(7, 1);
    QVERIFY(!script.prepare(*config::macFromText(mac), newAddress, QString()));
    std::optional<config::ScriptedChangeOutcome> outcome;
    QObject::connect(&script, &config::ScriptedIpChange::finished, &script,
                     [&outcome](const config::ScriptedChangeOutcome &ended) { outcome = ended; });
    script.start();
    QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 3 * ScanWaitMs));
    QCOMPARE(int(outcome->end), end);
    QCOMPARE(questions, asked);
    QCOMPARE(module.changeFrames.size(), changes);
    QCOMPARE(outcome->netBoard.Description, u"lo-test"_s);
    QCOMPARE(bool(outcome->found), end != int(config::ScriptedChangeOutcome::End::NotFound));
    QVERIFY(!outcome->moved);
}

// Root only: a network namespace of the test's own, with nothing but its loopback. The limited
// broadcast has no route there, so a scan says why it could not send and ends; an address no
// one answers is sent without a question.
void TestIpChange::inANetworkOfItsOwn()
{
    const test::PrivateNetwork network;
    if (!network.isReady())
        QSKIP(qPrintable(network.error()));

    Recorder broadcast(QHostAddress(QHostAddress::Broadcast));
    QVERIFY(broadcast.scanOnce());
    QCOMPARE(broadcast.events.size(), 3);
    QVERIFY2(broadcast.events[1].startsWith(u"failed "_s) && broadcast.events[1].contains(u"255.255.255.255"_s),
             qPrintable(broadcast.events[1]));
    QCOMPARE(broadcast.events[2], u"scanned"_s);

    LoopbackModule module(loopbackAddress(1));
    Recorder recorder(loopbackAddress(1));
    recorder.boards = {loopAdapter(u"255.255.255.0"_s)};
    QVERIFY(recorder.scanOnce());
    recorder.chooseFirst();
    recorder.events.clear();
    // No route to 10.0.0.0/8 here: the ping goes nowhere, and the module cannot answer there.
    QCOMPARE(toString(*recorder.change.change(u"10.1.2.3"_s)), toString(ChangeStart::Started));
    QVERIFY(recorder.changeEnded());
    QVERIFY(*recorder.result == ChangeResult::Sent);
    QCOMPARE(recorder.events, QStringList{u"changed"_s});
    QCOMPARE(module.changeFrames.size(), 1);
    QCOMPARE(module.changeFrames.front().left(59), u"00 2A 00 01 00 0E 00 0A 1B 00 00 01 0A 01 02 03 FF FF FF 00"_s);
}

QTEST_GUILESS_MAIN(TestIpChange)
#include "tst_ipchange.moc"
