/*
 * Sends one request out of each chosen adapter and gathers the decoded answers until a single
 * timer fires. start() opens a listener per adapter; from then on the event loop drives
 * everything, as datagrams pass through the listener's reassembler, whose callback decodes a
 * packet and adds its rows. The list of open listeners doubles as the running flag, and clearing
 * it when the timer fires closes the sockets before finished() is emitted.
 */
#include "interfacescan.h"

#include "localadapters.h"
#include "modulelist.h"

#include "netclient/logging.h"
#include "protocol/packetreassembler.h"
#include "protocol/requests.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

namespace tarn::discovery {

protocol::Result<std::vector<ScanInterface>, QString> scanInterfaces(const QStringList &names)
{
    std::vector<ScanInterface> interfaces;
    if (names.isEmpty()) {
        // Finding no adapter is not an error: the list is just empty, and start() copes with that.
        for (const LocalAdapter &adapter : localAdapters(AdapterUse::Scan))
            interfaces.push_back({adapter.name, adapter.index, adapter.address});
        return interfaces;
    }
    // The search covers adapters in any state, so that an unknown name and an adapter that is down
    // get different messages.
    const std::vector<LocalAdapter> all = allLocalAdapters();
    for (const QString &name : names) {
        const auto found =
            std::find_if(all.begin(), all.end(), [&name](const LocalAdapter &adapter) { return adapter.name == name; });
        if (found == all.end())
            return QStringLiteral("no network interface named '%1'").arg(name);
        if (!suits(*found, AdapterUse::NamedScan))
            return QStringLiteral("network interface '%1' is not up with an IPv4 address").arg(name);
        interfaces.push_back({found->name, found->index, found->address});
    }
    return interfaces;
}

// One adapter's socket and the reassembler its answers go through.
struct InterfaceScan::Listener {
    ScanInterface interface;
    QUdpSocket socket;
    std::unique_ptr<protocol::PacketReassembler> reassembler;
    // Address of the datagram being fed. The reassembler's callback receives only the packet, so
    // it reads the sender from here.
    QString sender;
};

InterfaceScan::InterfaceScan(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &InterfaceScan::finish);
}

// Defined here because destroying the listeners needs the complete Listener type, which the header
// only declares.
InterfaceScan::~InterfaceScan() = default;

QByteArray InterfaceScan::discoveryRequest()
{
    const protocol::Bytes request = protocol::DiscoveryRequest();
    return QByteArray(reinterpret_cast<const char *>(request.data()), static_cast<qsizetype>(request.size()));
}

// Read when start() sends, so a change during a scan takes effect with the next one.
void InterfaceScan::setDestination(const QHostAddress &address, quint16 port)
{
    m_destination = address;
    m_port = port;
}

bool InterfaceScan::start(const std::vector<ScanInterface> &interfaces, int listenMs, const QByteArray &request)
{
    // The timer is asked too: when no listener could be opened, m_sockets is empty although
    // finished() is still to come.
    if (isRunning() || m_timer->isActive())
        return false;
    m_modules.clear();
    m_errors.clear();
    m_replyErrors.clear();
    // An adapter that fails leaves a line in m_errors and the others still go out.
    for (const ScanInterface &interface : interfaces)
        openListener(interface, request);
    // Even with no adapter at all the end comes from the event loop, after start() returned.
    m_timer->start(m_sockets.empty() ? 0 : listenMs);
    // True even if no adapter could send; errors() tells which failed.
    return true;
}

// The datagram names the adapter it leaves by (IP_PKTINFO on Linux), so a limited broadcast
// goes out of each adapter in turn rather than only the one the routing table prefers.
void InterfaceScan::openListener(const ScanInterface &interface, const QByteArray &request)
{
    auto listener = std::make_unique<Listener>();
    listener->interface = interface;
    // The listener lives on the heap, so this pointer stays valid when its unique_ptr moves into
    // m_sockets. Both lambdas below hold it.
    Listener *raw = listener.get();
    listener->reassembler = std::make_unique<protocol::PacketReassembler>([this, raw](const auto &packet) {
        addRows(DecodeScanReply(packet.data, raw->sender.toStdString(), ScanVariant::Upgrader), raw->sender,
                raw->interface.name);
    });
    // Port 0 lets the system pick a free port, to which the answers come back. On this or the next
    // failure the early return destroys the listener and closes its socket, so m_sockets holds
    // only adapters that sent.
    if (!listener->socket.bind(QHostAddress::AnyIPv4, 0)) {
        m_errors.append(QStringLiteral("%1: %2").arg(interface.name, listener->socket.errorString()));
        return;
    }
    QNetworkDatagram datagram(request, m_destination, m_port);
    datagram.setInterfaceIndex(static_cast<uint>(interface.index));
    if (listener->socket.writeDatagram(datagram) != request.size()) {
        m_errors.append(QStringLiteral("%1: %2").arg(interface.name, listener->socket.errorString()));
        return;
    }
    qCDebug(netclient::lcNetRaw) << "sent on" << interface.name << netclient::traceHex(request);
    // Connecting after the send loses no answer, since readyRead comes from the event loop, which
    // runs again only after this call.
    connect(&listener->socket, &QUdpSocket::readyRead, this, [this, raw] { readDatagrams(*raw); });
    m_sockets.push_back(std::move(listener));
}

void InterfaceScan::readDatagrams(Listener &listener)
{
    // Read until nothing is pending: Qt may not signal readyRead again while datagrams are left
    // unread.
    while (listener.socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = listener.socket.receiveDatagram();
        // Must be set before feed(), which can run the callback that reads it. Going through the
        // 32-bit value gives plain dotted text.
        listener.sender = QHostAddress(datagram.senderAddress().toIPv4Address()).toString();
        const QByteArray bytes = datagram.data();
        qCDebug(netclient::lcNetRaw) << "received on" << listener.interface.name << "from" << listener.sender
                                     << netclient::traceHex(bytes);
        listener.reassembler->feed(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size()));
    }
}

// A reply adds a row each time it meets a MAC address; each is kept unless that module is
// listed already.
void InterfaceScan::addRows(const ScanReply &reply, const QString &sender, const QString &interfaceName)
{
    for (const TModule &row : reply.rows) {
        // Compares with rows from all adapters, so a module that answers on two keeps the name of
        // the first.
        const bool known = std::any_of(m_modules.begin(), m_modules.end(),
                                       [&row](const FoundModule &found) { return isSameModule(found.module, row); });
        if (known)
            continue;
        // Stored before the signal, so a slot already finds the module in modules(). The reference
        // passed lasts only until the list next changes; a slot that keeps the module must copy
        // it.
        m_modules.push_back({row, interfaceName});
        Q_EMIT moduleFound(m_modules.back());
    }
    // An error does not discard the rows decoded from the same reply; they have been added above.
    if (reply.error)
        m_replyErrors.append(QString::fromStdString(replyErrorText(sender.toStdString(), *reply.error)));
}

void InterfaceScan::finish()
{
    // Cleared before the signal so that isRunning() is already false and a slot of finished() may
    // call start() again.
    m_sockets.clear();
    Q_EMIT finished();
}

} // namespace tarn::discovery
