// The simulated module in-process, on loopback addresses of its own, talked to through real
// sockets as the tools talk to a module.
#include "peers.h"

#include "flasher/bootfile.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "protocol/requests.h"
#include "protocol/variables.h"
#include "sim/simmodule.h"
#include "support/bootfilebytes.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"
#include "webload/webbundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace tarn;
using namespace tarn::test;
using protocol::Bytes;

namespace {

// Ports of their own on loopback, clear of services that may listen on the usual ones
// (a development web server on 0.0.0.0:8000 would block 127.x.y.z:8000). The lab test runs
// the module on its real ports.
constexpr sim::Ports TestPorts{27010, 28000, 28004, 28010, 28080};
// Used by httpGet() and by the raw HTTP client in the upload test, so both follow TestPorts when
// the port there changes.
constexpr quint16 HttpPort = TestPorts.http;
// Handed to the simulator by start(). Tests wait RebootMs + WaitMs for a module that must come
// back, and three times RebootMs to show that one stays away.
constexpr int RebootMs = 300;

QHostAddress loopback(int host)
{
    return test::loopbackAddress(host);
}

protocol::Ipv4Bytes bytesOf(const QHostAddress &address)
{
    return test::ipv4Bytes(address);
}

// What decode() got out of a reply: the items read before the reader stopped, and why and at which
// ID it stopped. A test that wants proof that the whole reply was understood has to compare stop
// with End, because items alone may be just the readable front part.
struct Items {
    std::vector<protocol::Item> items;
    protocol::ItemReader::Stop stop;
    std::uint8_t stopId;
};

// The view has to match the kind of device, since boards and boxes share ID numbers such as 20, 21
// and 23. Discovery replies need their own catalogue, so the default suits main port replies only.
Items decode(const Bytes &data, protocol::DeviceView view,
             protocol::Catalogue catalogue = protocol::Catalogue::MainPortReply)
{
    protocol::ItemReader reader(data, catalogue);
    Items result;
    while (auto item = reader.next(view))
        result.items.push_back(*item);
    // Read after the loop: the reason and the ID describe where the last call of next() gave up.
    result.stop = reader.stop();
    result.stopId = reader.stopId();
    return result;
}

// Keeps the order and any repeats, so comparing the result checks the sequence of the answer and
// not just which IDs are in it.
Bytes ids(const Items &decoded)
{
    Bytes out;
    for (const auto &item : decoded.items)
        out.push_back(item.id);
    return out;
}

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Sends the bundle as the tools do: each block only in answer to a reply; closes after the
// last one. Returns the blocks sent.
std::size_t upload(TcpPeer &peer, const Bytes &bundle)
{
    // The loop below counts replies from zero, so packets left from earlier traffic on this peer
    // would let blocks go out too early.
    peer.clear();
    peer.send(protocol::WebLoadStart());
    // Rounds up, so a last partial block counts: 300 bytes in blocks of 64 give (300 + 63) / 64 =
    // 5.
    const std::size_t blocks = (bundle.size() + protocol::WebBlockSize - 1) / protocol::WebBlockSize;
    std::size_t sent = 0;
    // The reply to the start request releases block 0, the reply to block 0 releases block 1, and
    // so on: block n needs n + 1 replies. If a reply fails to come, the loop ends and the count
    // returned is smaller than the number of blocks.
    while (sent < blocks && peer.waitForPackets(sent + 1)) {
        peer.send(protocol::WebLoadBlock(sent, bundle));
        ++sent;
    }
    // The module takes the end of the connection as the end of the upload. The call only asks for
    // the close and does not wait for it, so callers have to wait for the disconnect or for the
    // published message themselves.
    peer.socket().disconnectFromHost();
    return sent;
}

// Fetches through curl as a separate program. The status is -1 when curl fails or prints no status
// line, which no expected status can match.
QByteArray httpGet(const QHostAddress &address, const QString &path, int *status)
{
    QByteArray body;
    QByteArray output;
    // The path is filled in last, so a percent sign in it is not mistaken for a placeholder.
    const QString url = QStringLiteral("http://%1:%2%3").arg(address.toString()).arg(HttpPort).arg(path);
    const int exit = runProgram(QStringLiteral("curl"),
                                {QStringLiteral("--http1.0"), QStringLiteral("-s"), QStringLiteral("-m"),
                                 QStringLiteral("5"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), url},
                                &output);
    // The -w option puts a newline and the status code after the body. Searching from the end
    // keeps newlines of the body intact: "a\nb\n200" splits at index 3 into "a\nb" and 200.
    const qsizetype split = output.lastIndexOf('\n');
    *status = exit == 0 && split >= 0 ? output.mid(split + 1).toInt() : -1;
    return output.left(split);
}

} // namespace

