#include "livepoll.h"

#include "mainport.h"
#include "modulesession.h"

#include "protocol/requests.h"

namespace tarn::config {

LivePoll::LivePoll(MainPort &mainPort, QObject *parent)
    : QObject(parent)
    , m_mainPort(mainPort)
{
    // The period is a bound on the rate, so the timer must not fire early.
    m_next.setSingleShot(true);
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, &LivePoll::nextRead);
    ModuleSession &session = m_mainPort.session();
    connect(&session, &ModuleSession::disconnected, this, &LivePoll::end);
    connect(&session, &ModuleSession::readingPortChanged, this, [this](Port port) {
        if (port != Port::Main)
            end();
    });
}

LivePoll::~LivePoll()
{
    release();
}

bool LivePoll::canRead() const
{
    const ModuleSession &session = m_mainPort.session();
    return session.connectedPort() == Port::Main && session.readingPort() == Port::Main;
}

bool LivePoll::start()
{
    if (m_active)
        return true;
    if (!canRead())
        return false;
    m_active = true;
    read();
    return true;
}

void LivePoll::stop()
{
    m_active = false;
    m_next.stop();
    release();
}

void LivePoll::end()
{
    if (!m_active)
        return;
    stop();
    Q_EMIT ended();
}

// The view decides the read: the box's read carries its supply and warnings, so that the
// settings page follows too.
void LivePoll::read()
{
    if (!canRead()) {
        end();
        return;
    }
    const bool box = m_mainPort.view() == protocol::DeviceView::Box;
    m_sinceRead.start();
    ModuleReply *reply = m_mainPort.session().request(box ? protocol::BoxReadRequest() : protocol::BoardReadRequest());
    m_reply = reply;
    connect(reply, &ModuleReply::finished, this, &LivePoll::readFinished);
    reply->setTimeout(static_cast<int>(m_replyTimeout.count()));
}

void LivePoll::readFinished()
{
    // The values it carried are already shown: the main port decodes every reply it reads.
    const ModuleReply *const reply = m_reply.data();
    const bool lost = reply && reply->error() == ModuleReply::Error::NotConnected;
    release();
    if (lost) {
        end();
        return;
    }
    nextRead();
}

void LivePoll::nextRead()
{
    if (!m_active || m_reply)
        return;
    const auto since = std::chrono::milliseconds(m_sinceRead.elapsed());
    if (since < Period)
        m_next.start(Period - since);
    else
        read();
}

// Lets go of the read under way; a reply the session does not delete itself is deleted here
// (withdrawn, when it is still waiting).
void LivePoll::release()
{
    if (!m_reply)
        return;
    disconnect(m_reply, nullptr, this, nullptr);
    if (!m_mainPort.session().autoDeleteReplies())
        m_reply->deleteLater();
    m_reply = nullptr;
}

} // namespace tarn::config
