#pragma once

#include "core/module.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class QTcpSocket;
class QTimer;

namespace tarn::sim {

class SimModule;

// One accepted TCP connection of a module: its request stream, its idle time-out (the
// module's TCP timeout setting) and the pacing of replies that leave one byte at a time.
class SimConnection : public QObject {
    Q_OBJECT
public:
    enum class Service { Uart, WebLoad, Main, Held };

    SimConnection(QTcpSocket *socket, Service service, SimModule *module);
    ~SimConnection() override;

    Service service() const { return m_service; }
    QTcpSocket *socket() const { return m_socket; }

    void send(const Output &output);
    void sendRaw(const QByteArray &bytes);
    // Ends the connection after what is queued has left.
    void finish();

Q_SIGNALS:
    void ended(tarn::sim::SimConnection *connection);

private:
    void readAvailable();
    void drainOne();
    void restartIdleTimer();
    void onDisconnected();

    QTcpSocket *m_socket;
    Service m_service;
    SimModule *m_module;
    // Only the stream of the connection's own service: each holds a packet-sized buffer.
    std::unique_ptr<RequestStream> m_mainRequests;
    std::unique_ptr<WebLoadSession> m_upload;
    QTimer *m_idleTimer;
    QTimer *m_paceTimer;
    QList<QByteArray> m_queue;
    bool m_closeWhenDrained = false;
    bool m_ended = false;

    friend class SimModule;
};

} // namespace tarn::sim
