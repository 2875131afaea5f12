// A simulator with a thousand modules in-process on loopback addresses: each answers at its own
// address and nowhere else, a datagram costs the same work whatever the fleet's size, and the
// memory a module takes does not depend on how many others there are.
#include "peers.h"

#include "protocol/requests.h"
#include "sim/epolldispatcher.h"
#include "sim/openfiles.h"
#include "sim/simmodule.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <dirent.h>
#include <malloc.h>
#include <memory>
#include <set>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace tarn;
using namespace tarn::test;

namespace {

// Ports of their own, clear of the other simulator tests' (which may run at the same time).
constexpr sim::Ports FleetPorts{37010, 38000, 38004, 38010, 38080};
constexpr int HostsPerNetwork = 250;
constexpr int LargeFleet = 4 * HostsPerNetwork; // every address the allocator gives this process
constexpr int SmallFleet = 100;

QHostAddress moduleAddress(int index)
{
    return loopbackAddress(1 + index % HostsPerNetwork, index / HostsPerNetwork);
}

sim::SimOptions fleetOptions(int count)
{
    sim::SimOptions options = inProcessOptions(FleetPorts);
    for (int i = 0; i < count; ++i)
        options.modules.push_back(moduleAt(moduleAddress(i), static_cast<std::size_t>(i)));
    options.rebootMs = 60000; // a module told to reset stays away for the whole test
    return options;
}

auto *eventLoop()
{
    return static_cast<sim::EpollEventDispatcher *>(QCoreApplication::eventDispatcher());
}

// Bytes the program has allocated and not freed; the sanitizers' allocator keeps its own count.
std::size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int openDescriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count - 1; // the directory's own
}

// Sets the soft limit on open files; the hard one stays.
void setOpenFileLimit(rlim_t soft)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

class TestSimFleet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyModuleAnswersAtItsOwnAddress();
    void unicastReachesOnlyItsModule_data();
    void unicastReachesOnlyItsModule();
    void datagramWorkDoesNotGrowWithTheFleet();
    void sharedSocketAnswersFromEachModulesAddress();
    void threadsShareTheFleet();
    void memoryPerModuleDoesNotGrowWithTheFleet();
    void connectionsWaitWhileDescriptorsRunOut();

private:
    std::unique_ptr<sim::Simulator> m_fleet;
};

void TestSimFleet::initTestCase()
{
    sim::SimOptions options = fleetOptions(LargeFleet);
    options.listenForBroadcast = true; // the 0.0.0.0 socket, where unicasts to no module's socket land
    const sim::OpenFileLimit limit =
        sim::raiseOpenFileLimit(sim::descriptorsFor(options) + LargeFleet * sim::ConnectionsPerModule);
    if (sim::connectionRoom(limit.limit, options) < 64)
        QSKIP("the open-file limit is too low for a thousand modules");
    QVERIFY(qobject_cast<sim::EpollEventDispatcher *>(QCoreApplication::eventDispatcher()));
    m_fleet = startSimulator(options);
    QVERIFY(m_fleet);
}

// In batches small enough for a socket's receive buffer, as every request and reply here
// passes through this one thread.
void TestSimFleet::everyModuleAnswersAtItsOwnAddress()
{
    constexpr int Batch = 50;
    UdpPeer pc(QHostAddress::LocalHost);
    for (int first = 0; first < LargeFleet; first += Batch) {
        std::vector<std::unique_ptr<TcpPeer>> tools;
        for (int i = first; i < first + Batch; ++i) {
            pc.send(protocol::DiscoveryRequest(), moduleAddress(i), FleetPorts.discovery);
            tools.push_back(std::make_unique<TcpPeer>());
            tools.back()->socket().connectToHost(moduleAddress(i), FleetPorts.main);
        }
        QVERIFY(pc.waitForDatagrams(static_cast<std::size_t>(first + Batch)));
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(tools.begin(), tools.end(), [](const auto &tool) {
                return tool->socket().state() == QAbstractSocket::ConnectedState;
            });
        }));
        for (const auto &tool : tools)
            tool->send(protocol::SettingsReadRequest());
        std::set<quint32> expected;
        std::set<quint32> senders;
        for (int i = first; i < first + Batch; ++i) {
            QVERIFY2(tools[static_cast<std::size_t>(i - first)]->waitForPackets(1),
                     qPrintable(moduleAddress(i).toString()));
            expected.insert(moduleAddress(i).toIPv4Address());
            senders.insert(pc.datagrams().at(static_cast<std::size_t>(i)).sender.toIPv4Address());
        }
        QCOMPARE(senders, expected);
    }
    QCOMPARE(pc.datagrams().size(), std::size_t{LargeFleet});
}

