#include "udpexchange.h"

#include "logging.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

namespace tarn::netclient {

UdpExchange::UdpExchange(QObject *parent)
    : QObject(parent)
    , m_quietTimer(new QTimer(this))
{
    m_quietTimer->setSingleShot(true);
    // A coarse timer may fire 5 % early: too early for quiet times of 50 ms.
    m_quietTimer->setTimerType(Qt::PreciseTimer);
    connect(m_quietTimer, &QTimer::timeout, this, &UdpExchange::finish);
}

UdpExchange::~UdpExchange()
{
    if (m_socket)
        m_socket->disconnect(this);
}

bool UdpExchange::start(const QByteArray &request, int quietTimeMs, const QHostAddress &destination, quint16 port)
{
    if (isRunning())
        return false;
    m_error.clear();
    m_held = false;
    m_quietTimeMs = quietTimeMs;
    m_socket = new QUdpSocket(this);
    // Bound to AnyIPv4 (not Any), senders come back as plain IPv4 addresses.
    if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
        fail(QStringLiteral("Cannot open a UDP socket: ") + m_socket->errorString());
        return true;
    }
    qCDebug(lcNetRaw) << "to" << destination << port << traceHex(request);
    if (m_socket->writeDatagram(request, destination, port) != request.size()) {
        fail(QStringLiteral("Cannot send to ") + destination.toString() + QStringLiteral(": ")
             + m_socket->errorString());
        return true;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpExchange::readDatagrams);
    m_quietTimer->start(m_quietTimeMs);
    return true;
}

void UdpExchange::readDatagrams()
{
    // A receiver may run a nested event loop (a modal box) in which the quiet time ends the
    // exchange and its socket goes away: then the rest of this read belongs to nobody.
    const QPointer<QUdpSocket> socket = m_socket;
    while (socket && socket == m_socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram received = socket->receiveDatagram();
        if (!received.isValid())
            break;
        if (!m_held)
            m_quietTimer->start(m_quietTimeMs);
        const QHostAddress sender(received.senderAddress().toIPv4Address());
        qCDebug(lcNetRaw) << "from" << sender << received.senderPort() << traceHex(received.data());
        Q_EMIT datagram(received.data(), sender.toString(), static_cast<quint16>(received.senderPort()));
    }
}

void UdpExchange::holdQuietTime()
{
    m_held = true;
    m_quietTimer->stop();
}

void UdpExchange::releaseQuietTime()
{
    m_held = false;
    if (m_socket && m_error.isEmpty())
        m_quietTimer->start(m_quietTimeMs);
}

// Ends the exchange from the event loop, so that the caller sees the end after start() has
// returned.
void UdpExchange::fail(const QString &error)
{
    m_error = error;
    qCDebug(lcNet) << error;
    QMetaObject::invokeMethod(this, &UdpExchange::finish, Qt::QueuedConnection);
}

void UdpExchange::finish()
{
    m_quietTimer->stop();
    if (QUdpSocket *socket = m_socket) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
        m_socket = nullptr;
    }
    Q_EMIT finished();
}

} // namespace tarn::netclient
