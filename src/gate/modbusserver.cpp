/*
 * Accepts Modbus TCP connections and hands each admitted socket to a client object that answers
 * it. The address filter and the client limit are applied at accept, before any byte is read.
 * Clients use the unit table and the shared count directly, and delete themselves on disconnect.
 */
#include "gate/modbusserver.h"

#include "gate/gatelog.h"
#include "gate/listenat.h"
#include "gate/modbusclient.h"

#include <QHostAddress>

#include <algorithm>

namespace tarn::gate {

ModbusServer::ModbusServer(std::vector<Network> allow, QObject *parent)
    : QObject(parent)
    , m_allow(std::move(allow))
{
    m_server.setMaxPendingConnections(MaxClients);
    connect(&m_server, &QTcpServer::newConnection, this, &ModbusServer::acceptClients);
}

ModbusServer::~ModbusServer()
{
    // The clients count themselves out of this server: they go while it is whole.
    qDeleteAll(findChildren<ModbusClient *>(Qt::FindDirectChildrenOnly));
}

void ModbusServer::addUnit(std::uint8_t unit, live::ModulePoller &poller)
{
    // Adding the same unit again replaces its poller.
    m_units[unit] = &poller;
}

std::optional<QString> ModbusServer::listen(const Endpoint &endpoint)
{
    return listenAt(m_server, endpoint);
}

quint16 ModbusServer::port() const
{
    return m_server.serverPort();
}

bool ModbusServer::allowed(const QHostAddress &peer) const
{
    bool ipv4 = false;
    const quint32 address = peer.toIPv4Address(&ipv4);
    return ipv4
        && std::any_of(m_allow.begin(), m_allow.end(), [address](const Network &n) { return n.contains(address); });
}

void ModbusServer::acceptClients()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (!allowed(socket->peerAddress()) || m_clients >= MaxClients) {
            qCInfo(lcGateModbus).noquote() << "refused a client at" << socket->peerAddress().toString()
                                           << (m_clients >= MaxClients ? "(too many clients)" : "(not allowed)");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The client becomes a child of this server and takes over the socket.
        new ModbusClient(socket, *this);
    }
}

} // namespace tarn::gate
