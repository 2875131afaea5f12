#include "modulesession.h"

#include "protocol/commands.h"
#include "protocol/constants.h"
#include "webload/webuploadsession.h"

#include <QPointer>

#include <algorithm>

namespace tarn::config {

namespace {

// The session's connection, lent to an upload only for the port it was made for.
class PortChannel final : public webload::UploadChannel {
public:
    PortChannel(ModuleSession &session, Port port)
        : m_session(session)
        , m_port(port)
    {
    }
    // Also false without a connection, since connectedPort() is then empty and equals no port.
    bool isOpen() const override { return m_session.connectedPort() == m_port; }
    bool send(protocol::ByteView bytes) override { return m_session.send(m_port, bytes); }
    void close() override
    {
        // Without this check an upload that closes its channel late would end a connection made
        // for another port.
        if (isOpen())
            m_session.close();
    }

private:
    ModuleSession &m_session;
    Port m_port;
};

QByteArray bytesOf(protocol::ByteView data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), static_cast<qsizetype>(data.size()));
}

} // namespace

quint16 portNumber(Port port)
{
    switch (port) {
    case Port::Uart:
        return protocol::UartPort;
    case Port::WebLoad:
        return protocol::WebLoadPort;
    case Port::Main:
        break;
    }
    return protocol::MainPort;
}

ModuleSession::ModuleSession(QObject *parent)
    : QObject(parent)
    , m_uploadChannel(std::make_unique<PortChannel>(*this, Port::WebLoad))
    , m_client(this)
    , m_reassembler([this](const protocol::ReceivedPacket &packet) { onPacket(packet); },
                    protocol::PacketReassembler::EmptyPackets::Deliver)
    , m_replyReader(catalogueReader(protocol::Catalogue::MainPortReply))
    , m_upload(std::make_unique<webload::WebUploadSession>(*m_uploadChannel))
{
    connect(&m_client, &netclient::TcpClient::connected, this, &ModuleSession::onConnected);
    connect(&m_client, &netclient::TcpClient::disconnected, this, &ModuleSession::onDisconnected);
    connect(&m_client, &netclient::TcpClient::errorOccurred, this, &ModuleSession::connectionFailed);
    connect(&m_client, &netclient::TcpClient::received, this, &ModuleSession::onReceived);
    connect(&m_client, &netclient::TcpClient::bytesWritten, this, &ModuleSession::bytesWritten);
}

ModuleSession::~ModuleSession()
{
    // The replies are children and go after this body: none may reach back into the session.
    for (ModuleReply *reply : m_waiting) {
        reply->m_waiting = false;
        reply->m_session = nullptr;
    }
    m_waiting.clear();
}

ModuleSession::OpenResult ModuleSession::open(const QString &address, Port port)
{
    return open(address, port, portNumber(port));
}

ModuleSession::OpenResult ModuleSession::open(const QString &address, Port port, quint16 number)
{
    if (m_client.isActive())
        return OpenResult::AlreadyConnected;
    m_client.cancel();
    // Set before the client opens, so that onConnected() reports the new port however soon the
    // connection stands.
    m_requestedPort = port;
    m_client.open(address, number);
    return OpenResult::Started;
}

void ModuleSession::close()
{
    m_client.close();
}

std::optional<Port> ModuleSession::connectedPort() const
{
    if (!m_client.isActive())
        return std::nullopt;
    // Still the port of the standing connection, because open() returns before changing it while
    // the client is active.
    return m_requestedPort;
}

void ModuleSession::readAs(Port port)
{
    if (port == m_readingPort)
        return;
    m_readingPort = port;
    Q_EMIT readingPortChanged(port);
}

bool ModuleSession::send(Port port, protocol::ByteView bytes)
{
    if (connectedPort() != port)
        return false;
    return m_client.send(bytes);
}

bool ModuleSession::send(Port port, const QByteArray &bytes)
{
    if (connectedPort() != port)
        return false;
    return m_client.send(bytes);
}