// Each test function starts modules of its own and shares nothing with the others but the address
// counter, so the tests do not depend on each other's order. A Lab has to outlive the peers' work
// with its modules, since the modules go down with it.
class TestSimModule : public QObject {
    Q_OBJECT

private:
    // Owns the simulator; the module pointers it hands out are borrowed and end with it. Indexes
    // follow the order of the types given to start(). address() asks the module each time, so
    // after a change of address it gives the new one; copy it first if the old one is still
    // needed.
    struct Lab {
        std::unique_ptr<sim::Simulator> simulator;
        QHostAddress address(std::size_t index) const { return simulator->modules().at(index)->address(); }
        sim::SimModule *module(std::size_t index) const { return simulator->modules().at(index); }
    };

    // Modules on fresh loopback addresses; `configure` may change each before it starts.
    Lab start(const std::vector<std::uint32_t> &types, const std::vector<QString> &faults = {})
    {
        sim::SimOptions options = test::inProcessOptions(TestPorts);
        options.rebootMs = RebootMs;
        // QVERIFY leaves the enclosing function with a plain return, which does not compile in a
        // function that returns a Lab. The lambda gives it a void function to leave; a failure is
        // recorded, and start() itself goes on.
        [&] { QVERIFY(test::addFaults(options.faults, QStringList(faults.begin(), faults.end()))); }();
        for (const std::uint32_t type : types) {
            // The counter is raised before use, so the first module gets host 1. The size of the
            // list so far serves as the module's index: 0 for the first, 1 for the second.
            sim::ModuleConfig config = test::moduleAt(loopback(++m_lastHost), options.modules.size());
            config.deviceType = type;
            options.modules.push_back(config);
        }
        Lab lab{test::startSimulator(options)};
        [&] { QVERIFY(lab.simulator); }();
        return lab;
    }

    // The last host number given out. It lives as long as the test object and only grows, so a
    // module never gets the address of an earlier one, whose sockets may still be closing. Tests
    // that need a spare address must take it from here too.
    int m_lastHost = 0;

private Q_SLOTS:
    void discoveryAnswersFromTheModulesOwnAddress();
    void readAnswersInTheOrderAsked_data();
    void readAnswersInTheOrderAsked();
    void settingsAreWrittenSavedAndRestored();
    void ioLinesFollowTheKindOfDevice_data();
    void ioLinesFollowTheKindOfDevice();
    void i2cScanAndTransfer();
    void webUploadPublishesEveryFile();
    void bootImageIsActivatedByAReset();
    void changeIpByMac();
    void writtenAddressIsTakenAtTheReset();
    void uartEchoesOrBridgesToATerminal();
    void packetFaults_data();
    void packetFaults();
    void uploadFaults_data();
    void uploadFaults();
    void silentPortAndNoReturn();
    void anyBytesLeaveTheModuleAnswering();
    void idleConnectionEndsAfterTheTcpTimeout();
};

// Both modules listen on the same port number and differ only by address, so the sender of each
// reply shows whether a module answers from its own address.
void TestSimModule::discoveryAnswersFromTheModulesOwnAddress()
{
    Lab lab = start({protocol::DeviceTypeBoard13, protocol::DeviceTypeBox});
    UdpPeer pc(QHostAddress::LocalHost);
    // Each module is asked directly, not by broadcast. The checks below match replies to modules
    // by arrival, so the order of sending matters.
    for (std::size_t i = 0; i < 2; ++i)
        pc.send(protocol::DiscoveryRequest(), lab.address(i), TestPorts.discovery);
    QVERIFY(pc.waitForDatagrams(2));

    for (std::size_t i = 0; i < 2; ++i) {
        const Datagram &reply = pc.datagrams().at(i);
        QCOMPARE(reply.bytes.size(), std::size_t{42}); // 6 + (5 + 5 + 17 + 7) + 2
        const auto *module = lab.module(i);
        QCOMPARE(reply.sender, module->address());
        // Cuts off the six header bytes and the two bytes after the data; 34 of the 42 bytes
        // remain.
        const Bytes data(reply.bytes.begin() + 6, reply.bytes.end() - 2);
        const Items items = decode(data, protocol::DeviceView::Board, protocol::Catalogue::Discovery);
        QCOMPARE(hexText(ids(items)), hexText("00 01 15 11"));
        QCOMPARE(std::get<std::uint32_t>(items.items[0].value), module->core().config().deviceType);
        // The four value bytes are 00 01 00 09, the major number 1 and the minor number 9 in two
        // bytes each.
        QCOMPARE(std::get<protocol::Version>(items.items[1].value).text(), std::string("1.9"));
        QCOMPARE(protocol::TextUpToNul(items.items[2].raw), module->core().config().name);
        QCOMPARE(std::get<protocol::MacBytes>(items.items[3].value), module->core().config().mac);
    }
}

