#include "simconnection.h"

#include "simmodule.h"

#include <QTcpSocket>
#include <QTimer>

namespace tarn::sim {

namespace {

constexpr int PaceIntervalMs = 2; // between the bytes of a reply written one at a time

QByteArray toQByteArray(protocol::ByteView bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

SimConnection::SimConnection(QTcpSocket *socket, Service service, SimModule *module)
    : QObject(module)
    , m_socket(socket)
    , m_service(service)
    , m_module(module)
    , m_idleTimer(new QTimer(this))
    , m_paceTimer(new QTimer(this))
{
    if (service == Service::Main)
        m_mainRequests = std::make_unique<RequestStream>();
    else if (service == Service::WebLoad)
        m_upload = std::make_unique<WebLoadSession>();
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_idleTimer->setSingleShot(true);
    m_paceTimer->setInterval(PaceIntervalMs);

    connect(m_socket, &QTcpSocket::readyRead, this, &SimConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &SimConnection::onDisconnected);
    connect(m_idleTimer, &QTimer::timeout, this, &SimConnection::finish);
    connect(m_paceTimer, &QTimer::timeout, this, &SimConnection::drainOne);
    restartIdleTimer();
}

SimConnection::~SimConnection()
{
    // The socket, our child, may still emit disconnected() from its destructor.
    disconnect(m_socket, nullptr, this, nullptr);
}

void SimConnection::restartIdleTimer()
{
    // 0 means no time-out, 30 gives 30000 ms.
    const int seconds = m_module->core().settings().tcpTimeout;
    if (seconds == 0)
        m_idleTimer->stop();
    else
        m_idleTimer->start(seconds * 1000);
}

void SimConnection::readAvailable()
{
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty() || m_ended)
        return;
    // Held connections drop their input unanswered, yet it still restarts the idle time-out.
    if (m_service != Service::Held) {
        const protocol::ByteView view(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                      static_cast<std::size_t>(bytes.size()));
        m_module->handleBytes(this, view);
    }
    if (!m_ended)
        restartIdleTimer(); // after the bytes, which may have changed the time-out
}

void SimConnection::send(const Output &output)
{
    const bool paced = m_module->core().faults().byteByByte && output.writes.size() > 1;
    for (const protocol::Bytes &chunk : output.writes) {
        // Once something is queued, later chunks must queue as well or they would overtake it.
        if (paced || !m_queue.isEmpty())
            m_queue.append(toQByteArray(chunk));
        else
            m_socket->write(toQByteArray(chunk));
    }
    if (!m_queue.isEmpty() && !m_paceTimer->isActive())
        m_paceTimer->start();
    if (output.close)
        finish();
}

void SimConnection::sendRaw(const QByteArray &bytes)
{
    m_socket->write(bytes);
}

void SimConnection::drainOne()
{
    if (m_queue.isEmpty()) {
        m_paceTimer->stop();
        // The close takes a tick of its own: three chunks leave at about 2, 4 and 6 ms and the
        // close follows at 8.
        if (m_closeWhenDrained)
            m_socket->disconnectFromHost();
        return;
    }
    m_socket->write(m_queue.takeFirst());
    m_socket->flush();
}

void SimConnection::finish()
{
    if (m_queue.isEmpty())
        m_socket->disconnectFromHost(); // unsent bytes still leave first
    else
        m_closeWhenDrained = true;
}

void SimConnection::onDisconnected()
{
    // Entered once, possibly from inside disconnectFromHost() or the socket's destructor.
    if (m_ended)
        return;
    m_ended = true;
    m_idleTimer->stop();
    m_paceTimer->stop();
    Q_EMIT ended(this);
}

} // namespace tarn::sim
