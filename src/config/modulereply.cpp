#include "modulereply.h"

#include "modulesession.h"

#include "protocol/replyerror.h"

#include <QTimer>

#include <algorithm>

namespace tarn::config {

ModuleReply::ModuleReply(protocol::Bytes request, ModuleSession &session, bool autoDelete)
    : QObject(&session)
    , m_request(std::move(request))
    , m_expectation(expectationOf(m_request))
    , m_session(&session)
    , m_autoDelete(autoDelete)
{
    m_sentAt.start();
}

ModuleReply::~ModuleReply()
{
    if (m_waiting && m_session)
        m_session->withdraw(this);
}

QString ModuleReply::errorString() const
{
    switch (m_error) {
    case Error::NoError:
        break;
    case Error::NotConnected:
        return QStringLiteral("not connected to the main port");
    case Error::UnknownVariable:
    case Error::ItemCut: {
        const auto code = m_error == Error::ItemCut ? protocol::ReplyError::Code::IncompleteVariable
                                                    : protocol::ReplyError::Code::UnknownVariable;
        return QString::fromStdString(protocol::toString({code, variableId()}, protocol::Wording::Detailed));
    }
    case Error::StreamCut:
        return QStringLiteral("the module closed the connection in the middle of a reply (%1 bytes of it came)")
            .arg(m_bytesHeld);
    case Error::ConnectionLost:
        return QStringLiteral("the module closed the connection before answering");
    case Error::Timeout:
        return QStringLiteral("no answer within %1 ms").arg(m_timeoutMs);
    }
    return {};
}

void ModuleReply::setTimeout(int milliseconds)
{
    m_timeoutMs = std::max(milliseconds, 0);
    if (m_finished || !m_waiting)
        return;
    if (m_timeoutMs == 0) {
        if (m_timer)
            m_timer->stop();
        return;
    }
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, [this] {
            if (m_session)
                m_session->withdraw(this);
            fail(Error::Timeout);
        });
    }
    const qint64 left = std::max<qint64>(0, m_timeoutMs - m_sentAt.elapsed());
    m_timer->start(static_cast<int>(left));
}

void ModuleReply::answer(const MainPortReply &reply, ReplyMatch match)
{
    m_reply = reply;
    if (match == ReplyMatch::Completes)
        m_error = Error::NoError;
    else
        m_error = reply.stop == protocol::ItemReader::Stop::Truncated ? Error::ItemCut : Error::UnknownVariable;
    finish();
}

void ModuleReply::fail(Error error, std::size_t bytesHeld)
{
    m_error = error;
    m_bytesHeld = bytesHeld;
    finish();
}

void ModuleReply::finishLater(Error error)
{
    m_error = error;
    m_finished = true;
    QMetaObject::invokeMethod(this, &ModuleReply::finish, Qt::QueuedConnection);
}

void ModuleReply::finish()
{
    if (m_emitted)
        return;
    m_emitted = true;
    m_finished = true;
    if (m_timer)
        m_timer->stop();
    Q_EMIT finished();
    if (m_autoDelete)
        deleteLater();
}

} // namespace tarn::config