void TestSimModule::readAnswersInTheOrderAsked_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expectedIds");
    const auto row = [](const char *name, quint32 type, const Bytes &request, const char *expected) {
        QTest::newRow(name) << type << asQByteArray(request) << asQByteArray(bytesFromHex(expected));
    };
    row("settings", protocol::DeviceTypeBoard13, protocol::SettingsReadRequest(), "01 11 12 13 14 15 16 00");
    row("board", protocol::DeviceTypeBoard12, protocol::BoardReadRequest(), "22 23 24 25 26 20 21 27 28 29 2A");
    row("box", protocol::DeviceTypeBox, protocol::BoxReadRequest(),
        "20 21 23 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 07 08");
    // The same four IDs as in a discovery reply but in another order, which shows that the module
    // follows the request and not a fixed order of its own.
    row("device-scan-order", protocol::DeviceTypeBoard10, protocol::DeviceScanRequest(), "00 11 01 15");
    // IDs the module does not know are left out; the action IDs are not values.
    row("unknown-and-actions-left-out", protocol::DeviceTypeBoard13,
        protocol::buildPacket(protocol::Command::ReadRequest, 0, bytesFromHex("09 01 03 FF 00")), "01 00");
}

void TestSimModule::readAnswersInTheOrderAsked()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expectedIds);
    // Every data row gets a new module on a new address, so no row sees what another one changed.
    Lab lab = start({type});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    tool.send(Bytes(request.begin(), request.end()));
    QVERIFY(tool.waitForPackets(1));

    const Packet &reply = tool.packets().front();
    QCOMPARE(reply.command, protocol::code(protocol::Command::VariableReply));
    // The device type picks the view because the same ID can stand for different values on a box
    // and on a board.
    const auto view = type == protocol::DeviceTypeBox ? protocol::DeviceView::Box : protocol::DeviceView::Board;
    const Items items = decode(reply.data, view);
    QCOMPARE(items.stop, protocol::ItemReader::Stop::End); // every value has the size the tools expect
    QCOMPARE(hexText(ids(items)), hexText(Bytes(expectedIds.begin(), expectedIds.end())));
}

void TestSimModule::settingsAreWrittenSavedAndRestored()
{
    Lab lab = start({protocol::DeviceTypeBoard13});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    // Clears first so that the front packet is the answer to this request. A missing answer gives
    // empty data instead of a failed check, because QVERIFY cannot leave a lambda that returns
    // Bytes; the comparisons then fail on it.
    const auto settingsNow = [&]() -> Bytes {
        tool.clear();
        tool.send(protocol::SettingsReadRequest());
        if (!tool.waitForPackets(1))
            return {};
        return tool.packets().front().data;
    };
    const Bytes factory = settingsNow();
    QVERIFY(!factory.empty());

    // Each write is answered with the value the module now holds.
    const std::pair<Bytes, const char *> writes[] = {
        {protocol::UartSettingsWrite(0x85), "16 85"},
        {protocol::TcpTimeoutWrite(30), "14 1E"},
        {protocol::IpAddressWrite({192, 168, 1, 50}), "12 C0 A8 01 32"},
        {protocol::SubnetMaskWrite({255, 255, 0, 0}), "13 FF FF 00 00"},
        {protocol::DeviceNameWrite("Pump"), "15 50 75 6D 70 20 20 20 20 20 20 20 20 20 20 20 20"},
        {protocol::UartSettingsWrite(0x07), "16 85"}, // no seventh baud rate: kept as it was
    };
    // The order of the writes matters: the last one is refused and must echo the 85 set by the
    // first. The name comes back padded with spaces to 16 characters, so "Pump" is followed by
    // twelve of them.
    for (const auto &[request, echo] : writes) {
        tool.clear();
        tool.send(request);
        QVERIFY(tool.waitForPackets(1));
        QCOMPARE(hexText(tool.packets().front().data), hexText(echo));
    }
    const Bytes written = settingsNow();
    // The reply begins with ID 01 and its 4 bytes, then ID 11 and its 6 bytes: 5 + 7 = 12. The
    // address item starts there and takes 5 bytes, up to offset 17.
    QCOMPARE(hexText(Bytes(written.begin() + 12, written.begin() + 17)), hexText("12 C0 A8 01 32"));

    // No replies are awaited here. The module handles requests on one connection in order, so the
    // read that follows already sees the restored values. This relies on save and restore sending
    // no reply, since settingsNow() takes the first packet as its answer.
    tool.send(protocol::SaveUserSettingsRequest());
    tool.send(protocol::RestoreFactorySettingsRequest());
    QCOMPARE(hexText(settingsNow()), hexText(factory));
    // The saved values must survive the factory restore above, which replaces the values in use
    // but not the saved copy.
    tool.send(protocol::RestoreUserSettingsRequest());
    QCOMPARE(hexText(settingsNow()), hexText(written));
    // The running address changes only with the next reset.
    QCOMPARE(lab.module(0)->address(), lab.address(0));
}

