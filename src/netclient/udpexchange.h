#pragma once

#include "protocol/constants.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTimer;
class QUdpSocket;

namespace tarn::netclient {

// One datagram out, then every answer until the line has been quiet for a while: the exchange
// of the scan and of the IP change, driven by the event loop so the window keeps painting.
// Each answer is handed over whole, whatever its length: cutting a long datagram at a read
// buffer's size would feed a broken stream to the reassembler, which copes with any length.
class UdpExchange : public QObject {
    Q_OBJECT
public:
    explicit UdpExchange(QObject *parent = nullptr);
    ~UdpExchange() override;

    // Opens a socket on a port the system chooses, sends `request` as one datagram and listens
    // until no datagram has come for `quietTimeMs` milliseconds (no overall limit). False, and
    // nothing happens, while an exchange runs. Every started exchange ends with one finished(),
    // always after start() has returned; a socket that cannot be opened or a request that
    // cannot be sent (no route, say) ends it at once, with errorString() telling why.
    bool start(const QByteArray &request, int quietTimeMs,
               const QHostAddress &destination = QHostAddress(QHostAddress::Broadcast),
               quint16 port = protocol::DiscoveryPort);

    bool isRunning() const { return m_socket != nullptr; }

    // While held, the quiet time does not run: the receiver is busy with what came (a modal box
    // open, say), and answers that arrive meanwhile are still read. release() starts the whole
    // quiet time anew, as a blocking read loop would after its handler returned.
    void holdQuietTime();
    void releaseQuietTime();

    // Why the last exchange failed; empty when it did not.
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // `sender` is the dotted IPv4 text of the datagram's source.
    void datagram(const QByteArray &bytes, const QString &sender, quint16 senderPort);
    void finished();

private:
    void readDatagrams();
    void fail(const QString &error);
    void finish();

    QUdpSocket *m_socket = nullptr;
    QTimer *m_quietTimer;
    int m_quietTimeMs = 0;
    bool m_held = false;
    QString m_error;
};

} // namespace tarn::netclient
