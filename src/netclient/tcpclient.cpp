#include "tcpclient.h"

#include "dottedaddress.h"
#include "logging.h"

#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace tarn::netclient {

namespace {

// How long a closed connection may take to hand its last bytes to the system before it is cut.
constexpr int ClosingLingerMs = 10000;

TcpError fromSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return TcpError::Refused;
    case QAbstractSocket::HostNotFoundError:
        return TcpError::HostNotFound;
    case QAbstractSocket::NetworkError: // ENETUNREACH, EHOSTUNREACH
        return TcpError::Unreachable;
    case QAbstractSocket::SocketTimeoutError:
        return TcpError::TimedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return TcpError::ConnectionLost;
    default:
        return TcpError::Other;
    }
}

} // namespace

QString toString(TcpError error)
{
    switch (error) {
    case TcpError::Refused:
        return QStringLiteral("Connection refused");
    case TcpError::HostNotFound:
        return QStringLiteral("Host not found");
    case TcpError::Unreachable:
        return QStringLiteral("Network or host unreachable");
    case TcpError::TimedOut:
        return QStringLiteral("Connection timed out");
    case TcpError::ConnectionLost:
        return QStringLiteral("Connection lost");
    case TcpError::Other:
        break;
    }
    return QStringLiteral("Socket error");
}

TcpClient::TcpClient(QObject *parent)
    : QObject(parent)
    , m_connectTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &TcpClient::onConnectTimeout);
}

TcpClient::~TcpClient()
{
    // The sockets, our children, end their connections from their destructors; nothing of that
    // may reach an owner that is being destroyed.
    const auto sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets)
        socket->disconnect();
}

bool TcpClient::open(const QString &address, quint16 port)
{
    if (m_state != State::Closed)
        return false;
    m_address = address;
    m_port = port;
    m_state = State::Connecting;
    const quint64 attempt = ++m_attempt;
    m_connectTimer->start(m_connectTimeoutMs);
    // Started from the event loop, so that a failure the system reports at once still reaches
    // the owner after open() has returned.
    QMetaObject::invokeMethod(
        this, [this, attempt] { startConnecting(attempt); }, Qt::QueuedConnection);
    return true;
}

void TcpClient::startConnecting(quint64 attempt)
{
    if (attempt != m_attempt || m_state != State::Connecting)
        return;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &TcpClient::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpClient::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &TcpClient::bytesWritten);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpClient::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpClient::onSocketDisconnected);
    qCDebug(lcNet) << "connecting to" << m_address << m_port;
    if (const auto ip = dottedIPv4(m_address))
        m_socket->connectToHost(*ip, m_port);
    else
        m_socket->connectToHost(m_address, m_port);
}

void TcpClient::close()
{
    if (m_state == State::Established)
        endConnection();
}

void TcpClient::cancel()
{
    if (m_state != State::Connecting)
        return;
    m_connectTimer->stop();
    if (QTcpSocket *socket = detachSocket()) {
        socket->abort();
        socket->deleteLater();
    }
    m_state = State::Closed;
    qCDebug(lcNet) << "attempt cancelled:" << m_address << m_port;
}

bool TcpClient::send(const QByteArray &bytes)
{
    if (!isActive())
        return false;
    qCDebug(lcNetRaw) << "sent" << traceHex(bytes);
    return m_socket->write(bytes) == bytes.size();
}

bool TcpClient::send(protocol::ByteView bytes)
{
    return send(QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

qint64 TcpClient::bytesToWrite() const
{
    return isActive() ? m_socket->bytesToWrite() : 0;
}

qint64 TcpClient::bytesNotAcknowledged() const
{
    if (!isActive())
        return 0;
    qint64 queued = 0;
#ifdef Q_OS_LINUX
    // Unsent and sent-but-unacknowledged bytes of the system's send queue.
    int inQueue = 0;
    if (::ioctl(static_cast<int>(m_socket->socketDescriptor()), SIOCOUTQ, &inQueue) == 0)
        queued = inQueue;
#endif
    return m_socket->bytesToWrite() + queued;
}

void TcpClient::onConnected()
{
    m_connectTimer->stop();
    m_state = State::Established;
    qCDebug(lcNet) << "connected to" << m_address << m_port;
    Q_EMIT connected();
}

void TcpClient::onReadyRead()
{
    // Bytes that arrive while a handler of received() runs (a modal box keeps the event loop
    // going) raise no second readyRead() inside the first: hand them on when it returns, or
    // they would wait for the module's next bytes.
    while (m_state == State::Established && m_socket->bytesAvailable() > 0) {
        if (!deliverWaitingBytes())
            break;
    }
}

void TcpClient::onSocketError(QAbstractSocket::SocketError error)
{
    qCDebug(lcNet) << "socket error" << error << (m_socket ? m_socket->errorString() : QString());
    if (m_state == State::Connecting) {
        failAttempt(fromSocketError(error));
        return;
    }
    if (m_state != State::Established)
        return;
    // The peer closing (or resetting) an established connection is its end, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onSocketDisconnected();
        return;
    }
    const quint64 attempt = m_attempt;
    Q_EMIT errorOccurred(fromSocketError(error));
    // A handler that did not close the broken connection itself still gets its end.
    if (attempt == m_attempt && m_state == State::Established)
        endConnection();
}

void TcpClient::onSocketDisconnected()
{
    if (m_state != State::Established)
        return;
    if (deliverWaitingBytes())
        endConnection();
}

void TcpClient::onConnectTimeout()
{
    if (m_state == State::Connecting)
        failAttempt(TcpError::TimedOut);
}

bool TcpClient::deliverWaitingBytes()
{
    // read() of all that is buffered hands over the socket's own buffer when it is one block;
    // readAll() would copy every received byte once more.
    const QByteArray block = m_socket->read(m_socket->bytesAvailable());
    if (block.isEmpty())
        return true;
    qCDebug(lcNetRaw) << "received" << traceHex(block);
    const quint64 attempt = m_attempt;
    Q_EMIT received(block);
    return attempt == m_attempt && m_state == State::Established;
}

void TcpClient::failAttempt(TcpError error)
{
    m_connectTimer->stop();
    if (QTcpSocket *socket = detachSocket()) {
        socket->abort();
        socket->deleteLater();
    }
    m_state = State::Closed;
    qCDebug(lcNet) << "attempt failed:" << toString(error);
    Q_EMIT errorOccurred(error);
}

void TcpClient::endConnection()
{
    retire(detachSocket());
    m_state = State::Closed;
    qCDebug(lcNet) << "disconnected from" << m_address << m_port;
    Q_EMIT disconnected();
}

QTcpSocket *TcpClient::detachSocket()
{
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    if (socket)
        socket->disconnect(this);
    return socket;
}

// Lets a socket that we are done with close gracefully on its own: the bytes written last go
// out before the connection ends (abort() would throw them away). It may be inside one of its
// own signals, so it is only ever deleted later.
void TcpClient::retire(QTcpSocket *socket)
{
    if (!socket)
        return;
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->flush();
        socket->disconnectFromHost();
    }
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(ClosingLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace tarn::netclient