void TestSimModule::ioLinesFollowTheKindOfDevice_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("expected"); // the IoReadRequest reply after the write below
    // Written: lines 1-8 outputs with states A5, lines 9-16 outputs all set, 17-19 outputs set.
    QTest::newRow("full-board") << quint32{protocol::DeviceTypeBoard13}
                                << asQByteArray(bytesFromHex("20 00 21 A5 27 00 28 FF 29 00 2A 07"));
    // The reduced boards have lines 1 to 8 and 13 to 15 only.
    QTest::newRow("reduced-board") << quint32{protocol::DeviceTypeBoard11}
                                   << asQByteArray(bytesFromHex("20 00 21 A5 27 00 28 70 29 00 2A 00"));
}

void TestSimModule::ioLinesFollowTheKindOfDevice()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, expected);
    Lab lab = start({type});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    tool.send(protocol::IoWriteRequest({0x00, 0xA5, 0x00, 0xFF, 0x00, 0x07}));
    tool.send(protocol::IoReadRequest());
    // The write is answered too, so the reply to the read is the second packet.
    QVERIFY(tool.waitForPackets(2));
    QCOMPARE(hexText(tool.packets().at(1).data), hexText(Bytes(expected.begin(), expected.end())));
}

void TestSimModule::i2cScanAndTransfer()
{
    Lab lab = start({protocol::DeviceTypeBoard13});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    tool.send(protocol::I2CScanRequest());
    // EEPROM at 0x50: write A2 3F from address 10, then read them back from 10.
    tool.send(*protocol::I2CTransferRequest(1, 0x50, bytesFromHex("10 A2 3F"), 0));
    // Asks for one byte more than was written; the third comes back as FF, the content of a cell
    // not written yet.
    tool.send(*protocol::I2CTransferRequest(2, 0x50, bytesFromHex("10"), 3));
    tool.send(*protocol::I2CTransferRequest(3, 0x68, bytesFromHex("00"), 7)); // the clock's time
    tool.send(*protocol::I2CTransferRequest(4, 0x23, {}, 1));                 // nobody there
    QVERIFY(tool.waitForPackets(4)); // the write without read answers with no data: dropped

    const auto &packets = tool.packets();
    // Replies are checked by position. The first transfer yields no packet, so index 1 belongs to
    // the transfer with ID 2, as its packet ID confirms.
    QCOMPARE(packets[0].command, protocol::code(protocol::Command::I2CScanReply));
    QCOMPARE(hexText(packets[0].data), hexText("50 68"));
    QCOMPARE(packets[1].command, protocol::code(protocol::Command::I2CTransferReply));
    QCOMPARE(packets[1].packetId, std::uint16_t{2});
    QCOMPARE(hexText(packets[1].data), hexText("A2 3F FF"));
    QCOMPARE(packets[2].data.size(), std::size_t{7});
    QCOMPARE(packets[2].data[6], std::uint8_t{0x26}); // year 26, in BCD
    // For an address without a device the reply carries that address alone, here 23, in place of
    // data read.
    QVERIFY(protocol::isI2CTransferReply(packets[3].command));
    QCOMPARE(hexText(packets[3].data), hexText("23"));
}

void TestSimModule::webUploadPublishesEveryFile()
{
    Lab lab = start({protocol::DeviceTypeBoard13});
    Bytes page = bytesOf("<html><body>Tarn</body></html>");
    // With 300 bytes the content spans several blocks and does not end on a block boundary.
    Bytes image(300, 0);
    // Multiplying by 7 runs through all 256 byte values before it repeats, since 7 is odd. The
    // file therefore holds zero bytes and newlines, which must pass through the upload and the
    // HTTP reply unchanged.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    auto built = webload::BuildWebBundle({{"index.htm", page}, {"logo.gif", image}});
    const Bytes bundle = built.value();

    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.webLoad));
    QSignalSpy published(lab.module(0), &sim::SimModule::message);
    QCOMPARE(upload(tool, bundle), (bundle.size() + 63) / 64);
    for (const Packet &reply : tool.packets())
        QCOMPARE(reply.command, protocol::code(protocol::Command::WebLoadReply));
    // wait() needs a signal that comes after it is called. That works because upload() returns
    // before its close has gone through. The files can be fetched only once this message has come.
    QVERIFY(published.wait(WaitMs));

    int status = 0;
    QCOMPARE(httpGet(lab.address(0), QStringLiteral("/index.htm"), &status), asQByteArray(page));
    QCOMPARE(status, 200);
    QCOMPARE(httpGet(lab.address(0), QStringLiteral("/logo.gif"), &status), asQByteArray(image));
    QCOMPARE(status, 200);
    httpGet(lab.address(0), QStringLiteral("/missing.htm"), &status);
    QCOMPARE(status, 404);

    // A bare HTTP/1.0 client reads to the end of the connection: the module closes it.
    TcpPeer old;
    QVERIFY(old.connectTo(lab.address(0), HttpPort));
    old.send(bytesOf("GET /index.htm HTTP/1.0\r\n\r\n"));
    QVERIFY(old.waitForDisconnected());
    // The status line says HTTP/1.1 even to a 1.0 client, and the body must be the very last thing
    // sent.
    QVERIFY(old.received().startsWith("HTTP/1.1 200"));
    QVERIFY(old.received().endsWith(asQByteArray(page)));
}