void TestSimFleet::unicastReachesOnlyItsModule_data()
{
    QTest::addColumn<QHostAddress>("destination");
    QTest::addColumn<int>("replies");
    QTest::newRow("a-module") << moduleAddress(LargeFleet / 2 + 7) << 1;
    QTest::newRow("a-local-address-of-no-module") << loopbackAddress(HostsPerNetwork + 2, 3) << 0;
    QTest::newRow("a-module-while-it-resets") << moduleAddress(LargeFleet - 1) << 0;
}

void TestSimFleet::unicastReachesOnlyItsModule()
{
    QFETCH(QHostAddress, destination);
    QFETCH(int, replies);
    sim::SimModule *module = m_fleet->moduleAt(destination);
    if (QByteArray(QTest::currentDataTag()) == "a-module-while-it-resets") {
        QSignalSpy reset(module, &sim::SimModule::resetStarted);
        TcpPeer tool;
        QVERIFY(tool.connectTo(destination, FleetPorts.main));
        tool.send(protocol::ResetRequest());
        QVERIFY(reset.wait(WaitMs)); // its own socket is closed: the datagram reaches the 0.0.0.0 one
    }

    UdpPeer pc(QHostAddress::LocalHost);
    pc.send(protocol::DiscoveryRequest(), destination, FleetPorts.discovery);
    // Two requests to another module after it, each answered in turn: by the second answer,
    // whatever the first request could cause has arrived.
    const QHostAddress witness = moduleAddress(3);
    for (int round = 1; round <= 2; ++round) {
        pc.send(protocol::DiscoveryRequest(), witness, FleetPorts.discovery);
        QVERIFY(pc.waitForDatagrams(static_cast<std::size_t>(replies + round)));
    }
    QCOMPARE(pc.datagrams().size(), static_cast<std::size_t>(replies + 2));
    std::size_t fromDestination = 0;
    for (const Datagram &datagram : pc.datagrams())
        fromDestination += datagram.sender == destination;
    QCOMPARE(fromDestination, static_cast<std::size_t>(replies));
}

// A datagram to one module wakes its socket and the peer's, whether ten modules listen or a
// thousand: no pass over the others' sockets or the module list.
void TestSimFleet::datagramWorkDoesNotGrowWithTheFleet()
{
    // The fewest of a few rounds: a connection of an earlier test may still be closing.
    const auto activationsFor = [](const QHostAddress &address) {
        UdpPeer pc(QHostAddress::LocalHost);
        quint64 fewest = 0;
        for (std::size_t round = 1; round <= 3; ++round) {
            const quint64 before = eventLoop()->activations();
            pc.send(protocol::DiscoveryRequest(), address, FleetPorts.discovery);
            if (!pc.waitForDatagrams(round))
                return quint64{0};
            const quint64 spent = eventLoop()->activations() - before;
            fewest = round == 1 ? spent : std::min(fewest, spent);
        }
        return fewest;
    };
    const quint64 inTheFleet = activationsFor(moduleAddress(1));
    const std::size_t watched = eventLoop()->watchedDescriptors();
    m_fleet.reset();
    QVERIFY(watched >= (sim::ServersPerModule + 1) * (LargeFleet - 1)); // one module is resetting

    const auto alone = startSimulator(fleetOptions(10));
    QVERIFY(alone);
    const quint64 inTen = activationsFor(moduleAddress(1));
    QVERIFY(inTen > 0);
    QCOMPARE(inTheFleet, inTen);
}

// One 0.0.0.0 socket for every module's discovery: a descriptor fewer per module, and each
// still answers from its own address, and only its own.
void TestSimFleet::sharedSocketAnswersFromEachModulesAddress()
{
    m_fleet.reset(); // its own 0.0.0.0 socket on the same port would take some of the datagrams
    sim::SimOptions options = fleetOptions(SmallFleet);
    options.sharedUdp = true;
    const int before = openDescriptors();
    const auto fleet = startSimulator(options);
    QVERIFY(fleet);
    QCOMPARE(static_cast<std::size_t>(openDescriptors() - before),
             SmallFleet * sim::descriptorsPerModule(options) + 1); // + the shared socket
    QCOMPARE(sim::descriptorsPerModule(options), sim::ServersPerModule);

    UdpPeer pc(QHostAddress::LocalHost);
    std::set<quint32> expected;
    for (int i = 0; i < SmallFleet; ++i) {
        pc.send(protocol::DiscoveryRequest(), moduleAddress(i), FleetPorts.discovery);
        expected.insert(moduleAddress(i).toIPv4Address());
    }
    pc.send(protocol::DiscoveryRequest(), loopbackAddress(HostsPerNetwork + 2, 3), FleetPorts.discovery);
    QVERIFY(pc.waitForDatagrams(SmallFleet));
    std::set<quint32> senders;
    for (const Datagram &datagram : pc.datagrams())
        senders.insert(datagram.sender.toIPv4Address());
    QCOMPARE(senders, expected);
    pc.clear();
    pc.send(protocol::DiscoveryRequest(), moduleAddress(0), FleetPorts.discovery); // the last word
    QVERIFY(pc.waitForDatagrams(1));
    QCOMPARE(pc.datagrams().size(), std::size_t{1});
}

