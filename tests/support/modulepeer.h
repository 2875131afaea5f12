#pragma once

#include "support/loopback.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace tarn::test {

// The module's end of the tool's TCP connections: listens on a loopback address of the test's
// own (a port of the system's choice unless the test names one), accepts every connection, keeps
// every byte that arrives on any of them, and sends, closes or stays silent as the test says.
// The latest connection is the one the test talks on.
struct ModulePeer {
    QTcpServer server;
    QTcpSocket *socket = nullptr; // the latest connection
    QByteArray received;          // everything read, all connections in order
    int connections = 0;
    bool closed = false;      // the latest connection has ended
    bool closeAtOnce = false; // ends each connection as soon as it is accepted
    bool reads = true;        // false: what arrives stays unread in the socket, so the tool's sends back up
    std::function<void(QTcpSocket &)> accepted; // called for each new connection, before anything is read
    std::function<void()> arrived;              // called after each read, to answer what came

    bool listen(const QHostAddress &address = loopbackAddress(1), quint16 port = 0);
    QString address() const { return server.serverAddress().toString(); }
    quint16 port() const { return server.serverPort(); }

    qsizetype size() const { return received.size(); }
    void clear() { received.clear(); }
    // What arrived as "00 21 00 00".
    QString hex() const;

    // On the latest connection. `hex` as "00 21 00 00".
    void send(const char *hex) const;
    void send(const QByteArray &bytes) const;
    void close() const;

    // Each bounded by `ms`; false when the time ran out.
    bool waitForConnections(int count, int ms) const;
    bool waitForBytes(qsizetype count, int ms) const;
    bool waitForEnd(int ms) const;
};

} // namespace tarn::test
