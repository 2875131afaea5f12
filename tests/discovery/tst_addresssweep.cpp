// The sweep of address ranges over real loopback sockets, against modules simulated in-process
// on loopback addresses of the test's own. They answer on a port of the test's own too: a
// program elsewhere on this host listening on 0.0.0.0:7010 (tarnsim, say) would otherwise get
// the requests sent to addresses where no module of ours listens.
#include "discovery/addresssweep.h"
#include "discovery/modulelist.h"
#include "protocol/packet.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

using namespace tarn;
using namespace tarn::test;
using discovery::AddressRange;
using discovery::AddressSweep;
using discovery::SweepSettings;

namespace {

constexpr int FastRate = 5000;
constexpr int QuietMs = 300;

struct ModuleSetup {
    int host;
    int network;
    std::uint8_t macEnd;
    std::string name;
};

// The port every module of the test answers on: held on 0.0.0.0 for the test's whole run, so the
// requests to addresses without a module end here, unanswered, and nowhere else.
QUdpSocket &portHolder()
{
    static QUdpSocket holder;
    if (holder.state() != QAbstractSocket::BoundState)
        holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    return holder;
}

quint16 modulePort()
{
    return portHolder().localPort();
}

std::unique_ptr<sim::Simulator> startModules(const std::vector<ModuleSetup> &setups, const QStringList &faults = {})
{
    sim::SimOptions options = inProcessOptions(sim::Ports{modulePort(), 0, 0, 0, 0});
    [&] { QVERIFY(addFaults(options.faults, faults)); }();
    for (const ModuleSetup &setup : setups) {
        sim::ModuleConfig config = moduleAt(loopbackAddress(setup.host, setup.network), options.modules.size());
        config.mac = {0x00, 0x0A, 0x1B, 0x00, 0x00, setup.macEnd};
        config.name = setup.name;
        options.modules.push_back(config);
    }
    auto simulator = startSimulator(options);
    [&] { QVERIFY(simulator); }();
    return simulator;
}

AddressRange hosts(int first, int last, int network = 0)
{
    return {loopbackAddress(first, network).toIPv4Address(), loopbackAddress(last, network).toIPv4Address()};
}

QStringList rowsOf(const AddressSweep &sweep)
{
    discovery::ModuleList list;
    for (const discovery::TModule &module : sweep.modules())
        list.add(module, discovery::FoundBy::Sweep);
    QStringList rows;
    for (const discovery::ListedModule &row : list.rows()) {
        const discovery::TModule &m = row.module;
        rows << QString::fromStdString(m.IPAddress + ' ' + m.MACAddress + ' ' + m.DeviceType + ' ' + m.Version + ' '
                                       + m.Name + (row.macShared ? " shared" : ""));
    }
    return rows;
}

SweepSettings fastSweep(std::vector<AddressRange> ranges)
{
    SweepSettings settings;
    settings.rate = FastRate;
    settings.quietTimeMs = QuietMs;
    settings.ranges = std::move(ranges);
    return settings;
}

bool runSweep(AddressSweep &sweep, const SweepSettings &settings, qint64 *elapsedMs = nullptr)
{
    QSignalSpy finished(&sweep, &AddressSweep::finished);
    QElapsedTimer clock;
    clock.start();
    SweepSettings toModules = settings;
    toModules.port = modulePort();
    if (!sweep.start(toModules))
        return false;
    const qint64 bound = AddressSweep::plannedMs(sweep.addressCount(), settings.rate, settings.quietTimeMs);
    const bool ended = finished.wait(static_cast<int>(bound) + 10000) && finished.size() == 1;
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    return ended && !sweep.isRunning();
}

// A module that answers in two datagrams, the second after another module's whole answer has
// come: the two senders' bytes must not be cut as one stream.
class SplitModule : public QObject {
public:
    explicit SplitModule(const QHostAddress &address)
    {
        [&] {
            QVERIFY2(m_socket.bind(address, modulePort(), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint),
                     qPrintable(m_socket.errorString()));
        }();
        connect(&m_socket, &QUdpSocket::readyRead, this, &SplitModule::answer);
    }

private:
    void answer()
    {
        // Type 1.2, version 2.0, name "Split", MAC ...-99.
        const QByteArray data = QByteArray::fromHex("00 00010002 01 00020000 15 53706c6974 0000000000000000000000"
                                                    "11 000a1b000099");
        const protocol::Bytes frame =
            protocol::buildPacket(protocol::Command::VariableReply, 0,
                                  protocol::ByteView(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                                     static_cast<std::size_t>(data.size())));
        const QByteArray packet(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = m_socket.receiveDatagram();
            const QHostAddress to = request.senderAddress();
            const auto port = static_cast<quint16>(request.senderPort());
            m_socket.writeDatagram(packet.left(10), to, port);
            // The rest once the next module (asked a little later) has answered.
            QTimer::singleShot(200, this,
                               [this, packet, to, port] { m_socket.writeDatagram(packet.mid(10), to, port); });
        }
    }

