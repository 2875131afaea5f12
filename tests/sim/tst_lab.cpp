// tarnsim, the program, in the lab: the test takes the PC's side of a namespace pair that it
// builds with scripts/netlab and removes at the end, so broadcasts and port 80 stay inside.
#include "peers.h"

#include "flasher/bootfile.h"
#include "protocol/requests.h"
#include "protocol/variables.h"
#include "support/bootfilebytes.h"
#include "support/hex.h"
#include "support/rootlab.h"
#include "webload/webbundle.h"

#include <QProcess>
#include <QTest>

#include <algorithm>
#include <set>

using namespace tarn;
using namespace tarn::test;
using protocol::Bytes;

namespace {

const QString Netlab = QStringLiteral(TARN_NETLAB_PATH);
const QString Tarnsim = QStringLiteral(TARN_SIM_PATH);
const QHostAddress Broadcast(QStringLiteral("255.255.255.255"));

// Gives 192.168.16.host as the host-order number this QHostAddress constructor takes: lan(101) is
// 0xC0A81065. The U suffixes matter, since 192 << 24 does not fit a signed int.
QHostAddress lan(int host)
{
    return QHostAddress((192U << 24) | (168U << 16) | (16U << 8) | static_cast<quint32>(host));
}

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

class TestLab : public QObject {
    Q_OBJECT

private:
    bool labCommand(const QStringList &arguments, QByteArray *output = nullptr)
    {
        return runProgram(Netlab, arguments, output, 20000) == 0;
    }

    // Sends a start request and then one block for every packet that comes back. QVERIFY returns
    // from this helper only: a failure here marks the test as failed, but the caller goes on.
    void uploadBundle(const QHostAddress &address, const Bytes &bundle)
    {
        TcpPeer tool;
        QVERIFY(tool.connectTo(address, protocol::WebLoadPort));
        tool.send(protocol::WebLoadStart());
        // Rounds up, so a bundle one byte longer than a block takes two blocks.
        const std::size_t blocks = (bundle.size() + protocol::WebBlockSize - 1) / protocol::WebBlockSize;
        for (std::size_t sent = 0; sent < blocks; ++sent) {
            // The count runs over the whole connection, as the packets are not cleared in between:
            // block 0 waits for the first packet, block 1 for the second. No block goes out before
            // the previous one is answered.
            QVERIFY(tool.waitForPackets(sent + 1));
            tool.send(protocol::WebLoadBlock(sent, bundle));
        }
        // Nothing waits for a reply to the last block; disconnectFromHost still writes out what is
        // pending before it closes.
        tool.socket().disconnectFromHost();
        QVERIFY(tool.waitForDisconnected());
    }

    // Has to stay above m_name and m_sim, whose initialisers call it: members are built in the
    // order of declaration.
    RootLab m_lab{Netlab, QStringLiteral("ts"), Tarnsim, WaitMs};
    const QString m_name = m_lab.name();
    QProcess &m_sim = m_lab.sim();

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void broadcastFindsThreeModulesEachFromItsAddress();
    void webFilesAreServedOnPort80();
    void activatedImageComesBackAfterTheReset();
    void ipChangeByMacMovesTheModule();
    void sigtermEndsItAndTakesTheAddressesAway();
};

void TestLab::initTestCase()
{
    TARN_SKIP_WITHOUT_LAB();
    QVERIFY2(m_lab.up(), "scripts/netlab up failed");
    // Only this thread moves to the PC side: every socket it makes from here on is the PC's.
    QVERIFY(m_lab.enterPc());
    QVERIFY2(m_lab.startSim({QStringLiteral("--reboot-seconds"), QStringLiteral("1"), QStringLiteral("--module"),
                             QStringLiteral("type=1.3"), QStringLiteral("--module"),
                             QStringLiteral("ip=192.168.16.101,type=8.0"), QStringLiteral("--module"),
                             QStringLiteral("ip=192.168.16.102,type=1.1,name=Th\u00EFrd")}),
             qPrintable(m_lab.simOutput()));
    QVERIFY2(m_lab.simOutput().contains(QStringLiteral("tarnsim ready: 3 modules")), qPrintable(m_lab.simOutput()));
}

void TestLab::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase fails, so tearDown also has to cope with a lab
    // that came up without its simulator.
    QVERIFY(m_lab.tearDown());
}

void TestLab::broadcastFindsThreeModulesEachFromItsAddress()
{
    UdpPeer pc;
    QVERIFY(pc.isBound());
    pc.send(protocol::DiscoveryRequest(), Broadcast, protocol::DiscoveryPort);
    QVERIFY(pc.waitForDatagrams(3));
    // Sets, so two replies from one address, or two modules with one MAC, leave fewer than three
    // entries and fail the comparisons below.
    std::set<QString> senders;
    std::set<Bytes> macs;
    // The name given on the command line ("Thïrd") is held as Latin-1 bytes, 0xEF for "ï".
    const Bytes latin1Name{'T', 'h', 0xEF, 'r', 'd', 0};
    for (const Datagram &reply : pc.datagrams()) {
        senders.insert(reply.sender.toString());
        if (reply.sender.toString() == QLatin1String("192.168.16.102"))
            QVERIFY(std::search(reply.bytes.begin(), reply.bytes.end(), latin1Name.begin(), latin1Name.end())
                    != reply.bytes.end());
        QCOMPARE(reply.bytes.size(), std::size_t{42});
        // The MAC is the six bytes before the last two, offsets 34 to 39 of the 42 whose count was
        // just checked.
        macs.insert(Bytes(reply.bytes.end() - 8, reply.bytes.end() - 2));
    }
    QCOMPARE(senders,
             (std::set<QString>{QStringLiteral("192.168.16.100"), QStringLiteral("192.168.16.101"),
                                QStringLiteral("192.168.16.102")}));
    QCOMPARE(macs.size(), std::size_t{3});
}

