#include "modulelink.h"

#include "invocation.h"
#include "wait.h"

#include "netclient/dottedaddress.h"

namespace tarn::ctl {

std::optional<QString> moduleAddress(const QString &text)
{
    if (const auto address = netclient::dottedIPv4(text))
        return address->toString();
    return std::nullopt;
}

std::optional<QString> addressArgument(const Invocation &invocation, const QString &text, int &exitCode)
{
    const auto address = moduleAddress(text);
    if (!address)
        exitCode = invocation.usage(QStringLiteral("'%1' is not a dotted IPv4 address").arg(text));
    return address;
}

ModuleLink::ModuleLink(const Invocation &invocation, QString address)
    : m_invocation(invocation)
    , m_address(std::move(address))
{
    m_session.setConnectTimeout(invocation.timeoutMs());
    connect(&m_session, &config::ModuleSession::packetReceived, this, [this] { ++m_packets; });
    connect(&m_session, &config::ModuleSession::disconnected, this, [this] { m_lost = true; });
    connect(&m_mainPort, &config::MainPort::replyError, this, [this](const QString &caption, const QString &text) {
        m_replyError = caption + QStringLiteral(": ") + text;
    });
}

bool ModuleLink::setError(const QString &text)
{
    m_error = QStringLiteral("%1: %2").arg(m_address, text);
    return false;
}

bool ModuleLink::open(config::Port port)
{
    std::optional<netclient::TcpError> failure;
    bool up = false;
    const auto onConnected = connect(&m_session, &config::ModuleSession::connected, this, [&up] { up = true; });
    const auto onFailed = connect(&m_session, &config::ModuleSession::connectionFailed, this,
                                  [&failure](netclient::TcpError error) { failure = error; });
    m_step = QStringLiteral("connect");
    m_session.selectPort(port);
    m_lost = false;
    m_session.open(m_address, port);
    // The connect time-out ends the attempt itself; the margin only guards against a lost signal.
    const bool settled = waitUntil([&] { return up || failure; }, m_invocation.timeoutMs() + 1000);
    disconnect(onConnected);
    disconnect(onFailed);
    if (failure)
        return setError(QStringLiteral("cannot connect to port %1: %2")
                            .arg(config::portNumber(port))
                            .arg(netclient::toString(*failure)));
    if (!settled)
        return setError(QStringLiteral("no answer on port %1").arg(config::portNumber(port)));
    return true;
}

void ModuleLink::close()
{
    m_session.close();
}

bool ModuleLink::waitForPackets(int count, const QString &what)
{
    const int target = m_packets + count;
    waitUntil([&] { return m_packets >= target || m_lost; }, m_invocation.timeoutMs());
    if (!m_replyError.isEmpty())
        return setError(QStringLiteral("%1: %2").arg(what, m_replyError));
    if (m_packets >= target)
        return true;
    if (m_lost)
        return setError(QStringLiteral("the module closed the connection before answering the %1").arg(what));
    return setError(QStringLiteral("no answer to the %1 within %2 ms").arg(what).arg(m_invocation.timeoutMs()));
}

bool ModuleLink::exchange(const std::function<bool(config::MainPort &)> &request, const QString &what)
{
    m_replyError.clear();
    m_step = what;
    if (!request(m_mainPort))
        return setError(QStringLiteral("not connected to the main port for the %1").arg(what));
    return waitForPackets(1, what);
}

bool ModuleLink::command(const std::function<bool(config::MainPort &)> &request, const QString &what)
{
    m_step = what;
    if (!request(m_mainPort))
        return setError(QStringLiteral("not connected to the main port for the %1").arg(what));
    return readEverything();
}

bool ModuleLink::readEverything()
{
    m_mainPort.clear();
    if (!exchange([](config::MainPort &port) { return port.readSettings(); }, QStringLiteral("settings read")))
        return false;
    if (m_mainPort.kind() == protocol::DeviceKind::Unknown)
        return setError(QStringLiteral("the module reported no device type the tools know"));
    m_step = QStringLiteral("I/O read");
    return waitForPackets(1, QStringLiteral("I/O read"));
}

} // namespace tarn::ctl
