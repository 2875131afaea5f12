// The I/O page's live reads without a window: the read of the shown view at most once a period and
// one at a time, against a simulated board and box and against a module that never answers; and
// when it refuses to start or ends by itself.
#include "config/livepoll.h"

#include "config/mainport.h"
#include "config/modulesession.h"
#include "protocol/requests.h"
#include "sim/core/module.h"
#include "sim/simmodule.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/simulatedmodules.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using namespace tarn;
using namespace tarn::test;
using config::LivePoll;
using config::ModuleReply;
using config::Port;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(tarn::config::Port)

namespace {

constexpr int WaitMs = 5000;

// A session and its main port, with every request it makes and when (monotonic nanoseconds).
struct Fixture {
    config::ModuleSession session;
    config::MainPort mainPort{session};
    LivePoll live{mainPort};
    QElapsedTimer clock;
    QList<qint64> sentAt;
    QStringList sent;
    QList<QPointer<ModuleReply>> replies;
    int sentWhileOneWaited = 0; // requests made while an earlier one was still unanswered

    Fixture()
    {
        clock.start();
        QObject::connect(&session, &config::ModuleSession::requested, &session, [this](ModuleReply *reply) {
            for (const QPointer<ModuleReply> &earlier : std::as_const(replies)) {
                const ModuleReply *const waiting = earlier.data();
                sentWhileOneWaited += waiting && !waiting->isFinished() ? 1 : 0;
            }
            sentAt << clock.nsecsElapsed();
            sent << hexText(asQByteArray(reply->request()));
            replies << reply;
        });
    }
    bool open(const QString &address, Port port = Port::Main, quint16 number = 0)
    {
        if (number)
            session.open(address, port, number);
        else
            session.open(address, port);
        return QTest::qWaitFor([this] { return session.isConnected(); }, WaitMs);
    }
    void forget()
    {
        sentAt.clear();
        sent.clear();
        replies.clear();
        sentWhileOneWaited = 0;
    }
};

double millisecondsOf(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

QString hexOf(const protocol::Bytes &request)
{
    return hexText(asQByteArray(request));
}

} // namespace

class TestLivePoll : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheViewAtMostOncePerPeriod_data();
    void readsTheViewAtMostOncePerPeriod();
    void neverASecondReadWhileOneIsUnanswered();
    void nothingIsSentOnceStopped();
    void startNeedsTheMainPort_data();
    void startNeedsTheMainPort();
    void endsByItself_data();
    void endsByItself();
};

void TestLivePoll::readsTheViewAtMostOncePerPeriod_data()
{
    QTest::addColumn<quint32>("deviceType");
    QTest::addColumn<QString>("read");
    QTest::newRow("full board") << 0x00010003U << hexOf(protocol::BoardReadRequest());
    QTest::newRow("reduced board") << 0x00010001U << hexOf(protocol::BoardReadRequest());
    // The box's read carries the supply and warnings too.
    QTest::newRow("box") << 0x00080000U << hexOf(protocol::BoxReadRequest());
}

void TestLivePoll::readsTheViewAtMostOncePerPeriod()
{
    QFETCH(quint32, deviceType);
    QFETCH(QString, read);

    sim::SimOptions options = inProcessOptions(sim::Ports{27010, 28000, 28004, 8010, 28080});
    sim::ModuleConfig config = moduleAt(loopbackAddress(1));
    config.deviceType = deviceType;
    options.modules.push_back(config);
    QStringList arrived; // at the module, as it read them
    const auto simulator = startSimulator(options);
    QVERIFY(simulator);

    Fixture f;
    QVERIFY(f.open(loopbackText(1)));
    QSignalSpy switched(&f.mainPort, &config::MainPort::viewSwitched);
    f.mainPort.readSettings();
    QVERIFY(switched.wait(WaitMs));
    // The settings and the view switch's own read answered: from here on, only the live reads.
    QTRY_VERIFY_WITH_TIMEOUT(f.replies.size() == 2 && !f.replies.back(), WaitMs);
    f.forget();
    simulator->modules().front()->core().setTrace([&arrived](std::uint16_t, bool outgoing, protocol::ByteView bytes) {
        if (!outgoing)
            arrived << hexText(asQByteArray(bytes));
    });

    QVERIFY(f.live.start());
    QVERIFY(f.live.isActive());
    constexpr int Reads = 6;
    QTRY_VERIFY_WITH_TIMEOUT(f.sent.size() >= Reads, WaitMs);
    f.live.stop();
    for (int i = 0; i < f.sent.size(); ++i) {
        QCOMPARE(f.sent.at(i), read);
        if (i > 0) {
            const auto gap = std::chrono::nanoseconds(f.sentAt.at(i) - f.sentAt.at(i - 1));
            QVERIFY2(
                gap >= LivePoll::Period - 1ms,
                qPrintable(QStringLiteral("read %1 came %2 ms after the one before").arg(i).arg(millisecondsOf(gap))));
        }
    }
    QCOMPARE(f.sentWhileOneWaited, 0);
    QTRY_COMPARE_WITH_TIMEOUT(arrived, f.sent, WaitMs);
}

