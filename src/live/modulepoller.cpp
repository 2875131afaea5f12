/*
 * Keeps a connection to one module, polls it on a clock and reports values and availability as
 * signals. After connecting, a settings read tells the device type; the read that the main port
 * then sends becomes the first poll, and onTick() sends the later ones. m_state follows the
 * connection, while m_availability decides whether a good read gives a full snapshot or only
 * changes. Polls and the reads after a write both end in pollSucceeded(). Failures go through
 * scheduleReconnect(), with growing waits.
 */
#include "modulepoller.h"

#include "protocol/requests.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarn::live {

namespace {

Q_LOGGING_CATEGORY(lcLive, "tarn.live", QtWarningMsg)

using config::ModuleReply;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// Reconnection waits from this, doubling at each failure, up to the most; a good poll starts
// it again from the first.
constexpr int FirstBackoffMs = 100;
// The waits run 100, 200, 400, 800, 1600 and 3200 ms, then 5000, as 6400 is cut to the most.
constexpr int MostBackoffMs = 5000;

// In place, so that a poll reuses the name's storage instead of allocating it again.
void readValues(const config::MainPort &port, ModuleValues &values)
{
    // A setting that the port does not have becomes zero or empty, so nothing remains from an
    // earlier module.
    values.kind = port.kind();
    values.deviceType = port.deviceType().value_or(0);
    const config::ModuleSettings &settings = port.settings();
    values.version = settings.version.value_or(protocol::Version{});
    values.mac = settings.mac.value_or(protocol::MacBytes{});
    if (settings.name)
        values.name = *settings.name;
    else
        values.name.clear();
    // Only the half that fits the kind is read, and the other gets defaults: a box has no line
    // states or AD values, a board no supply or warnings.
    const bool box = values.kind == protocol::DeviceKind::Box;
    const config::BoardIo board = box ? config::BoardIo{} : port.board();
    const config::BoxIo boxIo = box ? port.box() : config::BoxIo{};
    values.lineStates = config::allLines(board.states);
    values.lineInputs = config::allLines(board.directions);
    values.ad = board.ad;
    values.inputs = boxIo.inputStates;
    values.outputs = boxIo.outputs;
    values.analog = boxIo.voltages;
    values.threshold = boxIo.threshold;
    values.supply = box ? port.supply().voltage.value_or(protocol::Fixed16{}) : protocol::Fixed16{};
    values.warnings = box ? port.supply().warnings.value_or(0) : 0;
}

std::chrono::microseconds sinceSent(const QElapsedTimer &timer)
{
    return std::chrono::microseconds(timer.nsecsElapsed() / 1000);
}

} // namespace

