#pragma once

#include "support/hex.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace tarn::test {

// The module's end of the session's connection: records what arrives and sends what a test
// gives it. Listens on a loopback address of the test's own, on a port of the system's choice.
struct ModulePeer {
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QByteArray received;
    int connections = 0;

    bool listen(const QHostAddress &address)
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket = server.nextPendingConnection();
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead, &server, [this] { received += socket->readAll(); });
        });
        return server.listen(address, 0);
    }
    quint16 port() const { return server.serverPort(); }
    QString receivedHex() const
    {
        return hexText(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(received.constData()),
                                          static_cast<std::size_t>(received.size())));
    }
    void send(const char *hex) const
    {
        socket->write(asQByteArray(bytesFromHex(hex)));
        socket->flush();
    }
};

} // namespace tarn::test