void TestSimModule::bootImageIsActivatedByAReset()
{
    Lab lab = start({protocol::DeviceTypeBoard13});
    // The third word of the version, 0x0001000A, is what sets this image apart: it reads as 1.10,
    // while the module starts with 1.9.
    const Bytes file = test::bootFileBytes(protocol::DeviceTypeBoard13, 0x0001000A, 0x00010000, 150);
    auto parsed = flasher::ParseBootFile(file);
    const Bytes record = flasher::BootRecord(parsed.value());

    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.webLoad));
    QSignalSpy published(lab.module(0), &sim::SimModule::message);
    upload(tool, record);
    QVERIFY(published.wait(WaitMs));
    int status = 0;
    // The published file is the boot file behind the two bytes 55 AA that the record adds.
    QByteArray expected("\x55\xAA", 2);
    expected += asQByteArray(file);
    QCOMPARE(httpGet(lab.address(0), QStringLiteral("/hex.hex"), &status), expected);

    // A wrong size is refused; the right one activates.
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.webLoad));
    // The peer still holds the replies to the upload. Without this the wait for two packets would
    // end at once and the checks would read old replies.
    tool.clear();
    tool.send(protocol::ActivateRequest(static_cast<std::uint32_t>(file.size() + 1)));
    tool.send(protocol::ActivateRequest(static_cast<std::uint32_t>(file.size())));
    QVERIFY(tool.waitForPackets(2));
    const auto status0 = tool.packets()[0].data;
    // The last four bytes of the data are not part of the text and are left out of the comparison.
    QCOMPARE(std::string(status0.begin(), status0.end() - 4), std::string("Size mismatch"));
    const auto status1 = tool.packets()[1].data;
    QCOMPARE(std::string(status1.begin(), status1.end() - 4), std::string("Activated"));
    tool.socket().disconnectFromHost();

    TcpPeer main;
    QVERIFY(main.connectTo(lab.address(0), TestPorts.main));
    main.send(protocol::ResetRequest());
    QVERIFY(main.waitForDisconnected());
    QVERIFY(main.refused(lab.address(0), TestPorts.main)); // silent while it restarts

    // The spy is made while the module is still down, so the checks above have to finish within
    // RebootMs; a signal sent earlier would be missed and the wait would run out.
    QSignalSpy back(lab.module(0), &sim::SimModule::cameBack);
    QVERIFY(back.wait(RebootMs + WaitMs));
    QVERIFY(main.connectTo(lab.address(0), TestPorts.main));
    main.clear();
    main.send(protocol::VersionReadRequest());
    QVERIFY(main.waitForPackets(1));
    // ID 00 with the device type 00 01 00 03, then ID 01 with 00 01 00 0A. Activating alone does
    // not change the version reported; the reset does.
    QCOMPARE(hexText(main.packets().front().data), hexText("00 00 01 00 03 01 00 01 00 0A"));
}

