#include "modulelink.h"

#include "invocation.h"
#include "wait.h"

#include "protocol/device.h"
#include "protocol/replyerror.h"

#include <algorithm>
#include <limits>

namespace tarn::ctl {

ModuleLink::ModuleLink(const Invocation &invocation, QString address)
    : m_invocation(invocation)
    , m_address(std::move(address))
{
    m_session.setConnectTimeout(invocation.timeoutMs());
    connect(&m_tracker, &config::RequestTracker::unmatchedReply, this, &ModuleLink::reportUnmatched);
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

// A reply that could not be read is said as its error, with the variable named; a connection
// that failed under the reply in this tool's own words.
QString ModuleLink::faultText(const config::RequestTracker::Fault &fault) const
{
    using Kind = config::RequestTracker::Fault::Kind;
    switch (fault.kind) {
    case Kind::UnknownVariable:
    case Kind::ItemCut: {
        const auto code = fault.kind == Kind::ItemCut ? protocol::ReplyError::Code::IncompleteVariable
                                                      : protocol::ReplyError::Code::UnknownVariable;
        return QString::fromStdString(protocol::toString({code, fault.id}, protocol::Wording::Detailed));
    }
    case Kind::StreamCut:
        return QStringLiteral("the module closed the connection in the middle of a reply (%1 bytes of it came)")
            .arg(fault.bytes);
    case Kind::ConnectionLost:
        break;
    }
    return QStringLiteral("the module closed the connection before answering");
}

bool ModuleLink::waitForReplies(int since, int upTo, const QString &what)
{
    waitUntil([&] { return m_tracker.settledSince(since, upTo) || m_tracker.failedSince(since, upTo); },
              m_invocation.timeoutMs());
    if (const auto failed = m_tracker.failedSince(since, upTo)) {
        const auto fault = m_tracker.fault(*failed);
        return setError(QStringLiteral("%1: %2").arg(what, fault ? faultText(*fault) : QString()));
    }
    if (m_tracker.settledSince(since, upTo)) {
        m_lastReply = m_tracker.reply(std::min(upTo, m_tracker.lastRequest()));
        return true;
    }
    QString text = QStringLiteral("no answer to the %1 within %2 ms").arg(what).arg(m_invocation.timeoutMs());
    if (m_tracker.droppedPackets() > m_droppedBefore)
        text += m_tracker.droppedPackets() - m_droppedBefore == 1
            ? QStringLiteral(" (1 packet with a wrong checksum was dropped)")
            : QStringLiteral(" (%1 packets with a wrong checksum were dropped)")
                  .arg(m_tracker.droppedPackets() - m_droppedBefore);
    return setError(text);
}

bool ModuleLink::exchange(const std::function<bool(config::MainPort &)> &request, const QString &what,
                          const QString &step)
{
    m_step = step;
    m_lastReply.reset();
    m_droppedBefore = m_tracker.droppedPackets();
    const int since = m_tracker.lastRequest();
    if (!request(m_mainPort))
        return setError(QStringLiteral("not connected to the main port for the %1").arg(what));
    return waitForReplies(since, std::numeric_limits<int>::max(), what);
}

bool ModuleLink::command(const std::function<bool(config::MainPort &)> &request, const QString &what)
{
    return exchange(request, what) && readEverything(steps::ReadBack);
}

bool ModuleLink::readSettings(const QString &step)
{
    m_mainPort.clear();
    m_droppedBefore = m_tracker.droppedPackets();
    const QString what = QStringLiteral("settings read");
    m_step = step;
    if (!m_mainPort.readSettings())
        return setError(QStringLiteral("not connected to the main port for the %1").arg(what));
    const int settings = m_tracker.lastRequest();
    if (!waitForReplies(settings - 1, settings, what))
        return false;
    if (m_mainPort.kind() == protocol::DeviceKind::Unknown)
        return setError(QStringLiteral("the module reported no device type the tools know"));
    return true;
}

bool ModuleLink::readEverything(const QString &step)
{
    // The settings read, then the read of the view's I/O that its device type made the main
    // port send.
    const int settings = m_tracker.lastRequest() + 1;
    return readSettings(step) && waitForReplies(settings, std::numeric_limits<int>::max(), QStringLiteral("I/O read"));
}

} // namespace tarn::ctl