// Modules in four event loops of their own: datagrams from the shared socket reach them in
// their threads, and each answers discovery and its main port as in one loop.
void TestSimFleet::threadsShareTheFleet()
{
    constexpr int Threads = 4;
    sim::SimOptions options = fleetOptions(SmallFleet);
    options.sharedUdp = true;
    options.threads = Threads;
    auto fleet = startSimulator(options);
    QVERIFY(fleet);
    std::set<QThread *> threads;
    for (const sim::SimModule *module : fleet->modules())
        threads.insert(module->thread());
    QCOMPARE(threads.size(), std::size_t{Threads});
    QVERIFY(!threads.count(QThread::currentThread()));

    UdpPeer pc(QHostAddress::LocalHost);
    std::vector<std::unique_ptr<TcpPeer>> tools;
    std::set<quint32> expected;
    for (int i = 0; i < SmallFleet; ++i) {
        pc.send(protocol::DiscoveryRequest(), moduleAddress(i), FleetPorts.discovery);
        expected.insert(moduleAddress(i).toIPv4Address());
        tools.push_back(std::make_unique<TcpPeer>());
        tools.back()->socket().connectToHost(moduleAddress(i), FleetPorts.main);
    }
    QVERIFY(pc.waitForDatagrams(SmallFleet));
    std::set<quint32> senders;
    for (const Datagram &datagram : pc.datagrams())
        senders.insert(datagram.sender.toIPv4Address());
    QCOMPARE(senders, expected);
    QVERIFY(QTest::qWaitFor([&] {
        return std::all_of(tools.begin(), tools.end(),
                           [](const auto &tool) { return tool->socket().state() == QAbstractSocket::ConnectedState; });
    }));
    for (const auto &tool : tools)
        tool->send(protocol::SettingsReadRequest());
    for (const auto &tool : tools)
        QVERIFY(tool->waitForPackets(1));
    fleet.reset(); // modules end in their threads while connections are still open
}

void TestSimFleet::memoryPerModuleDoesNotGrowWithTheFleet()
{
    m_fleet.reset();
    const auto bytesPerModule = [](int count) {
        const std::size_t before = heapInUse();
        const auto fleet = startSimulator(fleetOptions(count));
        return fleet ? static_cast<double>(heapInUse() - before) / count : 0.0;
    };
    const double small = bytesPerModule(SmallFleet);
    const double large = bytesPerModule(LargeFleet);
    QVERIFY(small > 0);
    QVERIFY2(large < 1.2 * small,
             qPrintable(QStringLiteral("%1 bytes a module with %2, %3 with %4")
                            .arg(small)
                            .arg(SmallFleet)
                            .arg(large)
                            .arg(LargeFleet)));
}

// Out of descriptors, a module cannot accept: the connection waits, the simulator says so,
// and the module takes it once descriptors are free again.
void TestSimFleet::connectionsWaitWhileDescriptorsRunOut()
{
    const auto fleet = startSimulator(fleetOptions(1));
    QVERIFY(fleet);
    QSignalSpy warnings(fleet.get(), &sim::Simulator::warning);
    TcpPeer tool;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    setOpenFileLimit(static_cast<rlim_t>(openDescriptors() + 1)); // the tool's socket, then none
    tool.socket().connectToHost(moduleAddress(0), FleetPorts.main);
    const bool connected = tool.socket().waitForConnected(WaitMs); // the system's queue accepts it
    // A loaded machine may also say the event loop fell behind: the notice looked for is the one
    // about the connection.
    const bool said =
        connected && QTest::qWaitFor([&warnings] {
            return std::any_of(warnings.begin(), warnings.end(), [](const QList<QVariant> &arguments) {
                return arguments.first().toString().contains(QLatin1String("connections wait to be accepted"));
            });
        });
    setOpenFileLimit(limit.rlim_cur);
    QVERIFY(connected);
    QVERIFY(said);

    tool.send(protocol::SettingsReadRequest());
    QVERIFY(tool.waitForPackets(1));
}

int main(int argc, char *argv[])
{
    QCoreApplication::setEventDispatcher(new sim::EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestSimFleet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_simfleet.moc"