ModulePoller::ModulePoller(QString address, PollSettings settings, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_settings(settings)
    , m_backoffMs(FirstBackoffMs)
{
    // The settings are brought into range once, here. A negative deadband becomes 0, where every
    // movement counts, and a negative heartbeat becomes 0, which is off.
    m_settings.periodMs = effectivePeriodMs(settings);
    m_settings.staleMs = effectiveStaleMs(settings);
    m_settings.deadbandVolts = std::max(0.0, settings.deadbandVolts);
    m_settings.heartbeatS = std::max(0, settings.heartbeatS);

    m_session.setConnectTimeout(m_settings.connectTimeoutMs);
    // The poller deletes the replies itself, through m_retired.
    m_session.setAutoDeleteReplies(false);
    m_retired.reserve(4);
    m_stale.setSingleShot(true);
    m_stale.setTimerType(Qt::PreciseTimer);
    m_reconnect.setSingleShot(true);

    connect(&m_session, &config::ModuleSession::connected, this, &ModulePoller::onConnected);
    connect(&m_session, &config::ModuleSession::connectionFailed, this, &ModulePoller::onConnectionFailed);
    connect(&m_session, &config::ModuleSession::disconnected, this, &ModulePoller::onDisconnected);
    connect(&m_session, &config::ModuleSession::requested, this, &ModulePoller::onRequested);
    connect(&m_stale, &QTimer::timeout, this, &ModulePoller::onStale);
    connect(&m_reconnect, &QTimer::timeout, this, &ModulePoller::connectNow);
}

ModulePoller::~ModulePoller()
{
    stop();
    // stop() returns early for a stopped poller, so whatever has been retired since is deleted
    // here.
    deleteRetired();
}

void ModulePoller::start()
{
    if (m_state != State::Stopped)
        return;
    m_backoffMs = FirstBackoffMs;
    m_clock = PollClock::forPeriod(m_settings.periodMs);
    m_ticks = connect(m_clock.get(), &PollClock::tick, this, &ModulePoller::onTick);
    // No poll has succeeded yet, but the stale time has to count from somewhere: a module that
    // stays silent is reported offline staleMs after the start.
    m_lastGoodAt = steady_clock::now();
    m_stale.start(m_settings.staleMs);
    connectNow();
}

void ModulePoller::stop()
{
    if (m_state == State::Stopped)
        return;
    // Comes first, because closing the session below sets off signals whose slots return on
    // Stopped; in another state they would schedule a reconnect.
    m_state = State::Stopped;
    m_availability = Availability::Unknown; // a new start reports the module afresh
    disconnect(m_ticks);
    m_clock.reset();
    m_stale.stop();
    m_reconnect.stop();
    delete std::exchange(m_exchange, nullptr);
    m_viewRead = nullptr;
    m_session.cancel();
    m_session.close(); // fails every reply still waiting: each is retired
    deleteRetired();
}

// Replies wait for the next tick because a reply must not be deleted from within its own
// finished() signal.
void ModulePoller::deleteRetired()
{
    for (ModuleReply *reply : m_retired)
        delete reply;
    m_retired.clear();
}

void ModulePoller::connectNow()
{
    m_state = State::Connecting;
    m_session.open(m_address, config::Port::Main, m_settings.port);
}

void ModulePoller::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_state = State::Identifying;
    m_viewRead = nullptr;
    // Another module may answer at this address now: its type comes from this connection alone.
    m_mainPort.clear();
    follow(m_session.request(protocol::SettingsReadRequest()));
}

void ModulePoller::onConnectionFailed()
{
    if (m_state == State::Stopped)
        return;
    ++m_errorCount;
    // A connection that broke ends with disconnected(), which reconnects.
    if (m_session.isConnected())
        return;
    qCDebug(lcLive) << m_address << "connection failed";
    // A broken connection takes the module offline at once, without waiting for the stale time.
    goOffline();
    scheduleReconnect();
}

void ModulePoller::onDisconnected()
{
    if (m_state == State::Stopped)
        return;
    qCDebug(lcLive) << m_address << "connection ended";
    m_exchange = nullptr; // the session has failed it, or it was withdrawn
    m_viewRead = nullptr;
    goOffline();
    scheduleReconnect();
}

// Every reply of the session is this poller's to delete, once finished. The read a device type
// makes the main port send is the first poll of the connection.
void ModulePoller::onRequested(config::ModuleReply *reply)
{
    connect(reply, &ModuleReply::finished, this, [this, reply] { m_retired.push_back(reply); });
    // While identifying, the first reply followed is the settings read. It may be announced before
    // follow() has stored it, hence the test that m_exchange is set; a different reply that
    // expects an answer is the view read.
    if (m_state == State::Identifying && m_exchange && reply != m_exchange && reply->waitsForReply())
        m_viewRead = reply;
}

// One exchange is followed at a time. Its age counts from here, which for the view read is when
// identification ended, not when it was sent.
void ModulePoller::follow(config::ModuleReply *reply)
{
    m_exchange = reply;
    m_exchangeSent.start();
    connect(reply, &ModuleReply::finished, this, &ModulePoller::onExchangeFinished);
}

void ModulePoller::onTick()
{
    deleteRetired();
    if (m_exchange) {
        // Not doubled: the poll in flight is waited for, up to the reply time-out.
        if (m_exchangeSent.elapsed() < replyTimeoutMs())
            return;
        qCDebug(lcLive) << m_address << "no answer within" << replyTimeoutMs() << "ms";
        const std::chrono::microseconds waited = sinceSent(m_exchangeSent);
        // The pointer is cleared before the reply is deleted, so that nothing set off by the
        // deletion finds it. The time-out then counts as a poll and as an error.
        delete std::exchange(m_exchange, nullptr);
        ++m_errorCount;
        ++m_pollCount;
        m_lastDuration = waited;
        Q_EMIT polled(false, waited);
        restartConnection();
        return;
    }
    // In the other states the clock sends nothing; it only watches the time-out and deletes
    // retired replies.
    if (m_state == State::Polling)
        sendPoll();
}