void TestLivePoll::neverASecondReadWhileOneIsUnanswered()
{
    ModulePeer peer; // accepts and never answers
    QVERIFY(peer.listen(loopbackAddress(2)));
    Fixture f;
    QVERIFY(f.open(peer.address(), Port::Main, peer.port()));
    constexpr auto ReplyTimeout = 3 * LivePoll::Period;
    f.live.setReplyTimeout(ReplyTimeout);

    QVERIFY(f.live.start());
    QTRY_COMPARE_WITH_TIMEOUT(f.replies.size(), 1, WaitMs);
    // Only once the read is given up does the next one go.
    QTRY_COMPARE_WITH_TIMEOUT(f.replies.size(), 2, WaitMs);
    QCOMPARE(f.sentWhileOneWaited, 0);
    const QString read = hexOf(protocol::BoardReadRequest());
    QVERIFY(peer.waitForBytes(2 * static_cast<qsizetype>(protocol::BoardReadRequest().size()), WaitMs));
    QCOMPARE(peer.hex(), read + u' ' + read);
    QVERIFY(f.live.isActive());
}

void TestLivePoll::nothingIsSentOnceStopped()
{
    ModulePeer peer;
    QVERIFY(peer.listen(loopbackAddress(3)));
    Fixture f;
    QVERIFY(f.open(peer.address(), Port::Main, peer.port()));
    f.live.setReplyTimeout(2 * LivePoll::Period);
    QVERIFY(f.live.start());
    QTRY_COMPARE_WITH_TIMEOUT(f.replies.size(), 1, WaitMs);

    f.live.stop();
    QVERIFY(!f.live.isActive());
    // Its read is given up after the time a next read would have waited; a request of the test's
    // own after that is the next thing on the wire.
    QTRY_VERIFY_WITH_TIMEOUT(!f.replies.front(), WaitMs);
    f.session.request(protocol::IoReadRequest());
    const qsizetype expected =
        static_cast<qsizetype>(protocol::BoardReadRequest().size() + protocol::IoReadRequest().size());
    QVERIFY(peer.waitForBytes(expected, WaitMs));
    QCOMPARE(peer.hex(), hexOf(protocol::BoardReadRequest()) + u' ' + hexOf(protocol::IoReadRequest()));
    QCOMPARE(f.replies.size(), 2);
}

void TestLivePoll::startNeedsTheMainPort_data()
{
    QTest::addColumn<Port>("port"); // the connection made for it, if connect
    QTest::addColumn<bool>("connect");
    QTest::addColumn<Port>("readingAs");
    QTest::newRow("no connection") << Port::Main << false << Port::Main;
    QTest::newRow("a connection made for the UART") << Port::Uart << true << Port::Uart;
    QTest::newRow("main port read as the UART's") << Port::Main << true << Port::Uart;
}

void TestLivePoll::startNeedsTheMainPort()
{
    QFETCH(Port, port);
    QFETCH(bool, connect);
    QFETCH(Port, readingAs);

    ModulePeer peer;
    QVERIFY(peer.listen(loopbackAddress(4)));
    Fixture f;
    if (connect)
        QVERIFY(f.open(peer.address(), port, peer.port()));
    f.session.readAs(readingAs);
    QVERIFY(!f.live.start());
    QVERIFY(!f.live.isActive());
    QVERIFY(f.sent.isEmpty());
}

void TestLivePoll::endsByItself_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed") << u"close"_s;
    QTest::newRow("closed by the module") << u"peer"_s;
    QTest::newRow("read as the UART's") << u"uart"_s;
}

void TestLivePoll::endsByItself()
{
    QFETCH(QString, how);

    ModulePeer peer;
    QVERIFY(peer.listen(loopbackAddress(5)));
    Fixture f;
    QVERIFY(f.open(peer.address(), Port::Main, peer.port()));
    QSignalSpy ended(&f.live, &LivePoll::ended);
    QVERIFY(f.live.start());
    QTRY_COMPARE_WITH_TIMEOUT(f.replies.size(), 1, WaitMs);

    if (how == u"close")
        f.session.close();
    else if (how == u"peer")
        peer.close();
    else
        f.session.readAs(Port::Uart);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, WaitMs);
    QVERIFY(!f.live.isActive());
    // Back to the main port's traffic, it stays off until started again.
    f.session.readAs(Port::Main);
    QCOMPARE(f.replies.size(), 1);
    QCOMPARE(ended.size(), 1);
    // stop() is no end by itself.
    f.live.stop();
    QCOMPARE(ended.size(), 1);
}

QTEST_MAIN(TestLivePoll)
#include "tst_livepoll.moc"
