#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace tarn::test {

// The module's side of a connection on 127.0.0.1: records every byte a window sends.
class RecordingServer : public QObject {
public:
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    qsizetype size() const { return m_bytes.size(); }
    // The bytes so far as "00 21 00 00".
    QString hex() const;
    void clear() { m_bytes.clear(); }

private:
    QTcpServer m_server;
    QTcpSocket *m_peer = nullptr;
    QByteArray m_bytes;
};

} // namespace tarn::test