void ModulePoller::sendPoll()
{
    follow(m_session.request(m_readRequest));
}

void ModulePoller::onExchangeFinished()
{
    // Taken out first, so that the next tick is free to poll. It is null when the exchange has
    // already been given up.
    ModuleReply *reply = std::exchange(m_exchange, nullptr);
    if (!reply || m_state == State::Stopped)
        return;
    if (m_state == State::Identifying) {
        identified(*reply);
        return;
    }
    const std::chrono::microseconds took = sinceSent(m_exchangeSent);
    ++m_pollCount;
    m_lastDuration = took;
    if (reply->error() == ModuleReply::Error::NoError) {
        pollSucceeded();
        Q_EMIT polled(true, took);
        return;
    }
    // One failed poll neither drops the connection nor takes the module offline: the next tick
    // asks again, and the stale timer decides.
    ++m_errorCount;
    qCDebug(lcLive) << m_address << "poll failed:" << reply->errorString();
    Q_EMIT polled(false, took);
}

void ModulePoller::identified(const config::ModuleReply &reply)
{
    ModuleReply *viewRead = std::exchange(m_viewRead, nullptr);
    if (reply.error() != ModuleReply::Error::NoError) {
        ++m_errorCount;
        qCDebug(lcLive) << m_address << "settings read failed:" << reply.errorString();
        // A connection loss has already restarted it.
        if (m_session.isConnected())
            restartConnection();
        return;
    }
    // Without a known type there is nothing to poll. The wait before the next attempt keeps
    // growing, since only a good poll resets it.
    if (m_mainPort.kind() == protocol::DeviceKind::Unknown || !viewRead) {
        ++m_errorCount;
        qCWarning(lcLive) << m_address << "reports a device type the tools do not know";
        restartConnection();
        return;
    }
    // Kept for every later poll of this connection and for the reads after writes.
    m_readRequest =
        m_mainPort.kind() == protocol::DeviceKind::Box ? protocol::BoxReadRequest() : protocol::BoardReadRequest();
    // Set before the view read is followed, so that its end counts as a poll and not as another
    // identification.
    m_state = State::Polling;
    follow(viewRead);
}

void ModulePoller::pollSucceeded()
{
    readValues(m_mainPort, m_values);
    m_hasValues = true;
    const system_clock::time_point now = system_clock::now();
    m_lastSuccess = now;
    m_lastGoodAt = steady_clock::now();
    // The timer is not restarted at every poll; onStale() works out the time left from
    // m_lastGoodAt. It is idle only after goOffline() has stopped it.
    if (!m_stale.isActive())
        m_stale.start(m_settings.staleMs);
    m_backoffMs = FirstBackoffMs;
    // After any time offline the whole set of values is sent again, as the module may have changed
    // or been exchanged.
    if (m_availability != Availability::Online) {
        goOnline(now);
        emitSnapshot(now);
    } else {
        emitChanges(now);
    }
}

void ModulePoller::restartConnection()
{
    // disconnected() follows from inside close(), and schedules the next attempt.
    if (m_session.isConnected()) {
        m_session.close();
        return;
    }
    // With no connection to close, disconnected() would not follow, so its steps are taken here.
    m_session.cancel();
    goOffline();
    scheduleReconnect();
}

void ModulePoller::scheduleReconnect()
{
    // One failure may be reported along more than one path; only the first schedules an attempt
    // and doubles the wait.
    if (m_state == State::Stopped || m_state == State::Waiting)
        return;
    m_state = State::Waiting;
    m_reconnect.start(m_backoffMs);
    m_backoffMs = std::min(2 * m_backoffMs, MostBackoffMs);
}

void ModulePoller::onStale()
{
    // With staleMs at 1000 and the last good poll 800 ms after the timer started, it fires at
    // 1000, finds 800 ms left and waits until 1800. Rounding up keeps a remaining fraction of a
    // millisecond from counting as none.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        m_lastGoodAt + std::chrono::milliseconds(m_settings.staleMs) - steady_clock::now());
    if (left.count() > 0)
        m_stale.start(static_cast<int>(left.count()));
    else
        goOffline();
}

void ModulePoller::goOnline(system_clock::time_point now)
{
    const bool initial = m_availability == Availability::Unknown;
    m_availability = Availability::Online;
    Q_EMIT availabilityChanged(true);
    // The first report has before and after both true, with `initial` set; a return from offline
    // goes from false to true.
    Q_EMIT changed(Change{ValueKind::Availability, -1, detail::flag(initial), detail::flag(true), initial, false, now});
}

