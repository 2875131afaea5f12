#include "webuploadsession.h"

#include "webfilelist.h"
#include "webupload.h"

#include "netclient/tcpclient.h"
#include "protocol/constants.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcUpload, "tarn.webload")

namespace tarn::webload {

namespace {

std::size_t blocksOf(std::size_t length)
{
    // Rounds up so that a partly filled last block counts: 15044 bytes in 64-byte blocks give
    // (15044 + 63) / 64 = 236. An empty buffer gives 0.
    return (length + protocol::WebBlockSize - 1) / protocol::WebBlockSize;
}

// "1 block", "2 blocks".
QString blocksText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(count);
}

QString bytesText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 byte")
                      : QStringLiteral("%1 bytes").arg(groupedNumber(static_cast<qint64>(count)));
}

// A client whose connection its owner made for the upload port.
class ClientChannel final : public UploadChannel {
public:
    explicit ClientChannel(netclient::TcpClient &client)
        : m_client(client)
    {
        // Signal to signal: within one thread the client's disconnect is passed on as ended() at
        // once.
        connect(&m_client, &netclient::TcpClient::disconnected, this, &UploadChannel::ended);
    }
    bool isOpen() const override { return m_client.isActive(); }
    bool send(protocol::ByteView bytes) override { return m_client.send(bytes); }
    void close() override { m_client.close(); }

private:
    // Borrowed, not owned: the client has to outlive this channel.
    netclient::TcpClient &m_client;
};

// The module's status is its own text: it is quoted as it stands, after a word saying whose it is.
QString withModuleText(QString text, const QString &moduleText)
{
    QString said = moduleText;
    // NULs go before the trimming, because trimmed() strips only whitespace and a NUL at the end
    // would shield the spaces before it. A status made of NULs and spaces alone adds nothing to
    // the sentence.
    said.remove(QChar(u'\0'));
    said = said.trimmed();
    if (!said.isEmpty())
        text += QStringLiteral(" The module says: ") + said;
    return text;
}

} // namespace

QString toString(const UploadResult &result)
{
    switch (result.outcome) {
    case UploadOutcome::Completed: {
        QString sent = allBlocksSentText(result.blocks, result.length);
        sent = QStringLiteral("Upload completed: %1%2.").arg(sent.front().toLower(), sent.mid(1));
        return result.lastBlockAnswered ? withModuleText(sent, result.moduleText) : sent;
    }
    case UploadOutcome::ConnectionEnded:
        return QStringLiteral("Upload not completed: the connection ended after %1 of %2.")
            .arg(result.blocksSent)
            .arg(blocksText(result.blocks));
    case UploadOutcome::NoReply:
        return QStringLiteral("Upload not completed: no reply from the module within %1 s, after %2 of %3.")
            .arg(result.replyTimeoutMs / 1000.0)
            .arg(result.blocksSent)
            .arg(blocksText(result.blocks));
    case UploadOutcome::TooLong:
        return QStringLiteral("Upload not started: %1 are more than the %2 an upload can place.")
            .arg(bytesText(result.length), groupedNumber(static_cast<qint64>(MaxUploadLength)));
    case UploadOutcome::NotConnected:
        return QStringLiteral("Socket not active !");
    }
    return {};
}

QString allBlocksSentText(std::size_t blocks, std::size_t length)
{
    const QString sent =
        blocks == 1 ? QStringLiteral("1 block sent") : QStringLiteral("All %1 sent").arg(blocksText(blocks));
    return QStringLiteral("%1 (%2)").arg(sent, bytesText(length));
}

WebUploadSession::WebUploadSession(UploadChannel &channel, QObject *parent)
    : WebUploadSession(nullptr, &channel, parent)
{
}

WebUploadSession::WebUploadSession(netclient::TcpClient &client, QObject *parent)
    : WebUploadSession(std::make_unique<ClientChannel>(client), nullptr, parent)
{
}

// The public constructors pass either an owned channel or a lent one, and null for the other.
// m_ownChannel is declared before m_channel, so it is already filled when the reference binds to
// it; the parameter has been moved from by then.
WebUploadSession::WebUploadSession(std::unique_ptr<UploadChannel> ownChannel, UploadChannel *channel, QObject *parent)
    : QObject(parent)
    , m_ownChannel(std::move(ownChannel))
    , m_channel(channel != nullptr ? *channel : *m_ownChannel)
{
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &WebUploadSession::replyTimedOut);
    connect(&m_channel, &UploadChannel::ended, this, &WebUploadSession::connectionEnded);
}

