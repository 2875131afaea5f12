#pragma once

#include "modulereply.h"
#include "replymatch.h"

#include "netclient/tcpclient.h"
#include "protocol/bytes.h"
#include "protocol/packetreassembler.h"
#include "protocol/variables.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::webload {
class UploadChannel;
class WebUploadSession;
} // namespace tarn::webload

namespace tarn::config {

// The module's three TCP ports.
enum class Port { Uart, WebLoad, Main };
quint16 portNumber(Port port);

// The controller's one connection to a module. Each block received is read as the traffic of
// one port, the reading port at the moment of the read (which may differ from the port the
// connection was made for), and goes to that port's consumer: the UART display, the upload, or
// the main port's reassembler. Requests go out only on a connection made for their port; the
// upload goes through the session's upload channel, which holds to the same rule. Each request
// of the main port is a ModuleReply, which the packet that answers it completes.
class ModuleSession : public QObject {
    Q_OBJECT

public:
    explicit ModuleSession(QObject *parent = nullptr);
    ~ModuleSession() override;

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
    // Ends an attempt still under way without a word: neither connected() nor
    // connectionFailed() follows it. Does nothing otherwise.
    void cancel() { m_client.cancel(); }

    bool isConnected() const { return m_client.isActive(); }
    // The port the established connection was made for.
    std::optional<Port> connectedPort() const;
    // The address of the current connection or attempt.
    QString address() const { return m_client.remoteAddress(); }

    // From now on, received blocks are read as `port`'s traffic (the main port until told).
    void readAs(Port port);
    Port readingPort() const { return m_readingPort; }

    // Writes the bytes when the established connection was made for `port`; false, and nothing
    // is sent, otherwise.
    bool send(Port port, protocol::ByteView bytes);
    bool send(Port port, const QByteArray &bytes);
    // Bytes given to send() not yet handed to the system, and those the module has not yet
    // acknowledged: a writer of a long stream keeps them bounded (see bytesWritten()).
    qint64 bytesToWrite() const { return m_client.bytesToWrite(); }
    qint64 bytesNotAcknowledged() const { return m_client.bytesNotAcknowledged(); }

    // Sends one main-port request (the bytes of a protocol request function) and returns its
    // reply, never null: one that finishes with NotConnected when no connection for the main
    // port stands. See ModuleReply for what completes it and who deletes it.
    ModuleReply *request(protocol::Bytes request);
    // Whether each reply deletes itself once it has emitted finished() (true until told).
    void setAutoDeleteReplies(bool autoDelete) { m_autoDeleteReplies = autoDelete; }
    bool autoDeleteReplies() const { return m_autoDeleteReplies; }
    // The time-out every new reply starts with, in milliseconds; 0 (until told): none.
    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }
    int replyTimeout() const { return m_replyTimeoutMs; }

    // How a main-port packet is read for the matching of replies: its code, its data and, for
    // a variable reply, the IDs walked and where the walk stopped; nothing for a packet that is
    // no answer. A MainPort reads with its decoder (which knows the device's view). Until one is
    // set, or after setReplyReader({}), catalogueReader(Catalogue::MainPortReply) reads, in the
    // board's view; a reader of another catalogue (the upgrader's version read) counts every
    // variable outside it as unknown.
    using ReplyReader = std::function<std::optional<MainPortReply>(const protocol::ReceivedPacket &)>;
    void setReplyReader(ReplyReader reader);
    static ReplyReader catalogueReader(protocol::Catalogue catalogue);

    // The connection as an upload uses it: open only while a connection made for
    // Port::WebLoad stands, so that an upload never starts on another port's connection.
    webload::UploadChannel &uploadChannel() { return *m_uploadChannel; }
    // The upload over that channel: every block read as the upload port's traffic is its
    // module's reply, and the end of the connection ends it. A window starts it and shows its
    // progress; the bytes never pass through the window.
    webload::WebUploadSession &upload() { return *m_upload; }

    // Milliseconds an attempt may stay unanswered.
    void setConnectTimeout(int milliseconds) { m_client.setConnectTimeout(milliseconds); }

Q_SIGNALS:
    void connected(tarn::config::Port port);
    void disconnected();
    // readAs() changed the port whose traffic the blocks are read as.
    void readingPortChanged(tarn::config::Port port);
    void connectionFailed(tarn::netclient::TcpError error);
    // One block as read, for the consumer of the reading port.
    void uartReceived(const QByteArray &block);
    void webLoadReceived(const QByteArray &block);
    // One complete packet of the main port's stream, with data. The reading port may have moved
    // on while the block that completed it was being read (readingPort() tells).
    void packetReceived(const tarn::protocol::ReceivedPacket &packet);
    // A main-port frame that was dropped: a wrong checksum, or a length that does not fit.
    void packetDropped(tarn::protocol::FrameOutcome why);
    // Bytes of earlier send() calls were handed to the system.
    void bytesWritten(qint64 count);
    // Every reply request() made, sent or not, as it returns it: a caller whose requests are
    // made for it (the main port's request functions) follows its replies here.
    void requested(tarn::config::ModuleReply *reply);
    // A main-port packet that answers no request waiting for one (an echo of a write, the
    // answer to an action, a reply that came late or twice).
    void unmatchedReply(const tarn::config::MainPortReply &reply);

private:
    friend class ModuleReply;

    void onConnected();
    void onReceived(const QByteArray &block);
    void onDisconnected();
    void onPacket(const protocol::ReceivedPacket &packet);
    void withdraw(ModuleReply *reply);

    std::unique_ptr<webload::UploadChannel> m_uploadChannel;
    netclient::TcpClient m_client;
    protocol::PacketReassembler m_reassembler;
    Port m_readingPort = Port::Main;
    Port m_requestedPort = Port::Main;
    ReplyReader m_replyReader;
    std::vector<ModuleReply *> m_waiting; // sent, waiting for their answers, oldest first
    bool m_autoDeleteReplies = true;
    int m_replyTimeoutMs = 0;
    // Last: it goes first, while the connection it reads from still stands.
    std::unique_ptr<webload::WebUploadSession> m_upload;
};

} // namespace tarn::config