// Changes the availability only: an open connection keeps polling, and the next good poll brings
// the module back online.
void ModulePoller::goOffline()
{
    if (m_availability == Availability::Offline)
        return;
    const bool initial = m_availability == Availability::Unknown;
    m_availability = Availability::Offline;
    m_stale.stop();
    Q_EMIT availabilityChanged(false);
    Q_EMIT changed(Change{ValueKind::Availability, -1, detail::flag(!initial), detail::flag(false), initial, false,
                          system_clock::now()});
}

void ModulePoller::emitSnapshot(system_clock::time_point now)
{
    Q_EMIT snapshot(m_values);
    const steady_clock::time_point steadyNow = steady_clock::now();
    std::size_t slot = 0;
    forEachValue(m_values, [&](ValueKind kind, int index, const Value &value) {
        // Slots follow the order of forEachValue(). emitChanges() walks the same order, and a new
        // connection passes through offline and so through a snapshot, which fills the slots anew
        // for the module found there.
        m_emitted[slot] = value;
        m_emittedAt[slot] = steadyNow;
        ++slot;
        Q_EMIT changed(Change{kind, index, value, value, true, false, now});
    });
}

void ModulePoller::emitChanges(system_clock::time_point now)
{
    const steady_clock::time_point steadyNow = steady_clock::now();
    const auto heartbeat = std::chrono::seconds(m_settings.heartbeatS);
    std::size_t slot = 0;
    forEachValue(m_values, [&](ValueKind kind, int index, const Value &value) {
        Value &last = m_emitted[slot];
        steady_clock::time_point &lastAt = m_emittedAt[slot];
        ++slot;
        // Measured from the value last emitted, so small steps add up: with a deadband of 0.01 V
        // and 1.000 V emitted, 1.006 V is held back and 1.012 V goes out.
        const bool moved = movesInVolts(kind)
            ? std::abs(std::get<double>(value) - std::get<double>(last)) > m_settings.deadbandVolts
            : value != last;
        if (moved) {
            Q_EMIT changed(Change{kind, index, last, value, false, false, now});
        } else if (m_settings.heartbeatS > 0 && steadyNow - lastAt >= heartbeat) {
            Q_EMIT changed(Change{kind, index, value, value, false, true, now});
        } else {
            return;
        }
        // Reached only when something was emitted. A value held back leaves both the reference and
        // the heartbeat's time as they were.
        last = value;
        lastAt = steadyNow;
    });
}

int ModulePoller::replyTimeoutMs() const
{
    // Never shorter than one period: 2000 ms of period with 1000 ms of stale time gives 2000.
    return std::max(m_settings.staleMs, m_settings.periodMs);
}

// The write's own reply is not examined. A read sent after it shows whether the module took the
// value, and `shown` judges that from the fresh values.
void ModulePoller::write(protocol::Bytes request, std::function<bool(const ModuleValues &)> shown,
                         std::function<void(WriteOutcome)> done)
{
    if (!isAvailable() || m_state != State::Polling) {
        // Queued, so that done() does not run before write() has returned.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(WriteOutcome::NotAvailable); }, Qt::QueuedConnection);
        return;
    }
    m_session.request(std::move(request));
    ModuleReply *read = m_session.request(m_readRequest);
    // This read is not m_exchange, so onTick() does not watch it and it needs a time-out of its
    // own. Regular polls go on beside it.
    read->setTimeout(replyTimeoutMs());
    QElapsedTimer sent;
    sent.start();
    connect(read, &ModuleReply::finished, this, [this, read, sent, shown = std::move(shown), done = std::move(done)] {
        // Also reached from stop(), which fails the replies still waiting, so done() gets its
        // outcome then too.
        if (m_state == State::Stopped || read->error() != ModuleReply::Error::NoError) {
            ++m_errorCount;
            done(WriteOutcome::NoAnswer);
            return;
        }
        ++m_pollCount;
        m_lastDuration = sinceSent(sent);
        // The values and their signals come before done(), so that a caller reading values()
        // there, as MqttBridge does, finds the state after the write.
        pollSucceeded();
        Q_EMIT polled(true, m_lastDuration);
        done(shown(m_values) ? WriteOutcome::Shown : WriteOutcome::NotShown);
    });
}

} // namespace tarn::live