// Defined here because the header only declares WebUpload, and unique_ptr needs the complete type
// to delete it.
WebUploadSession::~WebUploadSession() = default;

std::size_t WebUploadSession::blocksSent() const
{
    return m_upload ? m_upload->blockIndex() : m_lastBlocksSent;
}

bool WebUploadSession::start(protocol::Bytes buffer)
{
    return start(std::make_shared<const protocol::Bytes>(std::move(buffer)));
}

bool WebUploadSession::start(std::shared_ptr<const protocol::Bytes> buffer)
{
    cancel();
    if (!buffer)
        buffer = std::make_shared<const protocol::Bytes>();
    m_blocks = blocksOf(buffer->size());
    m_length = buffer->size();
    m_lastBlocksSent = 0;
    m_moduleText.clear();
    m_complete = false;
    m_lastBlockAnswered = false;
    // The block's offset field would wrap and the module write over the start of the bundle.
    if (buffer->size() > MaxUploadLength) {
        finish(UploadOutcome::TooLong);
        return false;
    }
    if (!m_channel.isOpen()) {
        finish(UploadOutcome::NotConnected);
        return false;
    }
    m_upload = std::make_unique<WebUpload>(std::move(buffer));
    m_channel.send(m_upload->start());
    m_replyTimer.start(m_replyTimeoutMs);
    return true;
}

void WebUploadSession::HandleWebLoadBlock(const QByteArray &block)
{
    HandleWebLoadReply(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                          static_cast<std::size_t>(block.size())));
}

void WebUploadSession::HandleWebLoadReply(protocol::ByteView block)
{
    if (!m_upload)
        return;
    const WebLoadReplyAction action = m_upload->HandleWebLoadReply(block);
    if (!action.status)
        return;
    m_lastBlockAnswered = m_complete;
    m_complete = action.complete;
    m_moduleText = QString::fromLatin1(action.status->data(), static_cast<qsizetype>(action.status->size()));
    Q_EMIT statusChanged(m_moduleText);
    if (!m_upload)
        return; // a handler of the status ended the upload
    if (!action.packet.empty())
        m_channel.send(action.packet);
    for (const int percent : action.progress)
        Q_EMIT progressChanged(percent);
    if (!m_upload)
        return;
    // The module's text came before the last block: it is not the upload's result.
    if (m_complete && !m_lastBlockAnswered) {
        Q_EMIT statusChanged(allBlocksSentText(m_blocks, m_length));
        if (!m_upload)
            return;
    }
    if (!action.close) {
        m_replyTimer.start(m_replyTimeoutMs);
        return;
    }
    // The close runs the disconnect, and with it connectionEnded(), before it returns; the
    // outcome is given here only when no disconnect came.
    m_replyTimer.stop();
    m_channel.close();
    if (m_upload)
        finish(UploadOutcome::Completed);
}

void WebUploadSession::connectionEnded()
{
    // The test keeps a disconnect that follows finish(), as after a time-out, from reporting a
    // second outcome.
    if (m_upload)
        finish(m_complete ? UploadOutcome::Completed : UploadOutcome::ConnectionEnded);
}

void WebUploadSession::replyTimedOut()
{
    if (!m_upload)
        return;
    qCInfo(lcUpload) << "no reply from the module within" << m_replyTimeoutMs << "ms";
    // Comes before the close, whose disconnect would otherwise find the upload still running and
    // report ConnectionEnded.
    finish(UploadOutcome::NoReply);
    // The module may still be waiting for a block or sending a late reply: the exchange cannot
    // go on, so the connection goes.
    m_channel.close();
}

void WebUploadSession::cancel()
{
    m_replyTimer.stop();
    // Keeps the count for blocksSent(), which has no WebUpload to ask after the reset. With no
    // upload running, the earlier count stays.
    if (m_upload)
        m_lastBlocksSent = m_upload->blockIndex();
    m_upload.reset();
}

void WebUploadSession::finish(UploadOutcome outcome)
{
    UploadResult result;
    result.outcome = outcome;
    result.blocksSent = blocksSent();
    result.blocks = m_blocks;
    result.length = m_length;
    result.replyTimeoutMs = m_replyTimeoutMs;
    result.moduleText = m_moduleText;
    result.lastBlockAnswered = m_lastBlockAnswered;
    cancel();
    Q_EMIT finished(result);
}

} // namespace tarn::webload
