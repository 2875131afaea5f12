#pragma once

#include "config/mainport.h"
#include "config/modulesession.h"
#include "invocation.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarn::ctl {

// A dotted IPv4 address from the command line, or nothing (the caller names it in a usage error).
std::optional<QString> moduleAddress(const QString &text);
// The same for a subcommand's argument: on a wrong text, the usage error naming it goes out and
// `exitCode` takes its status.
std::optional<QString> addressArgument(const Invocation &invocation, const QString &text, int &exitCode);

// One module's connection as a subcommand uses it: open, one request and its reply at a time,
// every wait bounded by the invocation's time-out, and a failure that names the module.
class ModuleLink : public QObject {
    Q_OBJECT
public:
    ModuleLink(const Invocation &invocation, QString address);

    bool open(config::Port port);
    void close();

    // Sends a main-port request and waits for the reply packet that answers it.
    bool exchange(const std::function<bool(config::MainPort &)> &request, const QString &what);
    // Sends a request the module does not answer (save, restore), then reads everything: the
    // module answers in order, so that reply comes after the request was carried out.
    bool command(const std::function<bool(config::MainPort &)> &request, const QString &what);
    // Settings, device type, and the I/O of its view (the main port asks for them itself once
    // it knows the type).
    bool readEverything();

    config::ModuleSession &session() { return m_session; }
    config::MainPort &mainPort() { return m_mainPort; }
    const QString &address() const { return m_address; }
    // Why the last step failed: a sentence that names the module.
    const QString &error() const { return m_error; }
    // The same with the step it failed at.
    Failure failure() const { return {m_error, m_step}; }

private:
    bool waitForPackets(int count, const QString &what);
    bool setError(const QString &text);

    const Invocation &m_invocation;
    QString m_address;
    config::ModuleSession m_session;
    config::MainPort m_mainPort{m_session};
    int m_packets = 0;
    QString m_replyError;
    bool m_lost = false;
    QString m_error;
    QString m_step;
};

} // namespace tarn::ctl
