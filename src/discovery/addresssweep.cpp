#include "addresssweep.h"

#include "modulelist.h"

#include "netclient/logging.h"
#include "protocol/packetreassembler.h"
#include "protocol/requests.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <algorithm>

namespace tarn::discovery {

namespace {

// Answers arrive while requests still leave; room for a few thousand of them between two reads.
constexpr int ReceiveBufferBytes = 1 << 20;
// A full send buffer (EAGAIN) is retried on the next ticks; one that stays full this long
// counts the address as not asked, so the sweep still ends.
constexpr int MostRetries = 100;

QByteArray toQByteArray(const protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

AddressSweep::AddressSweep(QObject *parent)
    : QObject(parent)
    , m_request(toQByteArray(protocol::DiscoveryRequest()))
    , m_paceTimer(new QTimer(this))
    , m_quietTimer(new QTimer(this))
{
    m_paceTimer->setTimerType(Qt::PreciseTimer);
    // A coarse timer may end the listening up to 5 % early; answers on their way would be lost.
    m_quietTimer->setTimerType(Qt::PreciseTimer);
    m_quietTimer->setSingleShot(true);
    connect(m_paceTimer, &QTimer::timeout, this, &AddressSweep::sendDue);
    connect(m_quietTimer, &QTimer::timeout, this, &AddressSweep::finish);
}

AddressSweep::~AddressSweep() = default;

qint64 AddressSweep::plannedMs(std::uint64_t addresses, int rate, int quietTimeMs)
{
    const auto perSecond = static_cast<std::uint64_t>(std::max(rate, 1));
    return static_cast<qint64>((addresses * 1000 + perSecond - 1) / perSecond) + quietTimeMs;
}

bool AddressSweep::start(const SweepSettings &settings)
{
    if (m_running || settings.rate < 1 || settings.rate > LargestSweepRate || settings.quietTimeMs < 0)
        return false;
    m_settings = settings;
    m_settings.ranges = mergeRanges(settings.ranges);
    m_total = discovery::addressCount(m_settings.ranges);
    m_sent = m_unsent = 0;
    m_retries = 0;
    m_rangeIndex = 0;
    m_nextOffset = 0;
    m_firstSendError.clear();
    m_modules.clear();
    m_errors.clear();
    m_reassemblers.clear();
    m_strangers.clear();
    m_running = true;

    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
        m_unsent = m_total;
        m_firstSendError = m_socket->errorString();
        QTimer::singleShot(0, this, &AddressSweep::finish);
        return true;
    }
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
    connect(m_socket, &QUdpSocket::readyRead, this, &AddressSweep::readDatagrams);

    // One tick per datagram at low rates, one per millisecond (the timers' resolution) above 1000
    // per second. The bucket holds 10 ms' worth (at least two): a tick that a busy machine delays
    // does not cost the rate, and no second carries more than 1 % (or two requests) above it.
    const int rate = m_settings.rate;
    m_burst = std::max(2.0, rate * 0.01);
    m_tokens = 1;
    m_clock.start();
    m_lastRefillNs = 0;
    m_paceTimer->start(std::clamp(1000 / rate, 1, 1000));
    sendDue();
    return true;
}

void AddressSweep::sendDue()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_tokens = std::min(m_burst, m_tokens + static_cast<double>(now - m_lastRefillNs) * m_settings.rate / 1e9);
    m_lastRefillNs = now;
    while (m_tokens >= 1 && m_sent + m_unsent < m_total) {
        if (!sendOne())
            break;
        m_tokens -= 1;
    }
    if (m_sent + m_unsent == m_total && m_paceTimer->isActive()) {
        m_paceTimer->stop();
        m_quietTimer->start(m_settings.quietTimeMs);
    }
}

bool AddressSweep::sendOne()
{
    const AddressRange &range = m_settings.ranges[m_rangeIndex];
    const auto address = static_cast<quint32>(range.first + m_nextOffset);
    if (m_socket->writeDatagram(m_request, QHostAddress(address), m_settings.port) == m_request.size()) {
        ++m_sent;
        m_retries = 0;
    } else if (m_socket->error() == QAbstractSocket::TemporaryError && ++m_retries < MostRetries) {
        return false;
    } else {
        ++m_unsent;
        m_retries = 0;
        if (m_firstSendError.isEmpty())
            m_firstSendError = QStringLiteral("%1: %2").arg(QHostAddress(address).toString(), m_socket->errorString());
    }
    if (++m_nextOffset == range.count()) {
        ++m_rangeIndex;
        m_nextOffset = 0;
    }
    return true;
}

void AddressSweep::readDatagrams()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const quint32 sender = datagram.senderAddress().toIPv4Address();
        const QByteArray bytes = datagram.data();
        qCDebug(netclient::lcNetRaw) << "sweep: from" << QHostAddress(sender).toString() << netclient::traceHex(bytes);
        if (wasAsked(sender))
            feed(sender, bytes);
        else if (m_strangers.insert(sender).second)
            m_errors.append(
                QStringLiteral("%1: answered without being asked (left out)").arg(QHostAddress(sender).toString()));
    }
}

// An answer is matched to its request by its sender: only an address the sweep has asked may
// answer. Another (a host listening on every address of its own, a module answering from an
// address of another network) is not a module of these ranges.
bool AddressSweep::wasAsked(quint32 address) const
{
    const auto &ranges = m_settings.ranges;
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                        [](quint32 value, const AddressRange &range) { return value < range.first; });
    if (after == ranges.begin() || address > std::prev(after)->last)
        return false;
    const auto index = static_cast<std::size_t>(std::prev(after) - ranges.begin());
    return index < m_rangeIndex || (index == m_rangeIndex && address - ranges[index].first < m_nextOffset);
}

void AddressSweep::feed(quint32 sender, const QByteArray &bytes)
{
    auto found = m_reassemblers.find(sender);
    if (found == m_reassemblers.end()) {
        const std::string senderText = QHostAddress(sender).toString().toStdString();
        auto reassembler =
            std::make_unique<protocol::PacketReassembler>([this, senderText](const protocol::ReceivedPacket &packet) {
                addRows(DecodeScanReply(packet.data, senderText, ScanVariant::Upgrader), senderText);
            });
        found = m_reassemblers.emplace(sender, std::move(reassembler)).first;
    }
    protocol::PacketReassembler &reassembler = *found->second;
    reassembler.feed(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    if (!reassembler.inData() && reassembler.fillIndex() == 0)
        m_reassemblers.erase(found);
}

void AddressSweep::addRows(const ScanReply &reply, const std::string &sender)
{
    for (const TModule &row : reply.rows) {
        const bool known = std::any_of(m_modules.begin(), m_modules.end(),
                                       [&row](const TModule &module) { return isSameModule(module, row); });
        if (known)
            continue;
        m_modules.push_back(row);
        Q_EMIT moduleFound(m_modules.back());
    }
    if (reply.error)
        m_errors.append(QString::fromStdString(replyErrorText(sender, *reply.error)));
}

void AddressSweep::finish()
{
    m_paceTimer->stop();
    if (m_unsent > 0)
        m_errors.append(QStringLiteral("%1 of %2 requests could not be sent (first %3)")
                            .arg(m_unsent)
                            .arg(m_total)
                            .arg(m_firstSendError));
    delete m_socket;
    m_socket = nullptr;
    m_reassemblers.clear();
    m_running = false;
    Q_EMIT finished();
}

} // namespace tarn::discovery
