// tarnctl scan --range across a router, in a lab of its own: the PC's network, a router (the LAN
// side of scripts/netlab) and a far network behind it with tarnsim modules, which no broadcast
// reaches. The router also takes every address of 10.20.200.0/24 as its own, where the test
// counts the sweep's requests as they arrive, to see the pace from the far side. Skips unless
// root; the namespaces are removed at the end.
#include "ctlrunner.h"

#include "support/rootlab.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using tarn::test::CtlRun;
using tarn::test::jsonAt;
using tarn::test::runCtl;

namespace {

const QString Netlab = QStringLiteral(TARN_NETLAB_PATH);
const QString Tarnsim = QStringLiteral(TARN_SIM_PATH);
constexpr int StepMs = 20000;
constexpr quint16 DiscoveryPort = 7010;

// The kernel's arrival time and the destination of every datagram: the pace as the far side
// sees it, free of the test's own scheduling.
void stampArrivals(int descriptor)
{
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

struct Arrival {
    qint64 ns = 0;
    quint32 destination = 0;
};

// The sweep's requests arriving at the router's own addresses.
class ArrivalCounter {
public:
    explicit ArrivalCounter(int descriptor)
        : m_descriptor(descriptor)
        , m_notifier(descriptor, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { read(); });
    }
    ~ArrivalCounter() { ::close(m_descriptor); }

    const std::vector<Arrival> &arrivals() const { return m_arrivals; }

    // The most requests that arrived within any one second.
    int busiestSecond() const
    {
        int most = 0;
        for (std::size_t first = 0, last = 0; first < m_arrivals.size(); ++first) {
            while (last < m_arrivals.size() && m_arrivals[last].ns - m_arrivals[first].ns < 1000000000)
                ++last;
            most = std::max(most, static_cast<int>(last - first));
        }
        return most;
    }

private:
    void read()
    {
        for (;;) {
            char data[64];
            char control[256];
            iovec vector{data, sizeof data};
            msghdr message{};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            if (::recvmsg(m_descriptor, &message, MSG_DONTWAIT) < 0)
                return;
            Arrival arrival;
            for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp{};
                    std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                    arrival.ns = qint64{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
                } else if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(header), sizeof info);
                    arrival.destination = ntohl(info.ipi_addr.s_addr);
                }
            }
            m_arrivals.push_back(arrival);
        }
    }

    int m_descriptor;
    QSocketNotifier m_notifier;
    std::vector<Arrival> m_arrivals;
};

} // namespace

class TestSweepLab : public QObject {
    Q_OBJECT

private:
    CtlRun ctl(const QStringList &arguments)
    {
        return runCtl(arguments, {}, StepMs, {Netlab, QStringLiteral("pc"), m_lab.name()});
    }

    tarn::test::RootLab m_lab{Netlab, QStringLiteral("sw"), Tarnsim, StepMs};

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void broadcastStopsAtTheRouter();
    void sweepFindsTheModulesBehindIt();
    void rangeWithoutModulesEndsInItsTime();
    void paceHoldsAtTheFarSide();
    void requestsThatCannotLeaveFailTheScan();
};

void TestSweepLab::initTestCase()
{
    TARN_SKIP_WITHOUT_LAB();
    QVERIFY2(m_lab.up(), "scripts/netlab up failed");
    QVERIFY2(m_lab.addRouter(), "scripts/netlab router failed");
    QVERIFY(
        m_lab.runOnLan({QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("local"),
                        QStringLiteral("10.20.200.0/24"), QStringLiteral("dev"), QStringLiteral("lo")}));
    // A network the PC knows it cannot reach: sending there fails at once.
    QCOMPARE(m_lab.runOnPc({QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("add"),
                            QStringLiteral("unreachable"), QStringLiteral("10.99.0.0/16")},
                           StepMs),
             0);
    QVERIFY2(m_lab.startFarSim({QStringLiteral("--module"), QStringLiteral("ip=10.20.1.10,type=1.3,name=Pump"),
                                QStringLiteral("--module"), QStringLiteral("ip=10.20.1.200,type=8.0,name=Tank"),
                                QStringLiteral("--module"), QStringLiteral("ip=10.20.2.7,version=2.1")}),
             qPrintable(m_lab.simOutput()));
}

void TestSweepLab::cleanupTestCase()
{
    QVERIFY(m_lab.tearDown());
}

