#pragma once

#include "protocol/bytes.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

namespace tarn::netclient {

// Why a connection attempt failed or an established connection broke.
enum class TcpError {
    Refused,        // nothing listens on the port
    HostNotFound,   // the address text names no host
    Unreachable,    // no route to the network or the host
    TimedOut,       // the attempt got no answer within the connect time-out
    ConnectionLost, // the peer ended the connection while it was being established
    Other,
};

QString toString(TcpError error);

// The one connection of a window, event-driven. An open() is answered later by exactly one of
// connected() or errorOccurred(); a connection that was established ends with exactly one
// disconnected(), whoever ends it. A failed attempt never gives disconnected(). Handlers may
// call open() and close() again from inside any of these signals.
class TcpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeoutMs = 5000;

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    // Starts connecting and returns at once; false (and nothing happens) while an attempt or a
    // connection exists. A text that passes the address check is read as decimal numbers;
    // any other text goes to the system's resolver unchanged.
    bool open(const QString &address, quint16 port);

    // Ends an established connection: disconnected() is emitted before close() returns, and
    // the bytes sent just before still reach the peer. Does nothing otherwise; an attempt
    // under way goes on.
    void close();

    // Ends an attempt under way without any signal: neither connected() nor errorOccurred()
    // follows it. Does nothing otherwise.
    void cancel();

    // True from connected() until disconnected().
    bool isActive() const { return m_state == State::Established; }
    bool isConnecting() const { return m_state == State::Connecting; }

    // Writes every byte, in order, while active; false and nothing written otherwise.
    bool send(const QByteArray &bytes);
    bool send(protocol::ByteView bytes);

    // Bytes given to send() that are not yet handed to the system. A writer with a long stream
    // keeps this bounded by waiting for bytesWritten() before it sends more.
    qint64 bytesToWrite() const;
    // Bytes given to send() that the peer has not yet acknowledged: those not yet handed to the
    // system and those in its send queue. 0 once they have all arrived, and when not active.
    qint64 bytesNotAcknowledged() const;

    // The port and address text of the last open().
    quint16 remotePort() const { return m_port; }
    QString remoteAddress() const { return m_address; }

    // Milliseconds an attempt may stay unanswered before it fails with TimedOut.
    void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }

Q_SIGNALS:
    void connected();
    void disconnected();
    // All the bytes waiting at one read, as one block (part of a packet, one or several).
    void received(const QByteArray &block);
    // Bytes of earlier send() calls were handed to the system.
    void bytesWritten(qint64 count);
    void errorOccurred(tarn::netclient::TcpError error);

private:
    enum class State { Closed, Connecting, Established };

    void startConnecting(quint64 attempt);
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    void onConnectTimeout();

    bool deliverWaitingBytes();
    void failAttempt(TcpError error);
    void endConnection();
    QTcpSocket *detachSocket();
    void retire(QTcpSocket *socket);

    State m_state = State::Closed;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_connectTimer;
    QString m_address;
    quint16 m_port = 0;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    // Counts open() calls, so that a handler that closed and reopened from inside one of our
    // signals is told apart from the connection the signal was about.
    quint64 m_attempt = 0;
};

} // namespace tarn::netclient
