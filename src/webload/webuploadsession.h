#pragma once

#include "protocol/bytes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <memory>

namespace tarn::netclient {
class TcpClient;
}

namespace tarn::webload {

class WebUpload;

enum class UploadOutcome {
    Completed,       // every block went out and the session closed the connection
    ConnectionEnded, // the connection ended before the last block
    NoReply,         // the module did not answer within the bound
    NotConnected,    // no connection made for the upload port to start on
    TooLong,         // the buffer is longer than the block offsets can place; nothing was sent
};

struct UploadResult {
    UploadOutcome outcome = UploadOutcome::Completed;
    std::size_t blocksSent = 0; // block packets that went out, the last one included
    std::size_t blocks = 0;     // block packets the whole buffer needs
    std::size_t length = 0;     // bytes of the buffer
    int replyTimeoutMs = 0;     // the bound in force
    QString moduleText;         // the module's status text of its last reply, as it stands
    // The module's last reply came after the last block: only then does its text speak of the
    // whole upload. The exchange normally ends with the last block, unanswered.
    bool lastBlockAnswered = false;

    bool completed() const { return outcome == UploadOutcome::Completed; }
};

// "Upload not completed: ..." with what was sent, "Upload not started: ..." for a buffer too
// long to upload, "Socket not active !", or, for a completed upload, "Upload completed: all 72
// blocks sent (4 598 bytes).", followed by the module's words only when they answered the last
// block: a status from before it tells of a part of the bundle, not of the result.
QString toString(const UploadResult &result);

// "All 72 blocks sent (4 598 bytes)", "1 block sent (33 bytes)": what is known once the last
// block is out.
QString allBlocksSentText(std::size_t blocks, std::size_t length);

// The connection an upload goes over, lent by the object that owns it and its rules: open only
// while a connection made for the module's port 8004 stands. ended() follows the end of that
// connection, whoever ended it.
class UploadChannel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // Writes every byte while open; false, and nothing written, otherwise.
    virtual bool send(protocol::ByteView bytes) = 0;
    // Ends the connection; ended() is emitted before this returns.
    virtual void close() = 0;

Q_SIGNALS:
    void ended();
};

// One upload over an established connection to the module's port 8004: sends the start packet,
// answers each reply the owner passes in with the next block, closes the connection after the
// last one, and reports one outcome with finished(). Each wait for the module is bounded: a
// module that stays silent for the reply time-out ends the upload (NoReply), and the connection
// is closed once finished() has returned, unless the owner closed it there.
//
// The owner passes in every block read on the connection while its port is the upload's; the
// end of the connection comes from the channel (the owner may tell it earlier with
// connectionEnded()).
class WebUploadSession : public QObject {
    Q_OBJECT

public:
    static constexpr int DefaultReplyTimeoutMs = 10000;

    explicit WebUploadSession(UploadChannel &channel, QObject *parent = nullptr);
    // Over a client whose connection its owner made for the upload port itself.
    explicit WebUploadSession(netclient::TcpClient &client, QObject *parent = nullptr);
    ~WebUploadSession() override;

    // Milliseconds the module may take for each reply, the first one included.
    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }

    // Starts uploading `buffer` (an upload under way is dropped without a word). A buffer longer
    // than MaxUploadLength: finished(TooLong) and false, nothing sent and the connection left
    // as it is. Without an open channel: finished(NotConnected) and false, nothing sent.
    bool start(protocol::Bytes buffer);
    // The same with a buffer that is only read, and may be shared by other uploads.
    bool start(std::shared_ptr<const protocol::Bytes> buffer);

    // One block read on the connection: one reply of the module. Blocks that are not replies
    // are ignored and do not count as a sign of the module.
    void HandleWebLoadReply(protocol::ByteView block);
    void HandleWebLoadBlock(const QByteArray &block);

    // The connection ended: a running upload finishes, as completed when its last block went
    // out, otherwise as ConnectionEnded. Does nothing when no upload runs.
    void connectionEnded();

    // Drops a running upload without finished(); the connection is left as it is.
    void cancel();

    bool isUploading() const { return m_upload != nullptr; }
    // The present or last upload sent its last block.
    bool complete() const { return m_complete; }
    std::size_t blocksSent() const;
    std::size_t blocks() const { return m_blocks; }

Q_SIGNALS:
    // The module's status text of each reply (one character per byte), and once the last block
    // is out, allBlocksSentText(): the module's text before it does not tell the result.
    void statusChanged(const QString &text);
    // Percent of the buffer sent, 0 to 100; 100 once the last block is out.
    void progressChanged(int percent);
    void finished(const tarn::webload::UploadResult &result);

private:
    WebUploadSession(std::unique_ptr<UploadChannel> ownChannel, UploadChannel *channel, QObject *parent);
    void replyTimedOut();
    void finish(UploadOutcome outcome);

    std::unique_ptr<UploadChannel> m_ownChannel; // the client's, when made over a client
    UploadChannel &m_channel;
    QTimer m_replyTimer;
    std::unique_ptr<WebUpload> m_upload; // from the start packet to the outcome
    int m_replyTimeoutMs = DefaultReplyTimeoutMs;
    std::size_t m_blocks = 0;
    std::size_t m_length = 0;
    std::size_t m_lastBlocksSent = 0;
    QString m_moduleText;
    bool m_complete = false;
    bool m_lastBlockAnswered = false;
};

} // namespace tarn::webload
