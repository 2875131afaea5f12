#pragma once

#include "replymatch.h"

#include "protocol/bytes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>

class QTimer;

namespace tarn::config {

class ModuleSession;

// One main-port request and its answer, from ModuleSession::request(). The reply knows what
// completes it (expectationOf the request's bytes): a read waits for the variable reply that
// carries every ID it asked, an I2C transfer or scan for its reply; a write or an action waits
// for nothing and is finished as soon as its bytes are handed to the connection. Requests that
// wait are answered oldest first (matchReply); a packet that answers none is the session's
// unmatchedReply(), never counted for any reply.
//
// Ownership, as with a network reply: the reply is a child of its session. While the session
// deletes its replies itself (ModuleSession::setAutoDeleteReplies, the default), a reply is
// deleted (deleteLater) once it has emitted finished(): read it in a slot of finished(). A
// caller that turns that off owns every reply it gets and deletes it when done; deleting a
// reply that has not finished withdraws it, and a packet that would have answered it then
// answers the next request that waits for the same.
class ModuleReply : public QObject {
    Q_OBJECT

public:
    // The one type of what can go wrong between a request and its answer.
    enum class Error {
        NoError,
        NotConnected,    // no connection for the main port stood: nothing was sent
        UnknownVariable, // the answer held a variable the tools do not know (variableId())
        ItemCut,         // an item of the answer ran past its data (variableId())
        StreamCut,       // the connection ended in the middle of a packet (bytesHeld() of it came)
        ConnectionLost,  // the connection ended before the answer came
        Timeout,         // no answer within timeout() milliseconds of the send
    };

    ~ModuleReply() override;

    // The request's bytes as they went out (or would have).
    const protocol::Bytes &request() const { return m_request; }
    // False for a write or an action: nothing the module sends back is this request's answer.
    bool waitsForReply() const { return m_expectation.kind != Expectation::Kind::None; }
    // True once the outcome is known. finished() follows, once, from the event loop when the
    // outcome was known at the send (a write, no connection), else at the moment it is known.
    bool isFinished() const { return m_finished; }
    Error error() const { return m_error; }
    // The outcome in this system's words; empty without an error.
    QString errorString() const;
    // The packet that answered the request; also set for an answer that could not be read to its
    // end (UnknownVariable, ItemCut), whose items before the fault were decoded.
    const std::optional<MainPortReply> &reply() const { return m_reply; }
    // The variable at which an UnknownVariable or ItemCut answer stopped.
    std::uint8_t variableId() const { return m_reply ? m_reply->stopId : 0; }
    // For StreamCut: the bytes of the packet that came before the end.
    std::size_t bytesHeld() const { return m_bytesHeld; }

    // Milliseconds the request may wait for its answer, counted from the send; 0 waits as long
    // as the connection stands. Setting it again counts from the send as well.
    void setTimeout(int milliseconds);
    int timeout() const { return m_timeoutMs; }

Q_SIGNALS:
    void finished();

private:
    friend class ModuleSession;

    ModuleReply(protocol::Bytes request, ModuleSession &session, bool autoDelete);
    // The session's side: the outcome, then finished().
    void answer(const MainPortReply &reply, ReplyMatch match);
    void fail(Error error, std::size_t bytesHeld = 0);
    void finishLater(Error error);
    void finish();

    protocol::Bytes m_request;
    Expectation m_expectation;
    ModuleSession *m_session; // cleared by the session when it goes first
    bool m_autoDelete;
    bool m_waiting = false; // in the session's list of requests that wait for an answer
    bool m_finished = false;
    bool m_emitted = false; // finished() went out
    Error m_error = Error::NoError;
    std::optional<MainPortReply> m_reply;
    std::size_t m_bytesHeld = 0;
    int m_timeoutMs = 0;
    QElapsedTimer m_sentAt;
    QTimer *m_timer = nullptr;
};

} // namespace tarn::config