// Two requests that must have no effect come first, then one that must work. The discovery request
// after the first two serves as a probe: its reply shows from which address the module speaks once
// it has handled them.
void TestSimModule::changeIpByMac()
{
    Lab lab = start({protocol::DeviceTypeBoard13, protocol::DeviceTypeBox});
    const QHostAddress newAddress = loopback(++m_lastHost);
    const protocol::MacBytes mac = lab.module(1)->core().config().mac;
    UdpPeer pc(QHostAddress::LocalHost);

    // A MAC of another module changes nothing; an open TCP connection holds the change back.
    pc.send(protocol::ChangeIpRequest({0, 1, 2, 3, 4, 5}, bytesOf(newAddress), {255, 0, 0, 0}), lab.address(1),
            TestPorts.discovery);
    TcpPeer busy;
    QVERIFY(busy.connectTo(lab.address(1), TestPorts.main));
    pc.send(protocol::ChangeIpRequest(mac, bytesOf(newAddress), {255, 0, 0, 0}), lab.address(1), TestPorts.discovery);
    pc.send(protocol::DiscoveryRequest(), lab.address(1), TestPorts.discovery);
    QVERIFY(pc.waitForDatagrams(1));
    // Had either request been obeyed, the first datagram would have come from the new address.
    QCOMPARE(pc.datagrams().front().sender, lab.address(1));
    busy.socket().disconnectFromHost();
    QVERIFY(busy.waitForDisconnected());
    // The close seen on the tool's side does not mean that the module has dropped the connection
    // yet. Until its count is zero it would still hold the change back.
    QTRY_COMPARE_WITH_TIMEOUT(lab.module(1)->connectionCount(), 0, WaitMs);

    pc.clear();
    // Copied now, because lab.address(1) gives the new address as soon as the change is made.
    const QHostAddress oldAddress = lab.address(1);
    pc.send(protocol::ChangeIpRequest(mac, bytesOf(newAddress), {255, 0, 0, 0}), oldAddress, TestPorts.discovery);
    QVERIFY(pc.waitForDatagrams(1));
    QCOMPARE(pc.datagrams().front().sender, newAddress); // it answers from where it now is
    TcpPeer tool;
    QVERIFY(tool.connectTo(newAddress, TestPorts.main));
    QVERIFY(tool.refused(oldAddress, TestPorts.main));
    QCOMPARE(lab.module(0)->address(), lab.address(0));
}

// The address is written but not saved as a user setting, and the reset still takes it over.
void TestSimModule::writtenAddressIsTakenAtTheReset()
{
    Lab lab = start({protocol::DeviceTypeBox});
    const QHostAddress oldAddress = lab.address(0);
    const QHostAddress newAddress = loopback(++m_lastHost);
    TcpPeer tool;
    QVERIFY(tool.connectTo(oldAddress, TestPorts.main));
    tool.send(protocol::IpAddressWrite(bytesOf(newAddress)));
    // Waiting for the echo makes sure the module holds the new address before the reset is sent.
    QVERIFY(tool.waitForPackets(1));
    QSignalSpy back(lab.module(0), &sim::SimModule::cameBack);
    tool.send(protocol::ResetRequest());
    QVERIFY(back.wait(RebootMs + WaitMs));

    QVERIFY(tool.connectTo(newAddress, TestPorts.main));
    QVERIFY(tool.refused(oldAddress, TestPorts.main));
}

void TestSimModule::uartEchoesOrBridgesToATerminal()
{
    Lab lab = start({protocol::DeviceTypeBoard13});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.uart));
    // Contains a zero byte and a line end: the port carries raw bytes without packets, so
    // waitForBytes() is used instead of waitForPackets().
    tool.send(bytesFromHex("6B 6F 72 76 61 6E 00 0D 0A"));
    QVERIFY(tool.waitForBytes(9));
    QCOMPARE(tool.received(), asQByteArray(bytesFromHex("6B 6F 72 76 61 6E 00 0D 0A")));

    // A second simulator beside the first, set up by hand because start() has no way to ask for a
    // terminal. Its host number comes from the shared counter, so the two do not collide.
    sim::SimOptions options = test::inProcessOptions(TestPorts);
    options.uartPty = true;
    options.modules.push_back(test::moduleAt(loopback(++m_lastHost)));
    if (::access("/dev/ptmx", R_OK | W_OK) != 0)
        QSKIP("no pseudo-terminals on this machine (/dev/ptmx)");
    const auto withTerminal = test::startSimulator(options);
    QVERIFY(withTerminal);
    const QString path = withTerminal->modules().front()->uartPtyPath();
    QVERIFY(path.startsWith(QLatin1String("/dev/pts/")));
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    // O_NONBLOCK makes read() return at once when nothing is there; a blocking read would stop the
    // event loop that the module in this process needs to deliver the bytes.
    const int terminal = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(terminal >= 0);

    TcpPeer bridged;
    QVERIFY(bridged.connectTo(withTerminal->modules().front()->address(), TestPorts.uart));
    bridged.send(bytesFromHex("41 42 00 FF"));
    QByteArray fromTcp;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The bytes may come in pieces, so they are collected over several calls. A result of
            // -1 or 0 means nothing yet and is tried again until the time runs out. No newline is
            // sent, so a terminal that reads by lines would deliver nothing.
            char buffer[16];
            const ssize_t count = ::read(terminal, buffer, sizeof buffer);
            if (count > 0)
                fromTcp.append(buffer, count);
            return fromTcp.size() >= 4;
        },
        WaitMs));
    QCOMPARE(fromTcp, asQByteArray(bytesFromHex("41 42 00 FF")));
    QCOMPARE(::write(terminal, "\x01\x0Dz", 3), ssize_t{3});
    QVERIFY(bridged.waitForBytes(3));
    QCOMPARE(bridged.received(), QByteArray("\x01\x0Dz"));
    ::close(terminal);
}

