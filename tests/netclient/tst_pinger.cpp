// Pinger with real ICMP: on the host's loopback in whatever way this user may ping, and each way
// on its own inside a network namespace of the test's own (root), where an address can stay
// silent or have no route without anything leaving the host.
#include "privatenetwork.h"

#include "netclient/pinger.h"

#include <QSignalSpy>
#include <QTest>

using namespace tarn;
using netclient::Pinger;

Q_DECLARE_METATYPE(tarn::netclient::Pinger::Method)

namespace {

constexpr int WaitMs = 10000;

// Routed into lo but assigned to nobody: an echo to it goes out and nothing ever answers.
const QString Silent = QStringLiteral("10.73.0.1");
// No route at all: the echo cannot even be sent.
const QString Unroutable = QStringLiteral("10.74.0.1");

// Waits for the one finished() of a ping and gives its answer.
std::optional<bool> outcome(QSignalSpy &spy)
{
    if (spy.isEmpty() && !spy.wait(WaitMs))
        return std::nullopt;
    if (spy.size() != 1)
        return std::nullopt;
    return spy.front().front().toBool();
}

// Routes the silent address into lo and, when asked, allows ICMP datagram sockets.
bool prepare(test::PrivateNetwork &network, bool pingSockets)
{
    return network.ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.73.0.0/16"),
                       QStringLiteral("dev"), QStringLiteral("lo")})
        && (!pingSockets || network.allowPingSockets());
}

} // namespace

class TestPinger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loopbackAnswersOnThisHost();
    void eachWay_data();
    void eachWay();
    void repliesToOthersDoNotCount_data();
    void repliesToOthersDoNotCount();
    void invalidAddressIsNeverAnswered_data();
    void invalidAddressIsNeverAnswered();
};

void TestPinger::loopbackAnswersOnThisHost()
{
    Pinger pinger;
    QSignalSpy spy(&pinger, &Pinger::finished);
    for (int round = 0; round < 2; ++round) {
        spy.clear();
        QVERIFY(pinger.ping(QStringLiteral("127.0.0.1")));
        QVERIFY(pinger.isRunning());
        QVERIFY(!pinger.ping(QStringLiteral("127.0.0.1")));
        QVERIFY(spy.isEmpty());
        QCOMPARE(outcome(spy), std::optional<bool>(true));
        QVERIFY(!pinger.isRunning());
    }
}

void TestPinger::eachWay_data()
{
    QTest::addColumn<Pinger::Method>("method");
    QTest::addColumn<bool>("pingSockets");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("answered");
    const struct {
        const char *name;
        Pinger::Method method;
    } ways[] = {{"datagram", Pinger::Method::DatagramSocket},
                {"raw", Pinger::Method::RawSocket},
                {"system-ping", Pinger::Method::SystemPing}};
    for (const auto &way : ways) {
        QTest::addRow("%s-answered", way.name) << way.method << true << QStringLiteral("127.0.0.1") << true;
        QTest::addRow("%s-silent", way.name) << way.method << true << Silent << false;
        QTest::addRow("%s-no-route", way.name) << way.method << true << Unroutable << false;
    }
    QTest::newRow("datagram-not-allowed")
        << Pinger::Method::DatagramSocket << false << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("automatic-falls-back-when-datagram-not-allowed")
        << Pinger::Method::Automatic << false << QStringLiteral("127.0.0.1") << true;
}

void TestPinger::eachWay()
{
    QFETCH(Pinger::Method, method);
    QFETCH(bool, pingSockets);
    QFETCH(QString, address);
    QFETCH(bool, answered);
    test::PrivateNetwork network;
    if (!network.isReady())
        QSKIP(qPrintable(network.error()));
    QVERIFY(prepare(network, pingSockets));

    Pinger pinger;
    pinger.setMethod(method);
    QSignalSpy spy(&pinger, &Pinger::finished);
    QVERIFY(pinger.ping(address));
    QVERIFY(spy.isEmpty());
    QCOMPARE(outcome(spy), std::optional<bool>(answered));
}

void TestPinger::repliesToOthersDoNotCount_data()
{
    QTest::addColumn<Pinger::Method>("method");
    QTest::newRow("datagram") << Pinger::Method::DatagramSocket;
    QTest::newRow("raw") << Pinger::Method::RawSocket; // sees every ICMP message of the namespace
}

void TestPinger::repliesToOthersDoNotCount()
{
    QFETCH(Pinger::Method, method);
    test::PrivateNetwork network;
    if (!network.isReady())
        QSKIP(qPrintable(network.error()));
    QVERIFY(prepare(network, true));

    Pinger toSilent;
    Pinger toLoopback;
    Pinger toLoopbackAgain;
    QSignalSpy silentSpy(&toSilent, &Pinger::finished);
    QSignalSpy loopbackSpy(&toLoopback, &Pinger::finished);
    QSignalSpy againSpy(&toLoopbackAgain, &Pinger::finished);
    for (Pinger *pinger : {&toSilent, &toLoopback, &toLoopbackAgain})
        pinger->setMethod(method);
    QVERIFY(toSilent.ping(Silent));
    QVERIFY(toLoopback.ping(QStringLiteral("127.0.0.1")));
    QVERIFY(toLoopbackAgain.ping(QStringLiteral("127.0.0.1")));
    QCOMPARE(outcome(loopbackSpy), std::optional<bool>(true));
    QCOMPARE(outcome(againSpy), std::optional<bool>(true));
    QCOMPARE(outcome(silentSpy), std::optional<bool>(false));
}

void TestPinger::invalidAddressIsNeverAnswered_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("two-dots") << QStringLiteral("127.0.1");
    QTest::newRow("part-above-255") << QStringLiteral("127.0.0.256");
    QTest::newRow("host-name") << QStringLiteral("localhost");
    QTest::newRow("option-for-the-program") << QStringLiteral("-f");
    QTest::newRow("shell-command-after-it") << QStringLiteral("127.0.0.1;true");
}

void TestPinger::invalidAddressIsNeverAnswered()
{
    QFETCH(QString, address);
    // The system's ping is the way that could be misled by a text: it must never see one.
    Pinger pinger;
    pinger.setMethod(Pinger::Method::SystemPing);
    QSignalSpy spy(&pinger, &Pinger::finished);
    QVERIFY(pinger.ping(address));
    QVERIFY(spy.isEmpty());
    QCOMPARE(outcome(spy), std::optional<bool>(false));
}

QTEST_GUILESS_MAIN(TestPinger)
#include "tst_pinger.moc"
