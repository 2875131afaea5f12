// The poller against simulated modules on the test's own loopback addresses: the snapshot of
// each kind of module, changes within a period, the deadband and the heartbeat, availability
// when a module falls silent and comes back, modules that refuse or never answer beside one
// that does, and writes on the poller's connection.
#include "live/modulepoller.h"
#include "live/poller.h"

#include "protocol/constants.h"
#include "protocol/requests.h"
#include "sim/simmodule.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/simulatedmodules.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace tarn;
using namespace tarn::test;
using live::Change;
using live::ModulePoller;
using live::ValueKind;

Q_DECLARE_METATYPE(tarn::live::ValueKind)
Q_DECLARE_METATYPE(tarn::live::Value)
Q_DECLARE_METATYPE(tarn::live::ModulePoller::WriteOutcome)

namespace {

// Generous for a loaded machine: every wait ends as soon as its condition holds.
constexpr int WaitMs = 10000;

// Simulated modules, one per device type, on hosts first, first + 1, ... of the test's network.
std::unique_ptr<sim::Simulator> simulate(const std::vector<std::uint32_t> &types, int first,
                                         const QStringList &faults = {})
{
    sim::SimOptions options = inProcessOptions(sim::Ports{0, 0, 0, protocol::MainPort, 0});
    for (std::size_t i = 0; i < types.size(); ++i) {
        sim::ModuleConfig config = moduleAt(loopbackAddress(first + static_cast<int>(i)), i);
        config.deviceType = types[i];
        options.modules.push_back(config);
    }
    if (!addFaults(options.faults, faults))
        return nullptr;
    return startSimulator(options);
}

live::PollSettings fastPolls(int periodMs = 50)
{
    live::PollSettings settings;
    settings.periodMs = periodMs;
    return settings;
}

// Every change a poller emitted, in order.
struct Recorder {
    std::vector<Change> changes;
    int snapshots = 0;

    explicit Recorder(ModulePoller &poller)
    {
        QObject::connect(&poller, &ModulePoller::changed, &poller, [this](const Change &c) { changes.push_back(c); });
        QObject::connect(&poller, &ModulePoller::snapshot, &poller,
                         [this](const live::ModuleValues &) { ++snapshots; });
    }
    // The last change of this value; a test that asks for one that never came fails there.
    Change last(ValueKind kind, int index = -1) const
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->kind == kind && it->index == index)
                return *it;
        }
        QTest::qFail("no such change", __FILE__, __LINE__);
        Change none;
        none.kind = kind;
        none.index = -2;
        none.before = none.after = live::Value(std::in_place_type<double>, -1.0);
        return none;
    }
    bool seenAny(ValueKind kind) const
    {
        return std::any_of(changes.begin(), changes.end(), [&](const Change &c) { return c.kind == kind; });
    }
    qsizetype count(ValueKind kind, int index, bool heartbeat = false) const
    {
        return std::count_if(changes.begin(), changes.end(), [&](const Change &c) {
            return c.kind == kind && c.index == index && c.heartbeat == heartbeat && !c.initial;
        });
    }
    bool availability(bool online) const
    {
        return seenAny(ValueKind::Availability) && last(ValueKind::Availability).after == live::Value(online);
    }
};

// One simulated module of `deviceType` on host 1 and its poller; start() waits for the first
// snapshot.
struct PolledModule {
    std::unique_ptr<sim::Simulator> simulator;
    ModulePoller poller;
    Recorder seen{poller};

    PolledModule(quint32 deviceType, const live::PollSettings &settings)
        : simulator(simulate({deviceType}, 1))
        , poller(loopbackText(1), settings)
    {
    }
    bool start()
    {
        poller.start();
        return simulator && QTest::qWaitFor([this] { return seen.snapshots == 1; }, WaitMs);
    }
};

} // namespace