void TestSimModule::packetFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("udpDatagrams");    // per reply to the discovery request
    QTest::addColumn<QByteArray>("mainData"); // data of the first valid packet for VersionReadRequest
    QTest::addColumn<bool>("splitReads");
    // The answer without a fault: ID 00 with the device type 00 01 00 03 and ID 01 with version
    // 1.9. The other rows are variations of it.
    const QByteArray plain = asQByteArray(bytesFromHex("00 00 01 00 03 01 00 01 00 09"));
    QTest::newRow("none") << QString() << 1 << plain << false;
    // The tools must drop the first copy and decode the second exactly once.
    QTest::newRow("bad-checksum") << QStringLiteral("bad-checksum") << 2 << plain << false;
    // The discovery reply has 42 bytes and each goes out as a datagram of its own, hence 42.
    QTest::newRow("byte-by-byte") << QStringLiteral("byte-by-byte") << 42 << plain << true;
    // The module adds an item with ID 09 after the good ones, so tools must keep what they read
    // before it.
    QTest::newRow("unknown-variable") << QStringLiteral("unknown-variable") << 1
                                      << asQByteArray(bytesFromHex("00 00 01 00 03 01 00 01 00 09 09 00 00 00 00"))
                                      << false;
    // The same two items with the version first; a tool that reads by position instead of by ID
    // would swap them.
    QTest::newRow("version-swapped") << QStringLiteral("version-swapped") << 1
                                     << asQByteArray(bytesFromHex("01 00 01 00 09 00 00 01 00 03")) << false;
}

void TestSimModule::packetFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, udpDatagrams);
    QFETCH(QByteArray, mainData);
    QFETCH(bool, splitReads);
    Lab lab =
        start({protocol::DeviceTypeBoard13}, fault.isEmpty() ? std::vector<QString>{} : std::vector<QString>{fault});

    UdpPeer pc(QHostAddress::LocalHost);
    pc.send(protocol::DiscoveryRequest(), lab.address(0), TestPorts.discovery);
    QVERIFY(pc.waitForDatagrams(static_cast<std::size_t>(udpDatagrams)));

    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    tool.send(protocol::VersionReadRequest());
    QVERIFY(tool.waitForPackets(1));
    QCOMPARE(hexText(tool.packets().front().data), hexText(Bytes(mainData.begin(), mainData.end())));
    if (splitReads)
        QVERIFY(tool.reads() > 1);
    // Whatever came before the good packet, the tool holds exactly one.
    const qsizetype packetSize = static_cast<qsizetype>(protocol::FrameOverhead) + mainData.size();
    // The spoiled copy is as long as the good one. With 10 bytes of data and 8 of framing a packet
    // has 18 bytes, so 36 arrive with bad-checksum and 18 without a fault.
    QCOMPARE(tool.received().size(), fault == QLatin1String("bad-checksum") ? 2 * packetSize : packetSize);
    QCOMPARE(tool.packets().size(), std::size_t{1});
}

void TestSimModule::uploadFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");    // of GET /hex.hex after the upload
    // Looked at only when the status is 200; the rows with 404 have no body to compare.
    QTest::addColumn<int>("differing"); // bytes that differ from the record's content
    QTest::newRow("none") << QString() << 200 << 0;
    QTest::newRow("corrupt-hex") << QStringLiteral("corrupt-hex") << 200 << 1;
    QTest::newRow("hex-404") << QStringLiteral("hex-404") << 404 << 0;
    // An upload cut short publishes nothing.
    QTest::newRow("close-upload") << QStringLiteral("close-upload=2") << 404 << 0;
}

void TestSimModule::uploadFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(int, differing);
    Lab lab =
        start({protocol::DeviceTypeBoard13}, fault.isEmpty() ? std::vector<QString>{} : std::vector<QString>{fault});
    const Bytes file = test::bootFileBytes(protocol::DeviceTypeBoard13, 0x0001000A, 0x00010000, 150);
    const Bytes record = flasher::BootRecord(flasher::ParseBootFile(file).value());

    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.webLoad));
    const std::size_t sent = upload(tool, record);
    QVERIFY(tool.waitForDisconnected());
    // After two blocks the third would need another reply. The closed connection ends that wait,
    // so upload() returns 2.
    if (fault.startsWith(QLatin1String("close-upload")))
        QCOMPARE(sent, std::size_t{2}); // the module closed after two blocks of four

    int got = 0;
    QByteArray body;
    // The module publishes when it sees the connection end, which may come after our close.
    QVERIFY(QTest::qWaitFor(
        [&] {
            body = httpGet(lab.address(0), QStringLiteral("/hex.hex"), &got);
            return got == status;
        },
        WaitMs));
    if (status != 200)
        return;
    QByteArray expected("\x55\xAA", 2);
    expected += asQByteArray(file);
    // Equal sizes are checked first, because the loop below uses the same index for both arrays.
    QCOMPARE(body.size(), expected.size());
    int differences = 0;
    for (qsizetype i = 0; i < body.size(); ++i)
        differences += body[i] != expected[i] ? 1 : 0;
    QCOMPARE(differences, differing);
}

