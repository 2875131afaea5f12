#pragma once

#include "core/module.h"
#include "labaddresses.h"
#include "simoptions.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QHttpServerRequest;
class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace tarn::sim {

class ModuleWebServer;
class SimConnection;
struct WebAnswer;
class UartPty;

// One simulated module on the network: its UDP socket and TCP servers bound to its own
// address, the connections they accept, its web server, and the reset cycle.
class SimModule : public QObject {
    Q_OBJECT
public:
    // `options` are the process's, shared by all its modules: they must outlive the module.
    SimModule(const ModuleConfig &config, const SimOptions &options, QObject *parent = nullptr);
    ~SimModule() override;

    bool start(QString *error);

    Module &core() { return m_core; }
    const Module &core() const { return m_core; }
    bool isUp() const { return m_up; }
    QHostAddress address() const;
    QString uartPtyPath() const;
    qsizetype connectionCount() const { return m_connections.size(); }

    // With one socket for all modules: sends `datagram` from this module's address; false when
    // it could not be sent.
    using DatagramSender =
        std::function<bool(const QHostAddress &from, const QByteArray &datagram, const QHostAddress &to, quint16 port)>;
    void shareDatagramSocket(DatagramSender sender) { m_sharedSender = std::move(sender); }

    // A datagram to this module (unicast, or a broadcast the process received).
    void handleDatagram(const std::vector<OwnedFrame> &frames, const QHostAddress &sender, quint16 senderPort);
    void handleBytes(SimConnection *connection, protocol::ByteView bytes);

Q_SIGNALS:
    void resetStarted();
    void cameBack();
    // The module now answers at `to` (an IP change by MAC, or a reset that took the stored address).
    void moved(const tarn::sim::LabAddress &from, const tarn::sim::LabAddress &to);
    void message(const QString &line);     // events worth a line of output
    void workDropped(const QString &what); // work dropped or delayed: the host runs short of something

private:
    bool bindAll(QString *error);
    void unbindAll();
    void readDatagrams();
    void accept(QTcpServer *server);
    void acceptFailed(QTcpServer *server);
    void connectionEnded(SimConnection *connection);
    void talkWithoutEnd(QTcpSocket *socket);
    void sendDatagrams(const Output &output, const QHostAddress &to, quint16 port);
    void beginReset();
    void finishReset();
    bool moveTo(const LabAddress &from, const LabAddress &to);
    void uptimeNow();
    WebAnswer answerHttp(const QHttpServerRequest &request);

    Module m_core;
    const SimOptions &m_options;
    bool m_up = false;
    QElapsedTimer m_uptime;
    QUdpSocket *m_udp;
    DatagramSender m_sharedSender; // set: m_udp stays unbound
    QTcpServer *m_uartServer;
    QTcpServer *m_webLoadServer;
    QTcpServer *m_mainServer;
    QTcpServer *m_httpListener;
    ModuleWebServer *m_http;
    bool m_httpBound = false;
    UartPty *m_pty = nullptr;
    QList<SimConnection *> m_connections;
};

} // namespace tarn::sim
