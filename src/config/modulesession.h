#pragma once

#include "netclient/tcpclient.h"
#include "protocol/bytes.h"
#include "protocol/packetreassembler.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tarn::config {

// The module's three TCP ports, in the order of the controller's port selector.
enum class Port { Uart = 0, WebLoad = 1, Main = 2 };
quint16 portNumber(Port port);
std::optional<Port> portAt(int selectorIndex);

// The controller's one connection to a module. Received bytes go, block by block, to the
// consumer of the port selected at the moment of the read (which may differ from the port the
// connection was made for): the UART display, the upload, or the main port's reassembler.
// Requests go out only on a connection made for their port.
class ModuleSession : public QObject {
    Q_OBJECT

public:
    explicit ModuleSession(QObject *parent = nullptr);

    enum class OpenResult {
        Started,          // connected() or connectionFailed() follows
        AlreadyConnected, // a connection stands: no second one, nothing changes
    };
    // Connects to `port` of the module at `address` (a text the caller has checked). An attempt
    // still pending is ended first, so that a connection made for an earlier choice never comes
    // up behind the new one.
    OpenResult open(const QString &address, Port port);
    // The same with the TCP port number the module listens on for `port` (tests and simulated
    // modules on a shared address use other numbers than a module's own).
    OpenResult open(const QString &address, Port port, quint16 portNumber);
    // Ends the established connection (disconnected() is emitted before this returns).
    void close();

    bool isConnected() const { return m_client.isActive(); }
    // The port and address the current connection or attempt was made for.
    std::optional<Port> connectedPort() const;
    QString address() const { return m_client.remoteAddress(); }

    // The port selector's entry.
    void selectPort(Port port) { m_selectedPort = port; }

    // Writes the bytes when the established connection was made for `port`; false, and nothing
    // is sent, otherwise.
    bool send(Port port, protocol::ByteView bytes);
    bool send(Port port, const QByteArray &bytes);

    // Milliseconds an attempt may stay unanswered.
    void setConnectTimeout(int milliseconds) { m_client.setConnectTimeout(milliseconds); }

    netclient::TcpClient &client() { return m_client; }

Q_SIGNALS:
    void connected(tarn::config::Port port);
    void disconnected();
    void connectionFailed(tarn::netclient::TcpError error);
    // One block as read, for the selected port's consumer.
    void uartReceived(const QByteArray &block);
    void webLoadReceived(const QByteArray &block);
    // One complete packet of the main port's stream. mainPortSelected: the selector still stands
    // on the main port (variable replies are decoded only then).
    void packetReceived(const tarn::protocol::ReceivedPacket &packet, bool mainPortSelected);
    // A valid main-port packet without data. The windows have no use for one; a script waits for
    // it as the answer to a write-only I2C transfer or to the scan of an empty bus.
    void emptyPacketReceived(const tarn::protocol::ReceivedPacket &packet);
    // A main-port frame that was dropped: a wrong checksum, or a length that does not fit.
    void packetDropped(tarn::protocol::FrameOutcome why);
    // The connection ended while `bytesHeld` bytes of a packet were still waiting for the rest.
    void streamCut(std::size_t bytesHeld);

private:
    void onConnected();
    void onReceived(const QByteArray &block);
    void onDisconnected();

    netclient::TcpClient m_client;
    protocol::PacketReassembler m_reassembler;
    Port m_selectedPort = Port::Main;
    Port m_requestedPort = Port::Main;
};

} // namespace tarn::config