void TestLab::webFilesAreServedOnPort80()
{
    const Bytes page = bytesOf("<html>lab</html>");
    const Bytes data(100, 0xA5);
    const Bytes bundle = webload::BuildWebBundle({{"index.htm", page}, {"data.bin", data}}).value();
    uploadBundle(lan(101), bundle);

    for (const auto &[path, content] : {std::pair{"/index.htm", page}, std::pair{"/data.bin", data}}) {
        QByteArray body;
        // With -f curl exits non-zero on an HTTP error status, so the wait below tries again until
        // the file is there instead of comparing an error page.
        const QStringList curl{
            QStringLiteral("--http1.0"), QStringLiteral("-s"),
            QStringLiteral("-f"),        QStringLiteral("-m"),
            QStringLiteral("5"),         QStringLiteral("http://192.168.16.101") + QLatin1String(path)};
        // The module publishes when it sees the upload connection end.
        QVERIFY(QTest::qWaitFor([&] { return runProgram(QStringLiteral("curl"), curl, &body) == 0; }, WaitMs));
        QCOMPARE(body, asQByteArray(content));
    }
}

void TestLab::activatedImageComesBackAfterTheReset()
{
    const Bytes file = test::bootFileBytes(protocol::DeviceTypeBoard13, 0x00020001, 0x00010000, 1000 - 34); // 2.1
    uploadBundle(lan(100), flasher::BootRecord(flasher::ParseBootFile(file).value()));

    TcpPeer tool;
    // An activation can come before the module has taken in the upload, so each try connects and
    // asks anew. Without the clear, the packet of an earlier refusal would satisfy
    // waitForPackets(1).
    QVERIFY(QTest::qWaitFor(
        [&] {
            tool.clear();
            if (!tool.connectTo(lan(100), protocol::WebLoadPort))
                return false;
            tool.send(protocol::ActivateRequest(static_cast<std::uint32_t>(file.size())));
            return tool.waitForPackets(1) && tool.packets().front().data.front() == 'A'; // "Activated"
        },
        WaitMs));
    tool.socket().disconnectFromHost();

    TcpPeer main;
    QVERIFY(main.connectTo(lan(100), protocol::MainPort));
    main.send(protocol::ResetRequest());
    QVERIFY(main.waitForDisconnected());
    // Follows the disconnect at once, because the module is down for one second only.
    QVERIFY(main.refused(lan(100), protocol::MainPort));
    // Back after the reboot time (1 s) with the image's version.
    QVERIFY(QTest::qWaitFor([&] { return main.connectTo(lan(100), protocol::MainPort); }, 3 * WaitMs));
    main.clear();
    main.send(protocol::VersionReadRequest());
    QVERIFY(main.waitForPackets(1));
    QCOMPARE(hexText(main.packets().front().data), hexText("00 00 01 00 03 01 00 02 00 01"));
}

void TestLab::ipChangeByMacMovesTheModule()
{
    UdpPeer pc;
    const protocol::MacBytes third{0x00, 0x0A, 0x1B, 0x00, 0x00, 0x03};
    // Broadcast, with the MAC picking the module, so the request does not depend on its present
    // address. The reply already comes from the new one.
    pc.send(protocol::ChangeIpRequest(third, {192, 168, 16, 50}, {255, 255, 255, 0}), Broadcast,
            protocol::DiscoveryPort);
    QVERIFY(pc.waitForDatagrams(1));
    QCOMPARE(pc.datagrams().front().sender, lan(50));

    QCOMPARE(runProgram(QStringLiteral("ping"),
                        {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("2"),
                         QStringLiteral("192.168.16.50")}),
             0);
    TcpPeer tool;
    QVERIFY(tool.connectTo(lan(50), protocol::MainPort));
    // Compared with exactly 1, ping's exit code for no reply; its other errors give 2, and
    // runProgram gives -1 when it has no exit code.
    QCOMPARE(runProgram(QStringLiteral("ping"),
                        {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"),
                         QStringLiteral("192.168.16.102")}),
             1); // nobody there any more
}

void TestLab::sigtermEndsItAndTakesTheAddressesAway()
{
    m_sim.terminate();
    QVERIFY(QTest::qWaitFor([this] { return m_sim.state() == QProcess::NotRunning; }, WaitMs));
    // terminate() sends SIGTERM. A process killed by the signal would show CrashExit, so
    // NormalExit with code 0 means the program handled it and left by itself.
    QCOMPARE(m_sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim.exitCode(), 0);
    QByteArray addresses;
    // The command itself has to succeed, or the empty output of a failed one would pass the check
    // below.
    QVERIFY(labCommand({QStringLiteral("lan"), m_name, QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("-o"),
                        QStringLiteral("addr"), QStringLiteral("show"), QStringLiteral("dev"),
                        QStringLiteral("v%1-lan").arg(m_name)},
                       &addresses));
    QVERIFY2(!addresses.contains("192.168.16."), addresses.constData());
}

QTEST_GUILESS_MAIN(TestLab)
#include "tst_lab.moc"