void TestSweepLab::broadcastStopsAtTheRouter()
{
    const CtlRun run =
        ctl({QStringLiteral("scan"), QStringLiteral("--json"), QStringLiteral("--timeout"), QStringLiteral("500")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules")), QStringLiteral("[0]"));
}

void TestSweepLab::sweepFindsTheModulesBehindIt()
{
    const CtlRun run =
        ctl({QStringLiteral("scan"), QStringLiteral("--range"), QStringLiteral("10.20.1.0/24"),
             QStringLiteral("--range"), QStringLiteral("10.20.2.1-10.20.2.9"), QStringLiteral("--rate"),
             QStringLiteral("2000"), QStringLiteral("--timeout"), QStringLiteral("500"), QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonDocument json = run.json();
    QCOMPARE(jsonAt(json, QStringLiteral("modules")), QStringLiteral("[3]"));
    QCOMPARE(jsonAt(json, QStringLiteral("errors")), QStringLiteral("[0]"));
    const char *const expected[] = {
        "10.20.1.10|00-0A-1B-00-00-01|1.3|1.9|Pump",
        "10.20.1.200|00-0A-1B-00-00-02|8.0|1.9|Tank",
        "10.20.2.7|00-0A-1B-00-00-03|1.3|2.1|Tarn sim 3",
    };
    for (int i = 0; i < 3; ++i) {
        const QString row = QStringLiteral("modules.%1.").arg(i);
        QStringList actual;
        for (const char *key : {"address", "mac", "type", "version", "name"})
            actual << jsonAt(json, row + QLatin1String(key));
        QCOMPARE(actual.join(QLatin1Char('|')), QLatin1String(expected[i]));
        QCOMPARE(jsonAt(json, row + QStringLiteral("found")), QStringLiteral("sweep"));
        QCOMPARE(jsonAt(json, row + QStringLiteral("interface")), QStringLiteral("null"));
        QCOMPARE(jsonAt(json, row + QStringLiteral("macShared")), QStringLiteral("false"));
    }

    // With the PC's interface as well: the broadcast finds nothing more, and each module stays one row.
    const CtlRun both = ctl({QStringLiteral("scan"), QStringLiteral("--interface"), m_lab.pcInterface(),
                             QStringLiteral("--range"), QStringLiteral("10.20.1.0/24"), QStringLiteral("--rate"),
                             QStringLiteral("2000"), QStringLiteral("--timeout"), QStringLiteral("500")});
    QVERIFY2(both.exitCode == 0, qPrintable(both.err));
    QVERIFY2(both.out.contains("10.20.1.10      00-0A-1B-00-00-01 1.3   1.9      sweep      Pump\n"),
             both.out.constData());
    QCOMPARE(both.out.count('\n'), 3);
}

void TestSweepLab::rangeWithoutModulesEndsInItsTime()
{
    // 254 requests at 1000 a second and 300 ms of listening: 554 ms planned; nothing answers.
    QElapsedTimer clock;
    clock.start();
    const CtlRun run = ctl({QStringLiteral("scan"), QStringLiteral("--range"), QStringLiteral("10.20.3.0/24"),
                            QStringLiteral("--rate"), QStringLiteral("1000"), QStringLiteral("--timeout"),
                            QStringLiteral("300"), QStringLiteral("--json")});
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules")), QStringLiteral("[0]"));
    QCOMPARE(jsonAt(run.json(), QStringLiteral("errors")), QStringLiteral("[0]"));
    QVERIFY2(elapsed >= 553, qPrintable(QString::number(elapsed)));
    // What tarnctl and the namespace take to start, generously.
    QVERIFY2(elapsed < 554 + 5000, qPrintable(QString::number(elapsed)));
}

void TestSweepLab::paceHoldsAtTheFarSide()
{
    const int descriptor = m_lab.udpSocketOnLan(DiscoveryPort, stampArrivals);
    QVERIFY2(descriptor >= 0, "no socket on the router");
    ArrivalCounter counter(descriptor);
    constexpr int Rate = 250;
    const CtlRun run =
        ctl({QStringLiteral("scan"), QStringLiteral("--range"), QStringLiteral("10.20.200.0/24"),
             QStringLiteral("--rate"), QString::number(Rate), QStringLiteral("--timeout"), QStringLiteral("200")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QTRY_COMPARE(counter.arrivals().size(), std::size_t{254});

    // Every address of the range but its network and broadcast addresses, once each.
    std::set<quint32> destinations;
    for (const Arrival &arrival : counter.arrivals())
        destinations.insert(arrival.destination);
    QCOMPARE(destinations.size(), std::size_t{254});
    QCOMPARE(*destinations.begin(), quint32{0x0A14C801});
    QCOMPARE(*destinations.rbegin(), quint32{0x0A14C8FE});

    // Never more than the rate in a second (a tick may carry two), and the 254 took their time.
    QVERIFY2(counter.busiestSecond() <= Rate + 2, qPrintable(QString::number(counter.busiestSecond())));
    const qint64 spanNs = counter.arrivals().back().ns - counter.arrivals().front().ns;
    QVERIFY2(spanNs >= qint64{253} * 1000000000 / Rate - 5000000, qPrintable(QString::number(spanNs)));
}

void TestSweepLab::requestsThatCannotLeaveFailTheScan()
{
    const CtlRun run = ctl({QStringLiteral("scan"), QStringLiteral("--range"), QStringLiteral("10.99.0.0/30"),
                            QStringLiteral("--range"), QStringLiteral("10.20.1.10"), QStringLiteral("--timeout"),
                            QStringLiteral("300"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 1);
    const QJsonDocument json = run.json();
    QCOMPARE(jsonAt(json, QStringLiteral("error.step")), QStringLiteral("sweep"));
    QCOMPARE(jsonAt(json, QStringLiteral("error.message")), QStringLiteral("the sweep could not ask 2 of 3 addresses"));
    QVERIFY2(jsonAt(json, QStringLiteral("errors.0.message"))
                 .startsWith(QStringLiteral("2 of 3 requests could not be sent (first 10.99.0.1: ")),
             qPrintable(jsonAt(json, QStringLiteral("errors.0.message"))));
    QCOMPARE(jsonAt(json, QStringLiteral("errors.0.step")), QStringLiteral("sweep"));
    // What could be asked still answered.
    QCOMPARE(jsonAt(json, QStringLiteral("modules.0.address")), QStringLiteral("10.20.1.10"));
}

QTEST_GUILESS_MAIN(TestSweepLab)
#include "tst_sweeplab.moc"