class TestPoller : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first good poll gives a snapshot: online, then every value of the module's kind once,
    // each initial and unchanged, in the order of its kind.
    void snapshotOfEachKind_data()
    {
        QTest::addColumn<quint32>("deviceType");
        QTest::addColumn<int>("values");
        QTest::addColumn<ValueKind>("first");
        QTest::addColumn<ValueKind>("last");
        // 1 A/D, lines 1-8 and 13-15 (direction and state)
        QTest::newRow("reduced-board") << quint32{0x00010001} << 1 + 11 + 11 << ValueKind::Adc << ValueKind::Line;
        QTest::newRow("full-board") << quint32{0x00010003} << 5 + 19 + 19 << ValueKind::Adc << ValueKind::Line;
        // threshold, 16 outputs, 16 input states, 16 voltages, supply, 4 warnings
        QTest::newRow("box") << quint32{0x00080000} << 1 + 16 + 16 + 16 + 1 + 4 << ValueKind::Threshold
                             << ValueKind::Warning;
    }
    void snapshotOfEachKind()
    {
        QFETCH(quint32, deviceType);
        QFETCH(int, values);
        QFETCH(ValueKind, first);
        QFETCH(ValueKind, last);
        PolledModule polled(deviceType, fastPolls());
        auto &[simulator, poller, seen] = polled;
        QSignalSpy online(&poller, &ModulePoller::availabilityChanged);
        QVERIFY(polled.start());
        QCOMPARE(online.size(), 1);
        QCOMPARE(online.front().front().toBool(), true);
        QVERIFY(poller.isAvailable() && poller.hasValues());
        QCOMPARE(poller.values().deviceType, deviceType);
        QCOMPARE(poller.values().name, std::string("Tarn sim 1"));

        QCOMPARE(seen.changes.size(), std::size_t(1 + values));
        const Change &availability = seen.changes.front();
        QCOMPARE(availability.kind, ValueKind::Availability);
        QVERIFY(availability.initial && std::get<bool>(availability.after));
        for (std::size_t i = 1; i < seen.changes.size(); ++i) {
            QVERIFY(seen.changes[i].initial);
            QVERIFY(seen.changes[i].before == seen.changes[i].after);
        }
        QCOMPARE(seen.changes[1].kind, first);
        QCOMPARE(seen.changes.back().kind, last);
    }

    // A value changed on the module comes out as one change, from the value of the snapshot
    // to the new one, for every kind of value either kind of module has.
    void changeAfterAControlCommand_data()
    {
        QTest::addColumn<quint32>("deviceType");
        QTest::addColumn<QString>("command");
        QTest::addColumn<ValueKind>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<live::Value>("after");
        const quint32 board = 0x00010003;
        const quint32 box = 0x00080000;
        // Every line starts as an input; line 3 sees its level off.
        QTest::newRow("board-line") << board << "line 3 on" << ValueKind::Line << 3 << live::Value(true);
        QTest::newRow("board-direction") << board << "direction 19 output" << ValueKind::Direction << 19
                                         << live::Value(false);
        QTest::newRow("board-adc") << board << "adc 4 65535" << ValueKind::Adc << 4 << live::Value(5.0);
        QTest::newRow("box-output") << box << "output 16 on" << ValueKind::Output << 16 << live::Value(true);
        QTest::newRow("box-analog") << box << "analog 7 9.5" << ValueKind::Analog << 7 << live::Value(9.5);
        QTest::newRow("box-threshold") << box << "threshold 11.5" << ValueKind::Threshold << -1 << live::Value(11.5);
        QTest::newRow("box-supply") << box << "supply 12.25" << ValueKind::Supply << -1 << live::Value(12.25);
        QTest::newRow("box-warning") << box << "warning high_voltage on" << ValueKind::Warning << 3
                                     << live::Value(true);
    }
    void changeAfterAControlCommand()
    {
        QFETCH(quint32, deviceType);
        QFETCH(QString, command);
        QFETCH(ValueKind, kind);
        QFETCH(int, index);
        QFETCH(live::Value, after);
        PolledModule polled(deviceType, fastPolls());
        QVERIFY(polled.start());
        auto &[simulator, poller, seen] = polled;
        const live::Value before = seen.last(kind, index).after;
        QVERIFY(before != after);

        QCOMPARE(simulator->control(loopbackText(1) + u' ' + command), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(seen.count(kind, index) > 0, WaitMs);
        const Change change = seen.last(kind, index);
        QCOMPARE(seen.count(kind, index), 1);
        QVERIFY(change.before == before);
        QVERIFY(change.after == after);
        QVERIFY(!change.heartbeat);
        QCOMPARE(seen.snapshots, 1);
    }

    // Volts change only beyond the deadband from the value last emitted: small steps that add up
    // come out once they are beyond it together, with the last emitted value as before.
    void deadbandCountsFromTheLastEmittedValue()
    {
        live::PollSettings settings = fastPolls();
        settings.deadbandVolts = 0.5;
        PolledModule polled(0x00010003, settings);
        auto &[simulator, poller, seen] = polled;
        QVERIFY(simulator);
        const QString adc0 = loopbackText(1) + u" adc 0 ";
        QCOMPARE(simulator->control(adc0 + u"10000"), QStringLiteral("ok")); // 0.763 V
        QSignalSpy polls(&poller, &ModulePoller::polled);
        QVERIFY(polled.start());
        const auto volts = [](int raw) { return protocol::AdRaw{static_cast<std::uint16_t>(raw)}.volts(); };
        // Each raw value, polled twice after the module took it, and the changes it made.
        const auto settle = [&](int raw) {
            if (simulator->control(adc0 + QString::number(raw)) != u"ok")
                return false;
            if (!QTest::qWaitFor([&] { return poller.values().ad[0].raw == raw; }, WaitMs))
                return false;
            const qsizetype seenPolls = polls.size();
            return QTest::qWaitFor([&] { return polls.size() >= seenPolls + 2; }, WaitMs);
        };
        QVERIFY(settle(13932)); // 1.063 V: 0.30 V from 0.763
        QCOMPARE(seen.count(ValueKind::Adc, 0), 0);
        QVERIFY(settle(17000)); // 1.297 V: 0.53 V from 0.763
        QCOMPARE(seen.count(ValueKind::Adc, 0), 1);
        QCOMPARE(std::get<double>(seen.last(ValueKind::Adc, 0).before), volts(10000));
        QCOMPARE(std::get<double>(seen.last(ValueKind::Adc, 0).after), volts(17000));
        QVERIFY(settle(13932)); // 0.23 V back from 1.297
        QCOMPARE(seen.count(ValueKind::Adc, 0), 1);
    }

    // With nothing changing, every value comes again once the heartbeat has passed since it
    // was last emitted, unchanged and marked; never before.
    void heartbeatReemitsEveryValue()
    {
        live::PollSettings settings = fastPolls();
        settings.heartbeatS = 1;
        PolledModule polled(0x00080000, settings);
        QVERIFY(polled.start());
        auto &[simulator, poller, seen] = polled;
        const std::size_t values = seen.changes.size() - 1; // less the availability
        const auto snapshotAt = seen.changes.back().time;
        const auto heartbeats = [&] {
            return std::count_if(seen.changes.begin(), seen.changes.end(), [](const Change &c) { return c.heartbeat; });
        };
        QTRY_COMPARE_WITH_TIMEOUT(std::size_t(heartbeats()), values, WaitMs);
        for (std::size_t i = 1 + values; i < seen.changes.size(); ++i) {
            const Change &c = seen.changes[i];
            QVERIFY(c.heartbeat && !c.initial);
            QVERIFY(c.before == c.after);
            QVERIFY(c.time - snapshotAt >= std::chrono::seconds(1));
        }
        QCOMPARE(seen.changes.size(), 1 + 2 * values);
    }

    // A module that falls silent, or goes and comes back, is offline within the stale time or
    // at once, and online again with a new snapshot once it answers.
    void offlineAndBackOnline_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("silent") << false;
        QTest::newRow("restarted") << true;
    }
    void offlineAndBackOnline()
    {
        QFETCH(bool, restart);
        PolledModule polled(0x00010003, fastPolls());
        QVERIFY(polled.start());
        auto &[simulator, poller, seen] = polled;
        const std::size_t snapshotSize = seen.changes.size();

        // What the silent module hears until it is reported offline: the one poll it left
        // unanswered, never a second beside it.
        int heard = 0;
        int heardWhenOffline = -1;
        QObject::connect(&poller, &ModulePoller::availabilityChanged, &poller,
                         [&](bool online) { heardWhenOffline = online ? heardWhenOffline : heard; });
        if (restart) {
            simulator.reset();
        } else {
            simulator->modules().front()->core().setTrace([&](std::uint16_t port, bool outgoing, protocol::ByteView) {
                heard += port == protocol::MainPort && !outgoing ? 1 : 0;
            });
            QCOMPARE(simulator->control(loopbackText(1) + u" silent on"), QStringLiteral("ok"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(seen.availability(false), WaitMs);
        if (!restart)
            QCOMPARE(heardWhenOffline, 1);
        QVERIFY(!poller.isAvailable() && poller.hasValues());
        const Change offline = seen.last(ValueKind::Availability);
        QVERIFY(!offline.initial && std::get<bool>(offline.before));
        QCOMPARE(seen.changes.size(), snapshotSize + 1);

        if (restart)
            simulator = simulate({0x00010003}, 1);
        else
            QCOMPARE(simulator->control(loopbackText(1) + u" silent off"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(seen.snapshots, 2, WaitMs);
        QVERIFY(poller.isAvailable());
        QCOMPARE(seen.changes.size(), 2 * snapshotSize + 1);
        QVERIFY(!seen.changes[snapshotSize + 1].initial); // back online: a change, not a first report
        QVERIFY(seen.changes.back().initial);
    }

    // stop() ends the polls without an event; the next start() reports the module as the first.
    void stopThenStartReportsTheModuleAfresh()
    {
        PolledModule polled(0x00010003, fastPolls());
        QVERIFY(polled.start());
        auto &[simulator, poller, seen] = polled;
        const std::size_t snapshotSize = seen.changes.size();
        poller.stop();
        QVERIFY(!poller.isAvailable() && poller.hasValues());
        QCOMPARE(seen.changes.size(), snapshotSize);
        poller.start();
        QTRY_COMPARE_WITH_TIMEOUT(seen.snapshots, 2, WaitMs);
        QCOMPARE(seen.changes.size(), 2 * snapshotSize);
        QVERIFY(seen.changes[snapshotSize].kind == ValueKind::Availability && seen.changes[snapshotSize].initial);
    }

    // Neither a module that refuses nor one that accepts and never answers delays another: the
    // one that answers goes on polling at its period while the silent one still waits for its
    // first answer, which is never asked twice on one connection.
    void silentAndRefusedModulesDoNotDelayAnother()
    {
        const auto simulator = simulate({0x00010003}, 1);
        QVERIFY(simulator);
        ModulePeer silent;
        QVERIFY(silent.listen(loopbackAddress(2)));

        live::Poller poller;
        live::PollSettings slow = fastPolls();
        slow.staleMs = 5000; // its only request waits this long before the connection is made anew
        slow.port = silent.port();
        ModulePoller &unanswered = poller.add(loopbackText(2), slow);
        ModulePoller &refused = poller.add(loopbackText(3), fastPolls()); // nothing listens there
        ModulePoller &good = poller.add(loopbackText(1), fastPolls());
        QSignalSpy goodPolls(&good, &ModulePoller::polled);
        QSignalSpy unansweredPolls(&unanswered, &ModulePoller::polled);
        Recorder refusedSeen(refused);
        poller.start();

        QTRY_VERIFY_WITH_TIMEOUT(goodPolls.size() >= 20, WaitMs);
        QVERIFY(unansweredPolls.isEmpty()); // 20 polls of 50 ms came before its 5 s were up
        QVERIFY(good.isAvailable());
        QCOMPARE(good.errorCount(), quint64{0});
        QTRY_VERIFY_WITH_TIMEOUT(refusedSeen.availability(false), WaitMs);
        QVERIFY(!refused.isAvailable() && !refused.hasValues());
        QVERIFY(refusedSeen.changes.front().initial);
        QCOMPARE(silent.connections, 1);
        QCOMPARE(silent.received,
                 QByteArray(reinterpret_cast<const char *>(protocol::SettingsReadRequest().data()),
                            qsizetype(protocol::SettingsReadRequest().size())));
    }

    // A module that falls silent among others: they go on showing their changes.
    void othersFollowBesideASilentModule()
    {
        const auto simulator = simulate({0x00010003, 0x00010003, 0x00010003}, 1);
        QVERIFY(simulator);
        live::Poller poller;
        for (int host = 1; host <= 3; ++host)
            poller.add(loopbackText(host), fastPolls());
        Recorder first(*poller.modules()[0]);
        Recorder silent(*poller.modules()[2]);
        poller.start();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(poller.modules().begin(), poller.modules().end(),
                                             [](const ModulePoller *m) { return m->isAvailable(); }),
                                 WaitMs);
        QCOMPARE(simulator->control(loopbackText(3) + u" silent on"), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.availability(false), WaitMs);
        QCOMPARE(simulator->control(loopbackText(1) + u" adc 0 50000"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(first.count(ValueKind::Adc, 0), 1, WaitMs);
    }

    // A write goes out on the poller's connection, the read that follows decides the outcome,
    // and its values are emitted as changes before done(). Line 1 starts as an input that sees
    // its level off.
    void writeOutcome_data()
    {
        QTest::addColumn<bool>("asInput");
        QTest::addColumn<ModulePoller::WriteOutcome>("outcome");
        // made an output and set: the module shows it
        QTest::newRow("output-set") << false << ModulePoller::WriteOutcome::Shown;
        // left an input: the module shows the level the line sees, not the state written
        QTest::newRow("input-not-set") << true << ModulePoller::WriteOutcome::NotShown;
    }
    void writeOutcome()
    {
        QFETCH(bool, asInput);
        QFETCH(ModulePoller::WriteOutcome, outcome);
        PolledModule polled(0x00010003, fastPolls(1000));
        QVERIFY(polled.start());
        auto &[simulator, poller, seen] = polled;
        QVERIFY(std::get<bool>(seen.last(ValueKind::Direction, 1).after));
        QVERIFY(!std::get<bool>(seen.last(ValueKind::Line, 1).after));

        protocol::IoLines lines;
        lines.direction1to8 = asInput ? 0xFF : 0xFE;
        lines.state1to8 = 0x01;
        std::vector<ModulePoller::WriteOutcome> outcomes;
        std::size_t changesBeforeDone = 0;
        poller.write(
            protocol::IoWriteRequest(lines),
            [](const live::ModuleValues &values) { return (values.lineStates & 1) != 0; },
            [&](ModulePoller::WriteOutcome o) {
                outcomes.push_back(o);
                changesBeforeDone = seen.changes.size();
            });
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), std::size_t(1), WaitMs);
        QCOMPARE(outcomes.front(), outcome);
        QCOMPARE(seen.count(ValueKind::Direction, 1), asInput ? 0 : 1);
        QCOMPARE(seen.count(ValueKind::Line, 1), asInput ? 0 : 1);
        QCOMPARE(std::get<bool>(seen.last(ValueKind::Line, 1).after), !asInput);
        QCOMPARE(changesBeforeDone, seen.changes.size());
    }

    void writeToAnUnavailableModuleSendsNothing()
    {
        ModulePeer peer;
        QVERIFY(peer.listen(loopbackAddress(1)));
        live::PollSettings settings = fastPolls();
        settings.port = peer.port();
        ModulePoller poller(loopbackText(1), settings);
        poller.start();
        QVERIFY(peer.waitForBytes(qsizetype(protocol::SettingsReadRequest().size()), WaitMs));
        peer.clear();
        std::vector<ModulePoller::WriteOutcome> outcomes;
        poller.write(
            protocol::IoWriteRequest({}), [](const live::ModuleValues &) { return true; },
            [&](ModulePoller::WriteOutcome o) { outcomes.push_back(o); });
        QVERIFY(outcomes.empty()); // told from the event loop, never from inside write()
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), std::size_t(1), WaitMs);
        QCOMPARE(outcomes.front(), ModulePoller::WriteOutcome::NotAvailable);
        QCOMPARE(peer.size(), qsizetype{0});
    }
};

QTEST_GUILESS_MAIN(TestPoller)
#include "tst_poller.moc"
