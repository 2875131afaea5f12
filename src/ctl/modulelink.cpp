#include "modulelink.h"

#include "invocation.h"
#include "wait.h"

#include "protocol/device.h"
#include "protocol/replyerror.h"

#include <algorithm>

namespace tarn::ctl {

ModuleLink::ModuleLink(const Invocation &invocation, QString address)
    : m_invocation(invocation)
    , m_address(std::move(address))
{
    m_session.setConnectTimeout(invocation.timeoutMs());
    // Every reply is waited for here, and is this link's to delete.
    m_session.setAutoDeleteReplies(false);
    m_session.setReplyTimeout(invocation.timeoutMs());
    connect(&m_session, &config::ModuleSession::requested, this,
            [this](config::ModuleReply *reply) { m_round.emplace_back(reply); });
    connect(&m_session, &config::ModuleSession::packetDropped, this, [this] { ++m_dropped; });
    connect(&m_session, &config::ModuleSession::unmatchedReply, this, &ModuleLink::reportUnmatched);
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
    m_step = steps::Connect;
    m_session.readAs(port);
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

// A reply that answers nothing awaited is the module's own affair (an echo of a write, an
// answer to an action): it is decoded as the windows decode it, and what they would show in
// a box goes to standard error, but it completes nothing.
void ModuleLink::reportUnmatched(const config::MainPortReply &reply)
{
    if (const auto error = protocol::replyErrorOf(reply.stop, reply.stopId))
        m_invocation.message(QStringLiteral("%1: a reply that answers no request (code 0x%2): %3")
                                 .arg(m_address)
                                 .arg(reply.command, 4, 16, QLatin1Char('0'))
                                 .arg(QString::fromStdString(protocol::toString(*error, protocol::Wording::Detailed))));
}

void ModuleLink::startRound(const QString &step)
{
    m_step = step;
    m_round.clear();
    m_lastReply.reset();
    m_dropped = 0;
}

bool ModuleLink::waitForReplies(std::size_t first, std::optional<std::size_t> last, const QString &what)
{
    const auto inRange = [&] {
        const std::size_t end = last ? std::min(*last + 1, m_round.size()) : m_round.size();
        return std::pair(m_round.begin() + static_cast<std::ptrdiff_t>(std::min(first, end)),
                         m_round.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // A time-out is said once the others have settled: a reply that failed says more.
    const auto failed = [&]() -> const config::ModuleReply * {
        const auto [from, to] = inRange();
        const auto found = std::find_if(from, to, [](const Reply &reply) {
            using Error = config::ModuleReply::Error;
            return reply->isFinished() && reply->error() != Error::NoError && reply->error() != Error::Timeout;
        });
        return found == to ? nullptr : found->get();
    };
    const auto settled = [&] {
        const auto [from, to] = inRange();
        return std::all_of(from, to, [](const Reply &reply) { return reply->isFinished(); });
    };
    // Each reply ends its own wait at the invocation's time-out; the margin only guards against
    // a lost timer.
    waitUntil([&] { return settled() || failed(); }, 2 * m_invocation.timeoutMs() + 1000);
    if (const config::ModuleReply *reply = failed())
        return setError(QStringLiteral("%1: %2").arg(what, reply->errorString()));
    const auto [from, to] = inRange();
    const bool answered = std::all_of(from, to, [](const Reply &reply) {
        return reply->isFinished() && reply->error() == config::ModuleReply::Error::NoError;
    });
    if (answered) {
        if (from != to)
            m_lastReply = (to - 1)->get()->reply();
        return true;
    }
    QString text = QStringLiteral("no answer to the %1 within %2 ms").arg(what).arg(m_invocation.timeoutMs());
    if (m_dropped > 0)
        text += m_dropped == 1 ? QStringLiteral(" (1 packet with a wrong checksum was dropped)")
                               : QStringLiteral(" (%1 packets with a wrong checksum were dropped)").arg(m_dropped);
    return setError(text);
}

bool ModuleLink::exchange(const std::function<bool(config::MainPort &)> &request, const QString &what,
                          const QString &step)
{
    startRound(step);
    if (!request(m_mainPort))
        return setError(QStringLiteral("not connected to the main port for the %1").arg(what));
    return waitForReplies(0, std::nullopt, what);
}

bool ModuleLink::command(const std::function<bool(config::MainPort &)> &request, const QString &what)
{
    return exchange(request, what) && readEverything(steps::ReadBack);
}

bool ModuleLink::readSettings(const QString &step)
{
    m_mainPort.clear();
    startRound(step);
    const QString what = QStringLiteral("settings read");
    if (!m_mainPort.readSettings())
        return setError(QStringLiteral("not connected to the main port for the %1").arg(what));
    if (!waitForReplies(0, 0, what))
        return false;
    if (m_mainPort.kind() == protocol::DeviceKind::Unknown)
        return setError(QStringLiteral("the module reported no device type the tools know"));
    return true;
}

bool ModuleLink::readEverything(const QString &step)
{
    // The settings read, then the read of the view's I/O that its device type made the main
    // port send.
    return readSettings(step) && waitForReplies(1, std::nullopt, QStringLiteral("I/O read"));
}

} // namespace tarn::ctl