ModuleReply *ModuleSession::request(protocol::Bytes bytes)
{
    auto *reply = new ModuleReply(std::move(bytes), *this, m_autoDeleteReplies);
    if (!send(Port::Main, protocol::ByteView(reply->m_request))) {
        reply->finishLater(ModuleReply::Error::NotConnected);
    } else if (!reply->waitsForReply()) {
        reply->finishLater(ModuleReply::Error::NoError);
    } else {
        reply->m_waiting = true;
        m_waiting.push_back(reply);
        reply->setTimeout(m_replyTimeoutMs);
    }
    Q_EMIT requested(reply);
    return reply;
}

void ModuleSession::setReplyReader(ReplyReader reader)
{
    m_replyReader = reader ? std::move(reader) : catalogueReader(protocol::Catalogue::MainPortReply);
}

ModuleSession::ReplyReader ModuleSession::catalogueReader(protocol::Catalogue catalogue)
{
    return [catalogue](const protocol::ReceivedPacket &packet) {
        MainPortReply reply;
        reply.command = packet.command;
        reply.data = bytesOf(packet.data);
        if (protocol::isVariableReply(packet.command)) {
            protocol::ItemReader reader(packet.data, catalogue);
            while (const auto item = reader.next())
                reply.ids.push_back(item->id);
            reply.stop = reader.stop();
            reply.stopId = reader.stopId();
        }
        return std::optional<MainPortReply>(std::move(reply));
    };
}

void ModuleSession::withdraw(ModuleReply *reply)
{
    reply->m_waiting = false;
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), reply), m_waiting.end());
}

// Each packet goes to its listeners, then completes the oldest request it answers.
void ModuleSession::onPacket(const protocol::ReceivedPacket &packet)
{
    // A packet without data is for no window; it still answers a request (a write-only I2C
    // transfer, the scan of an empty bus).
    if (!packet.data.empty())
        Q_EMIT packetReceived(packet);
    // The reader may send requests of its own (the main port's read of a device's view): they
    // join the list before it is walked.
    const std::optional<MainPortReply> reply = m_replyReader(packet);
    if (!reply)
        return;
    for (ModuleReply *waiting : m_waiting) {
        const ReplyMatch match = matchReply(waiting->m_expectation, *reply);
        if (match == ReplyMatch::Unrelated)
            continue;
        withdraw(waiting);
        waiting->answer(*reply, match);
        return;
    }
    Q_EMIT unmatchedReply(*reply);
}

void ModuleSession::onConnected()
{
    // A partial packet left by an earlier connection belongs to no stream of this one.
    m_reassembler.discardPartialPacket();
    Q_EMIT connected(m_requestedPort);
}

void ModuleSession::onReceived(const QByteArray &block)
{
    if (block.isEmpty())
        return;
    switch (m_readingPort) {
    case Port::Uart:
        Q_EMIT uartReceived(block);
        break;
    case Port::WebLoad:
        Q_EMIT webLoadReceived(block);
        m_upload->HandleWebLoadBlock(block);
        break;
    case Port::Main: {
        const protocol::FeedSummary summary = m_reassembler.feed(protocol::ByteView(
            reinterpret_cast<const std::uint8_t *>(block.constData()), static_cast<std::size_t>(block.size())));
        for (std::size_t i = 0; i < summary.badChecksum; ++i)
            Q_EMIT packetDropped(protocol::FrameOutcome::BadChecksum);
        for (std::size_t i = 0; i < summary.tooLong; ++i)
            Q_EMIT packetDropped(protocol::FrameOutcome::TooLong);
        break;
    }
    }
}

void ModuleSession::onDisconnected()
{
    // The partial packet stays until the next connection discards it; the requests waiting
    // learn now that the rest will never come.
    const std::size_t held = m_reassembler.fillIndex();
    // A slot of one reply's finished() may delete another.
    std::vector<QPointer<ModuleReply>> ended(m_waiting.begin(), m_waiting.end());
    for (ModuleReply *reply : m_waiting)
        reply->m_waiting = false;
    m_waiting.clear();
    for (const QPointer<ModuleReply> &reply : ended) {
        if (reply)
            reply->fail(held > 0 ? ModuleReply::Error::StreamCut : ModuleReply::Error::ConnectionLost, held);
    }
    Q_EMIT disconnected();
    Q_EMIT m_uploadChannel->ended();
}

} // namespace tarn::config
