#pragma once

#include "config/mainport.h"
#include "config/modulereply.h"
#include "config/modulesession.h"
#include "invocation.h"
#include "steps.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::ctl {

// One module's connection as a subcommand uses it: open, requests whose own replies are awaited
// (never the next packet), every wait bounded by the invocation's time-out, and a failure that
// names the module and the step.
class ModuleLink : public QObject {
    Q_OBJECT
public:
    ModuleLink(const Invocation &invocation, QString address);

    bool open(config::Port port);
    void close();

    // Sends what `request` sends on the main port and waits for the reply of each request that
    // has one (a read: the reply carrying the IDs asked; an I2C transfer or scan: its reply). A
    // write or an action has none: it is sent, and the caller confirms it by reading the
    // settings back (readEverything). `what` names the request in messages; `step` is the
    // failure's step.
    bool exchange(const std::function<bool(config::MainPort &)> &request, const QString &what,
                  const QString &step = steps::Write);
    // The reply that answered the last request of the last exchange, if it had one.
    const std::optional<config::MainPortReply> &lastReply() const { return m_lastReply; }
    // A write or an action, then everything read back to confirm it.
    bool command(const std::function<bool(config::MainPort &)> &request, const QString &what);
    // Settings, device type, and the I/O of its view (the main port asks for them itself once
    // it knows the type). After a write, the step is the read-back.
    bool readEverything(const QString &step = steps::SettingsRead);
    // The settings and the device type alone.
    bool readSettings(const QString &step = steps::SettingsRead);

    config::ModuleSession &session() { return m_session; }
    config::MainPort &mainPort() { return m_mainPort; }
    const QString &address() const { return m_address; }
    // Why the last step failed: a sentence that names the module.
    const QString &error() const { return m_error; }
    // The same with the step it failed at.
    Failure failure() const { return {m_error, m_step}; }

private:
    using Reply = std::unique_ptr<config::ModuleReply>;

    // Starts a new round of requests: the replies of the last one go.
    void startRound(const QString &step);
    // Waits until every reply of this round from `first` on (those made meanwhile too, up to
    // `last` if given) has finished; false with the error of the first that failed.
    bool waitForReplies(std::size_t first, std::optional<std::size_t> last, const QString &what);
    void reportUnmatched(const config::MainPortReply &reply);
    bool setError(const QString &text);

    const Invocation &m_invocation;
    QString m_address;
    config::ModuleSession m_session;
    config::MainPort m_mainPort{m_session};
    std::vector<Reply> m_round; // the replies of the requests of this round, in the order sent
    std::optional<config::MainPortReply> m_lastReply;
    std::size_t m_dropped = 0; // packets dropped for their checksum in this round
    QString m_error;
    QString m_step;
};

} // namespace tarn::ctl
