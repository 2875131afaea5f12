#include "scansession.h"

#include "protocol/requests.h"

namespace tarn::discovery {

namespace {

QByteArray toQByteArray(const protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Quiet times in milliseconds: a scan ends once no answer has come for this long.
constexpr int DiscoveryQuietTimeMs = 200;
constexpr int DeviceScanQuietTimeMs = 50;

} // namespace

ScanSettings discoveryScanSettings()
{
    return {toQByteArray(protocol::DiscoveryRequest()), DiscoveryQuietTimeMs};
}

ScanSettings deviceScanSettings()
{
    return {toQByteArray(protocol::DeviceScanRequest()), DeviceScanQuietTimeMs};
}

ScanSession::ScanSession(ScanSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_reassembler([this](const protocol::ReceivedPacket &packet) { deliver(packet); })
{
    // Queued: a handler may open a modal box, and must not do so inside the socket's own read,
    // where the end of the exchange would pull the socket from under it.
    connect(&m_exchange, &netclient::UdpExchange::datagram, this, &ScanSession::receive, Qt::QueuedConnection);
    connect(&m_exchange, &netclient::UdpExchange::finished, this, &ScanSession::exchangeEnded, Qt::QueuedConnection);
}

ScanSession::~ScanSession() = default;

void ScanSession::setDestination(const QHostAddress &address, quint16 port)
{
    m_destination = address;
    m_port = port;
}

bool ScanSession::start()
{
    return start(m_settings);
}

bool ScanSession::start(const ScanSettings &exchange)
{
    if (m_running || !m_exchange.start(exchange.request, exchange.quietTimeMs, m_destination, m_port))
        return false;
    m_running = true;
    return true;
}

void ScanSession::receive(const QByteArray &bytes, const QString &sender)
{
    Q_EMIT datagramRead();
    m_waiting.emplace_back(bytes, sender);
    if (!m_feeding)
        feedWaiting();
}

// The quiet time waits while the packets are handled: a handler with a modal box open (an
// "Unknown variable") is not listening, and the answers that come meanwhile must not end the
// scan unheard. It starts anew once they are all handled.
void ScanSession::feedWaiting()
{
    m_feeding = true;
    m_exchange.holdQuietTime();
    while (!m_waiting.empty()) {
        const auto [datagram, from] = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_sender = from;
        m_reassembler.feed(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(datagram.constData()),
                                              static_cast<std::size_t>(datagram.size())));
    }
    m_feeding = false;
    m_exchange.releaseQuietTime();
    if (m_endPending)
        exchangeEnded();
}

void ScanSession::exchangeEnded()
{
    if (m_feeding) {
        m_endPending = true;
        return;
    }
    m_endPending = false;
    m_running = false;
    Q_EMIT finished();
}

void ScanSession::deliver(const protocol::ReceivedPacket &packet)
{
    const QByteArray data(reinterpret_cast<const char *>(packet.data.data()),
                          static_cast<qsizetype>(packet.data.size()));
    Q_EMIT packetReceived(data, m_sender);
}

} // namespace tarn::discovery
