/*
 * Collects what a TCP client sends, appending each chunk to one buffer as the event loop delivers
 * it, and gives the buffer back as hex.
 */
#include "recordingserver.h"

#include "hex.h"

#include <QTcpSocket>

namespace tarn::test {

bool RecordingServer::listen()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        m_peer = m_server.nextPendingConnection();
        QObject::connect(m_peer, &QTcpSocket::readyRead, this, [this] { m_bytes += m_peer->readAll(); });
    });
    // Port 0 has the system choose a free port; port() then reports it.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString RecordingServer::hex() const
{
    return hexText(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(m_bytes.constData()),
                                      static_cast<std::size_t>(m_bytes.size())));
}

} // namespace tarn::test