    QUdpSocket m_socket;
};

} // namespace

class TestAddressSweep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(modulePort() != 0, qPrintable(portHolder().errorString())); }
    void findsTheModulesOfEveryRangeOnce();
    void leavesOutWhatWasNotAsked();
    void decodesAsTheScanDoes();
    void keepsEachSendersStreamApart();
    void neverFasterThanTheRate();
    void refusesARateOutOfBounds();
};

void TestAddressSweep::findsTheModulesOfEveryRangeOnce()
{
    const auto simulator = startModules({{10, 0, 0x01, "Pump"},
                                         {200, 0, 0x02, "Tank"},
                                         {254, 0, 0x03, "Edge"},
                                         {5, 1, 0x04, "Valve"},
                                         {7, 2, 0x05, "Outside"}});
    AddressSweep sweep;
    // Network 0 whole, again in part (each address is still asked once), and a part of network 1.
    QVERIFY(runSweep(sweep, fastSweep({hosts(1, 254), hosts(100, 254), hosts(1, 9, 1)})));
    QCOMPARE(sweep.addressCount(), std::uint64_t{263});
    QCOMPARE(sweep.sentCount(), std::uint64_t{263});
    QCOMPARE(sweep.unsentCount(), std::uint64_t{0});
    QVERIFY2(sweep.errors().isEmpty(), qPrintable(sweep.errors().join(QLatin1Char('\n'))));
    QCOMPARE(rowsOf(sweep),
             QStringList({loopbackText(10) + QStringLiteral(" 00-0A-1B-00-00-01 1.3 1.9 Pump"),
                          loopbackText(200) + QStringLiteral(" 00-0A-1B-00-00-02 1.3 1.9 Tank"),
                          loopbackText(254) + QStringLiteral(" 00-0A-1B-00-00-03 1.3 1.9 Edge"),
                          loopbackText(5, 1) + QStringLiteral(" 00-0A-1B-00-00-04 1.3 1.9 Valve")}));
    // The upgrader's raw values travel with the rows, for a flash after the sweep.
    QCOMPARE(sweep.modules().front().VersionValue, std::optional<std::int32_t>(0x00010009));

    // A sweep of nothing ends too, after its quiet time.
    AddressSweep empty;
    QVERIFY(runSweep(empty, fastSweep({})));
    QCOMPARE(empty.sentCount(), std::uint64_t{0});
    QVERIFY(empty.modules().empty());
}

