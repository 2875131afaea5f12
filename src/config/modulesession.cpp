/*
 * Turns the events of one TCP client into signals sorted by port. open() records the port asked
 * for, and send() and the upload channel check that record before they touch the connection. What
 * arrives is sorted by a separate value, the reading port: UART and upload blocks are passed on
 * raw, while main-port blocks run through the reassembler, whose callback emits the finished
 * packets. A disconnection is reported in a fixed order, which the waiting requests depend on.
 */
#include "modulesession.h"

#include "protocol/constants.h"
#include "webload/webuploadsession.h"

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
    , m_reassembler(
          [this](const protocol::ReceivedPacket &packet) {
              // Packets without data reach this callback because the reassembler is set to deliver
              // them; their own signal keeps packetReceived() to packets that carry data.
              if (packet.data.empty())
                  Q_EMIT emptyPacketReceived(packet);
              else
                  Q_EMIT packetReceived(packet);
          },
          protocol::PacketReassembler::EmptyPackets::Deliver)
{
    connect(&m_client, &netclient::TcpClient::connected, this, &ModuleSession::onConnected);
    connect(&m_client, &netclient::TcpClient::disconnected, this, &ModuleSession::onDisconnected);
    connect(&m_client, &netclient::TcpClient::errorOccurred, this, &ModuleSession::connectionFailed);
    connect(&m_client, &netclient::TcpClient::received, this, &ModuleSession::onReceived);
    connect(&m_client, &netclient::TcpClient::bytesWritten, this, &ModuleSession::bytesWritten);
}

// Defined here because the header only forward-declares webload::UploadChannel, and the unique_ptr
// needs the complete type to delete it.
ModuleSession::~ModuleSession() = default;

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
    // Looked up once per block: a slot that calls readAs() changes how the next block is read, not
    // this one.
    switch (m_readingPort) {
    case Port::Uart:
        Q_EMIT uartReceived(block);
        break;
    case Port::WebLoad:
        Q_EMIT webLoadReceived(block);
        break;
    case Port::Main: {
        const protocol::FeedSummary summary = m_reassembler.feed(protocol::ByteView(
            reinterpret_cast<const std::uint8_t *>(block.constData()), static_cast<std::size_t>(block.size())));
        // feed() returns the drops as counts, so they are signalled one by one after it, without
        // their place among the block's packets.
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
    // The partial packet stays until the next connection discards it; the wait for its reply
    // learns now that the rest will never come.
    if (m_reassembler.fillIndex() > 0)
        Q_EMIT streamCut(m_reassembler.fillIndex());
    // Must follow streamCut(): RequestTracker fails its waiting requests on the first of the two
    // signals, and the other order would record a lost connection instead of a cut packet.
    Q_EMIT disconnected();
    Q_EMIT m_uploadChannel->ended();
}

} // namespace tarn::config