void TestSimModule::silentPortAndNoReturn()
{
    // The fault names the port as text, so 28010 has to stay equal to TestPorts.main.
    Lab lab = start({protocol::DeviceTypeBoard13}, {QStringLiteral("silent=28010"), QStringLiteral("no-return")});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main)); // it accepts...
    tool.send(protocol::VersionReadRequest());
    UdpPeer pc(QHostAddress::LocalHost);
    pc.send(protocol::DiscoveryRequest(), lab.address(0), TestPorts.discovery);
    QVERIFY(pc.waitForDatagrams(1)); // ...the other ports still answer...
    QTest::qWait(200);
    QCOMPARE(tool.received().size(), qsizetype{0}); // ...but it never answers there

    // A reset through the discovery port, since the main port does not answer; then nothing
    // comes back.
    QSignalSpy resets(lab.module(0), &sim::SimModule::resetStarted);
    // ID 02 in a read request is an action, not a value: it resets the module. The spy above has
    // to exist before this is sent.
    pc.send(protocol::buildPacket(protocol::Command::ReadRequest, 0, bytesFromHex("02")), lab.address(0),
            TestPorts.discovery);
    QVERIFY(resets.wait(WaitMs));
    QVERIFY(tool.waitForDisconnected());
    // 900 ms, three times the usual restart, so a module that was merely slow would be back by
    // now.
    QTest::qWait(3 * RebootMs);
    QVERIFY(!lab.module(0)->isUp());
    QVERIFY(tool.refused(lab.address(0), TestPorts.main));
}

// The same junk goes to three TCP ports and to the discovery port. Afterwards the module must
// still answer correctly on a new connection.
void TestSimModule::anyBytesLeaveTheModuleAnswering()
{
    Lab lab = start({protocol::DeviceTypeBox});
    // A header announcing more than any buffer, a half packet, stray bytes and wrong checksums.
    const Bytes junk = bytesFromHex("FF FF FF FF FF FF 00 22 00 00 00 09 20 00 00 21 00 00 00 00 13 37 00 07 00 01 00"
                                    " 02 50 05 00 00 00 3A 00 00 00 01 05 12 34 00 32 00 01 00 01 FF FF");
    UdpPeer pc(QHostAddress::LocalHost);
    for (const quint16 port : {TestPorts.main, TestPorts.webLoad, TestPorts.uart}) {
        // A new peer for each port, closed and waited for before the next one, so that the module
        // also goes through a close with half a packet in its buffer.
        TcpPeer junkPeer;
        QVERIFY(junkPeer.connectTo(lab.address(0), port));
        junkPeer.send(junk);
        junkPeer.socket().disconnectFromHost();
        QVERIFY(junkPeer.waitForDisconnected());
    }
    pc.send(junk, lab.address(0), TestPorts.discovery);

    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    tool.send(protocol::BoxRefreshRequest());
    QVERIFY(tool.waitForPackets(1));
    QCOMPARE(decode(tool.packets().front().data, protocol::DeviceView::Box).stop, protocol::ItemReader::Stop::End);
    pc.send(protocol::DiscoveryRequest(), lab.address(0), TestPorts.discovery);
    QVERIFY(pc.waitForDatagrams(1));
    // The peer was not cleared after the junk, so an answer to the junk would stand first here and
    // have another size.
    QCOMPARE(pc.datagrams().front().bytes.size(), std::size_t{42});
}

void TestSimModule::idleConnectionEndsAfterTheTcpTimeout()
{
    Lab lab = start({protocol::DeviceTypeBoard13});
    TcpPeer tool;
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    // The new time applies to the connection that carried the request, not just to later ones.
    tool.send(protocol::TcpTimeoutWrite(1)); // seconds
    QVERIFY(tool.waitForPackets(1));
    QVERIFY(tool.waitForDisconnected(WaitMs));

    tool.clear();
    QVERIFY(tool.connectTo(lab.address(0), TestPorts.main));
    // This connection starts under the one second set before, so the write has to reach the module
    // within that time.
    tool.send(protocol::TcpTimeoutWrite(0)); // no time-out: the connection stays
    QVERIFY(tool.waitForPackets(1));
    // Longer than the one second that was in force, so a connection still under the old time-out
    // would have ended by now.
    QTest::qWait(1500);
    QCOMPARE(tool.socket().state(), QAbstractSocket::ConnectedState);
}

// Runs the tests under a QCoreApplication, which gives sockets and signal spies their event loop
// without needing a display. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSimModule)
#include "tst_simmodule.moc"
