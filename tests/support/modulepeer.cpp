/*
 * Plays the module on a real TCP socket, driven by signals: each accepted connection becomes the
 * current one, and its handlers fill the state that the waits poll. The waits run the event loop,
 * so those handlers fire during them. send() and close() need a connection to have been accepted
 * first.
 */
#include "modulepeer.h"

#include "hex.h"

#include <QTcpSocket>
#include <QTest>

namespace tarn::test {

bool ModulePeer::listen(const QHostAddress &address, quint16 port)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
        while (QTcpSocket *accepting = server.nextPendingConnection()) {
            socket = accepting;
            closed = false;
            ++connections;
            QObject::connect(accepting, &QTcpSocket::disconnected, &server, [this, accepting] {
                // An older connection that ends late must not mark the latest one as closed.
                if (accepting == socket)
                    closed = true;
            });
            // Runs before readyRead is connected, so the test can adjust the socket first.
            if (accepted)
                accepted(*accepting);
            if (reads) {
                QObject::connect(accepting, &QTcpSocket::readyRead, &server, [this, accepting] {
                    received += accepting->readAll();
                    if (arrived)
                        arrived();
                });
            }
            if (closeAtOnce)
                accepting->disconnectFromHost();
        }
    });
    return server.listen(address, port);
}

QString ModulePeer::hex() const
{
    return hexText(received);
}

void ModulePeer::send(const char *hex) const
{
    send(asQByteArray(bytesFromHex(hex)));
}

void ModulePeer::send(const QByteArray &bytes) const
{
    socket->write(bytes);
    socket->flush();
}

void ModulePeer::close() const
{
    socket->disconnectFromHost();
}

bool ModulePeer::waitForConnections(int count, int ms) const
{
    return QTest::qWaitFor([&] { return connections >= count; }, ms);
}

bool ModulePeer::waitForBytes(qsizetype count, int ms) const
{
    // Counts from the last clear(), not from the start of the wait.
    return QTest::qWaitFor([&] { return received.size() >= count; }, ms);
}

bool ModulePeer::waitForEnd(int ms) const
{
    return QTest::qWaitFor([&] { return closed; }, ms);
}

} // namespace tarn::test