void TestAddressSweep::leavesOutWhatWasNotAsked()
{
    // Asked at .40, where nothing listens (the request ends at the holder), an answer comes from
    // .41, as from a host that listens on every address of its own: no module of the range.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(loopbackAddress(41), 0));
    // What the earlier sweeps left there; Qt signals no more datagrams until they are read.
    while (portHolder().hasPendingDatagrams())
        portHolder().receiveDatagram();
    QObject::connect(&portHolder(), &QUdpSocket::readyRead, &stranger, [&] {
        while (portHolder().hasPendingDatagrams()) {
            const QNetworkDatagram request = portHolder().receiveDatagram();
            stranger.writeDatagram(request.data(), request.senderAddress(), static_cast<quint16>(request.senderPort()));
        }
    });
    AddressSweep sweep;
    QVERIFY(runSweep(sweep, fastSweep({hosts(40, 40)})));
    QObject::disconnect(&portHolder(), nullptr, &stranger, nullptr);
    QVERIFY(sweep.modules().empty());
    QCOMPARE(sweep.errors(),
             QStringList{loopbackText(41) + QStringLiteral(": answered without being asked (left out)")});
}

void TestAddressSweep::decodesAsTheScanDoes()
{
    // Every reply ends in an unknown variable: the row decoded before it stays, and the message is
    // the scan dialog's, with the module it came from. Two modules sharing a MAC address are two
    // rows.
    const auto first = startModules({{20, 0, 0x07, "Twin"}}, {QStringLiteral("unknown-variable")});
    const auto second = startModules({{21, 0, 0x07, "Twin"}});
    AddressSweep sweep;
    QVERIFY(runSweep(sweep, fastSweep({hosts(20, 21)})));
    QCOMPARE(rowsOf(sweep),
             QStringList({loopbackText(20) + QStringLiteral(" 00-0A-1B-00-00-07 1.3 1.9 Twin shared"),
                          loopbackText(21) + QStringLiteral(" 00-0A-1B-00-00-07 1.3 1.9 Twin shared")}));
    QCOMPARE(sweep.errors(), QStringList{loopbackText(20) + QStringLiteral(": IP Packet error: Unknown variable")});
}

void TestAddressSweep::keepsEachSendersStreamApart()
{
    SplitModule split(loopbackAddress(30));
    const auto simulator = startModules({{31, 0, 0x08, "Whole"}});
    AddressSweep sweep;
    SweepSettings settings;
    settings.rate = 100; // .31 is asked 10 ms after .30, which finishes its answer 200 ms later
    settings.quietTimeMs = 500;
    settings.ranges = {hosts(30, 31)};
    QVERIFY(runSweep(sweep, settings));
    QCOMPARE(rowsOf(sweep),
             QStringList({loopbackText(30) + QStringLiteral(" 00-0A-1B-00-00-99 1.2 2.0 Split"),
                          loopbackText(31) + QStringLiteral(" 00-0A-1B-00-00-08 1.3 1.9 Whole")}));
    QVERIFY(sweep.errors().isEmpty());
}

void TestAddressSweep::neverFasterThanTheRate()
{
    // 254 requests at 1000 a second cannot leave in less than 253 ms; and the run ends.
    AddressSweep sweep;
    SweepSettings settings;
    settings.rate = 1000;
    settings.quietTimeMs = 100;
    settings.ranges = {hosts(1, 254, 3)};
    qint64 elapsed = 0;
    QVERIFY(runSweep(sweep, settings, &elapsed));
    QCOMPARE(sweep.sentCount(), std::uint64_t{254});
    QVERIFY2(elapsed >= 253 + 100, qPrintable(QString::number(elapsed)));
    QCOMPARE(AddressSweep::plannedMs(254, 1000, 100), qint64{354});
}

void TestAddressSweep::refusesARateOutOfBounds()
{
    AddressSweep sweep;
    SweepSettings settings;
    settings.ranges = {hosts(1, 2)};
    settings.rate = 0;
    QVERIFY(!sweep.start(settings));
    settings.rate = discovery::LargestSweepRate + 1;
    QVERIFY(!sweep.start(settings));
    QVERIFY(!sweep.isRunning());
}

QTEST_GUILESS_MAIN(TestAddressSweep)
#include "tst_addresssweep.moc"
