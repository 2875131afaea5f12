#include "simulator.h"

#include "control.h"
#include "labaddresses.h"
#include "simmodule.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <algorithm>
#include <set>

namespace tarn::sim {

Q_DECLARE_LOGGING_CATEGORY(lcSim)

Simulator::Simulator(SimOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

Simulator::~Simulator()
{
    removeLabAddresses();
}

bool Simulator::start(QString *error)
{
    std::set<protocol::Ipv4Bytes> addresses;
    std::set<protocol::MacBytes> macs;
    for (const ModuleConfig &config : m_options.modules) {
        if (!addresses.insert(config.address).second || !macs.insert(config.mac).second) {
            *error = QStringLiteral("two modules share an address or a MAC address");
            return false;
        }
    }
    if (!m_options.labInterface.isEmpty()) {
        std::vector<LabAddress> entries;
        for (const ModuleConfig &config : m_options.modules)
            entries.push_back({config.address, config.mask});
        if (!LabAddresses(m_options.labInterface).add(entries, error))
            return false;
        m_labAddressesAdded = true;
    }
    for (const ModuleConfig &config : m_options.modules) {
        auto *module = new SimModule(config, m_options, this);
        connect(module, &SimModule::message, this, &Simulator::message);
        m_modules.push_back(module);
        if (m_options.wanderSeed) // each module wanders its own way
            module->core().setWander(*m_options.wanderSeed + m_modules.size());
        if (!module->start(error))
            return false;
    }
    if (!m_options.controlPath.isEmpty()) {
        m_control = new ControlServer([this](const QString &line) { return control(line); }, this);
        if (!m_control->listen(m_options.controlPath, error))
            return false;
    }
    if (m_options.listenForBroadcast) {
        m_broadcast = new QUdpSocket(this);
        if (!m_broadcast->bind(QHostAddress::AnyIPv4, m_options.ports.discovery,
                               QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            *error = QStringLiteral("0.0.0.0:%1: %2").arg(m_options.ports.discovery).arg(m_broadcast->errorString());
            return false;
        }
        connect(m_broadcast, &QUdpSocket::readyRead, this, &Simulator::readBroadcasts);
    }
    return true;
}

// Whether a datagram that reached the 0.0.0.0 socket was sent to a broadcast address: the limited
// broadcast, the broadcast address of a network of this host, or of a module's network.
bool Simulator::isBroadcast(const QHostAddress &destination) const
{
    if (destination.isNull() || destination == QHostAddress(QHostAddress::Broadcast))
        return true; // a system that does not say where a datagram went: taken as a broadcast
    for (const SimModule *module : m_modules) {
        const protocol::Ipv4Bytes address = module->core().runningAddress();
        const protocol::Ipv4Bytes mask = module->core().runningMask();
        quint32 broadcast = 0;
        for (std::size_t i = 0; i < address.size(); ++i)
            broadcast = (broadcast << 8) | static_cast<quint8>(address[i] | static_cast<quint8>(~mask[i]));
        if (destination == QHostAddress(broadcast))
            return true;
    }
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (!entry.broadcast().isNull() && entry.broadcast() == destination)
                return true;
        }
    }
    return false;
}

void Simulator::readBroadcasts()
{
    while (m_broadcast->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_broadcast->receiveDatagram();
        const QByteArray data = datagram.data();
        const auto frames = Module::cutDatagram(protocol::ByteView(
            reinterpret_cast<const std::uint8_t *>(data.constData()), static_cast<std::size_t>(data.size())));
        if (frames.empty())
            continue;
        // Unicasts land here when they were sent to an address of this host that no module's own
        // socket holds (another local address, or a module's while it resets): a module answers
        // only at its own address, so none answers them.
        if (!isBroadcast(datagram.destinationAddress()))
            continue;
        for (SimModule *module : m_modules)
            module->handleDatagram(frames, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
    }
}

QString Simulator::control(const QString &line)
{
    return QString::fromStdString(
        runControl(line.toStdString(), [this](const protocol::Ipv4Bytes &address) { return moduleAt(address); }));
}

Module *Simulator::moduleAt(const protocol::Ipv4Bytes &address)
{
    const auto found = std::find_if(m_modules.begin(), m_modules.end(), [&](const SimModule *module) {
        return module->core().runningAddress() == address;
    });
    return found == m_modules.end() ? nullptr : &(*found)->core();
}

void Simulator::removeLabAddresses()
{
    if (!m_labAddressesAdded)
        return;
    m_labAddressesAdded = false;
    std::vector<LabAddress> entries;
    for (const SimModule *module : m_modules)
        entries.push_back({module->core().runningAddress(), module->core().runningMask()});
    QString error;
    if (!LabAddresses(m_options.labInterface).remove(entries, &error))
        qCWarning(lcSim) << error;
}

} // namespace tarn::sim
