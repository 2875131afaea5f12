#pragma once

#include "pollclock.h"
#include "pollsettings.h"
#include "values.h"

#include "config/mainport.h"
#include "config/modulesession.h"
#include "protocol/bytes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::live {

// One module: one connection on the main port, a poll per period of the read of its kind
// (BoardReadRequest / BoxReadRequest) through ModuleSession::request(), decoded by a
// config::MainPort; reconnect with a bounded back-off.
//
// Each connection starts with the settings read, whose device type picks the read of the
// module's kind; that read then goes out once per period, never twice at a time: a poll still
// unanswered when the period comes is waited for, up to the stale time, after which the
// connection is made anew (a late answer on the old stream would be taken for the next poll's).
// The module is available from its first good poll (snapshot(), then every value as an initial
// change) until the stale time passes without one, or at once when the connection fails or ends.
// Every event is emitted from the event loop; nothing here waits.
class ModulePoller : public QObject {
    Q_OBJECT

public:
    ModulePoller(QString address, PollSettings settings, QObject *parent = nullptr);
    ~ModulePoller() override;

    // Connects and polls until stop(); stop() ends the connection without an event, and the
    // next start() reports the module afresh (availability and snapshot as at the first).
    void start();
    void stop();

    const QString &address() const { return m_address; }
    const PollSettings &settings() const { return m_settings; }
    bool isAvailable() const { return m_availability == Availability::Online; }
    bool hasValues() const { return m_hasValues; }
    const ModuleValues &values() const { return m_values; } // as of the last good poll

    // Counters for metrics. A poll is one read of the module's values that ended, well or not;
    // an error is a poll that failed or a connection that could not be made or broke.
    quint64 pollCount() const { return m_pollCount; }
    quint64 errorCount() const { return m_errorCount; }
    std::chrono::microseconds lastPollDuration() const { return m_lastDuration; }
    std::chrono::system_clock::time_point lastSuccess() const { return m_lastSuccess; }

    // A write on the poller's own connection (the window's write request, built by the caller),
    // then a read of the module's kind; done(outcome) once: Shown when shown(values after that
    // read) is true, NotShown when false, NoAnswer on a time-out or connection loss,
    // NotAvailable when the module is not available (nothing sent). The read's values are
    // a good poll: their changes are emitted before done().
    enum class WriteOutcome { Shown, NotShown, NoAnswer, NotAvailable };
    void write(protocol::Bytes request, std::function<bool(const ModuleValues &)> shown,
               std::function<void(WriteOutcome)> done);

Q_SIGNALS:
    // At each first good poll after unavailable, after availabilityChanged(true).
    void snapshot(const tarn::live::ModuleValues &values);
    // Every change, the initial ones of a snapshot and availability (index -1) included.
    void changed(const tarn::live::Change &change);
    void availabilityChanged(bool available);
    void polled(bool ok, std::chrono::microseconds duration);

private:
    enum class State { Stopped, Waiting, Connecting, Identifying, Polling };
    enum class Availability { Unknown, Online, Offline };

    void connectNow();
    void onConnected();
    void onConnectionFailed();
    void onDisconnected();
    void onRequested(config::ModuleReply *reply);
    void onTick();
    void onStale();
    void deleteRetired();
    void onExchangeFinished();
    void identified(const config::ModuleReply &reply);
    void sendPoll();
    void follow(config::ModuleReply *reply);
    void pollSucceeded();
    void restartConnection();
    void scheduleReconnect();
    void goOnline(std::chrono::system_clock::time_point now);
    void goOffline();
    void emitSnapshot(std::chrono::system_clock::time_point now);
    void emitChanges(std::chrono::system_clock::time_point now);
    int replyTimeoutMs() const;

    QString m_address;
    PollSettings m_settings;
    config::ModuleSession m_session;
    config::MainPort m_mainPort{m_session};
    std::shared_ptr<PollClock> m_clock; // one poll per period while connected
    QMetaObject::Connection m_ticks;
    // Set for the stale time after a good poll, and set again for what is left of it when it
    // ends after later good polls: not restarted at every poll.
    QTimer m_stale;
    std::chrono::steady_clock::time_point m_lastGoodAt;
    QTimer m_reconnect; // the back-off before the next attempt
    int m_backoffMs;
    State m_state = State::Stopped;
    Availability m_availability = Availability::Unknown;

    // The settings read or the poll in flight (at most one), and when it went out.
    config::ModuleReply *m_exchange = nullptr;
    config::ModuleReply *m_viewRead = nullptr; // the read the settings read's device type sent
    QElapsedTimer m_exchangeSent;
    protocol::Bytes m_readRequest; // of the module's kind
    // Finished replies, deleted at the next period: a reply may not be deleted from inside its
    // own finished(), and a deferred delete of each would wake the event loop once more per poll.
    std::vector<config::ModuleReply *> m_retired;

    ModuleValues m_values;
    bool m_hasValues = false;
    // The last value emitted for each of forEachValue's values, and when (for the heartbeat).
    std::array<Value, MaxValueCount> m_emitted{};
    std::array<std::chrono::steady_clock::time_point, MaxValueCount> m_emittedAt{};

    quint64 m_pollCount = 0;
    quint64 m_errorCount = 0;
    std::chrono::microseconds m_lastDuration{0};
    std::chrono::system_clock::time_point m_lastSuccess{};
};

} // namespace tarn::live

Q_DECLARE_METATYPE(tarn::live::ModuleValues)
Q_DECLARE_METATYPE(tarn::live::Change)
