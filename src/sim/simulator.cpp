#include "simulator.h"

#include "control.h"
#include "epolldispatcher.h"
#include "labaddresses.h"
#include "simmodule.h"
#include "worknotices.h"

#include "protocol/dottedaddress.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

namespace tarn::sim {

Q_DECLARE_LOGGING_CATEGORY(lcSim)

namespace {

// The host's own addresses change rarely (the lab adds the modules' before they start): read
// again at most once a second, never once per datagram.
constexpr qint64 HostAddressesMaxAgeMs = 1000;

quint32 broadcastOf(quint32 address, quint32 mask)
{
    return address | ~mask;
}

} // namespace

Simulator::Simulator(SimOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_notices(new WorkNotices(this))
{
    connect(m_notices, &WorkNotices::warning, this, &Simulator::warning);
}

// One thread's event loop and the modules that live in it. `anchor` lives there too: what is
// handed to the thread runs in its context.
struct Simulator::Worker {
    QThread thread;
    QObject *anchor = nullptr;
    WorkNotices *notices = nullptr;
    std::vector<SimModule *> modules;
};

Simulator::~Simulator()
{
    removeLabAddresses();
    stopWorkers();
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
    if (!bindBroadcastSocket(error))
        return false;
    startWorkers();
    for (std::size_t i = 0; i < m_options.modules.size(); ++i)
        m_modules.push_back(createModule(m_options.modules[i], i));
    if (!startModules(error))
        return false;
    if (!m_options.controlPath.isEmpty()) {
        m_control = new ControlServer([this](const QString &line) { return control(line); }, this);
        if (!m_control->listen(m_options.controlPath, error))
            return false;
    }
    m_notices->watchEventLoop();
    return true;
}

bool Simulator::bindBroadcastSocket(QString *error)
{
    if (!m_options.listenForBroadcast && !m_options.sharedUdp)
        return true;
    m_broadcast = new QUdpSocket(this);
    if (!m_broadcast->bind(QHostAddress::AnyIPv4, m_options.ports.discovery,
                           QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        *error = QStringLiteral("0.0.0.0:%1: %2").arg(m_options.ports.discovery).arg(m_broadcast->errorString());
        return false;
    }
    m_sharedSocket = static_cast<int>(m_broadcast->socketDescriptor());
    connect(m_broadcast, &QUdpSocket::readyRead, this, &Simulator::readBroadcasts);
    return true;
}

void Simulator::startWorkers()
{
    if (m_options.threads <= 1)
        return;
    for (int i = 0; i < m_options.threads; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->thread.setObjectName(QStringLiteral("modules %1").arg(i + 1));
        worker->thread.setEventDispatcher(new EpollEventDispatcher);
        worker->anchor = new QObject;
        worker->anchor->moveToThread(&worker->thread);
        worker->notices = new WorkNotices;
        worker->notices->moveToThread(&worker->thread);
        connect(worker->notices, &WorkNotices::warning, this, &Simulator::warning);
        worker->thread.start();
        m_workers.push_back(std::move(worker));
    }
}

// The index-th module, in the thread it falls to; not started yet.
SimModule *Simulator::createModule(const ModuleConfig &config, std::size_t index)
{
    Worker *worker = m_workers.empty() ? nullptr : m_workers[index % m_workers.size()].get();
    auto *module = new SimModule(config, m_options, worker ? nullptr : this);
    if (m_options.wanderSeed) // each module wanders its own way
        module->core().setWander(*m_options.wanderSeed + index + 1);
    connect(module, &SimModule::message, this, &Simulator::message);
    connect(module, &SimModule::workDropped, worker ? worker->notices : m_notices, &WorkNotices::note);
    connect(module, &SimModule::moved, this, [this, module](const LabAddress &from, const LabAddress &to) {
        moduleMoved(module, protocol::AddressWord(from.address), protocol::AddressWord(from.mask),
                    protocol::AddressWord(to.address), protocol::AddressWord(to.mask));
    });
    if (m_options.sharedUdp) {
        module->shareDatagramSocket([this](const QHostAddress &from, const QByteArray &datagram, const QHostAddress &to,
                                           quint16 port) { return sendFrom(from, datagram, to, port); });
    }
    if (worker) {
        module->moveToThread(&worker->thread);
        worker->modules.push_back(module);
    }
    const quint32 address = protocol::AddressWord(config.address);
    m_byAddress.emplace(address, module);
    ++m_moduleBroadcasts[broadcastOf(address, protocol::AddressWord(config.mask))];
    return module;
}

// Each module binds its sockets in its own thread, where their notifiers must live.
bool Simulator::startModules(QString *error)
{
    if (m_workers.empty()) {
        return std::all_of(m_modules.begin(), m_modules.end(),
                           [error](SimModule *module) { return module->start(error); });
    }
    for (const auto &worker : m_workers) {
        bool started = true;
        QMetaObject::invokeMethod(
            worker->anchor,
            [&worker, &started, error] {
                worker->notices->watchEventLoop();
                started = std::all_of(worker->modules.begin(), worker->modules.end(),
                                      [error](SimModule *module) { return module->start(error); });
            },
            Qt::BlockingQueuedConnection);
        if (!started)
            return false;
    }
    return true;
}

// Modules and their notices end in their own threads, before the threads do.
void Simulator::stopWorkers()
{
    for (const auto &worker : m_workers) {
        QMetaObject::invokeMethod(
            worker->anchor,
            [&worker] {
                qDeleteAll(worker->modules);
                delete worker->notices;
            },
            Qt::BlockingQueuedConnection);
        worker->thread.quit();
        worker->thread.wait();
        delete worker->anchor; // its thread has ended: nothing can reach it any more
    }
    m_workers.clear();
}

void Simulator::deliver(SimModule *module, const std::shared_ptr<const std::vector<OwnedFrame>> &frames,
                        const QHostAddress &sender, quint16 senderPort)
{
    if (m_workers.empty()) {
        module->handleDatagram(*frames, sender, senderPort);
        return;
    }
    QMetaObject::invokeMethod(
        module, [module, frames, sender, senderPort] { module->handleDatagram(*frames, sender, senderPort); },
        Qt::QueuedConnection);
}

SimModule *Simulator::moduleAt(const QHostAddress &address) const
{
    bool ipv4 = false;
    const quint32 word = address.toIPv4Address(&ipv4);
    const auto found = ipv4 ? m_byAddress.find(word) : m_byAddress.end();
    return found == m_byAddress.end() ? nullptr : found->second;
}

void Simulator::moduleMoved(SimModule *module, quint32 from, quint32 fromMask, quint32 to, quint32 toMask)
{
    if (const auto found = m_byAddress.find(from); found != m_byAddress.end() && found->second == module)
        m_byAddress.erase(found);
    m_byAddress[to] = module;
    if (const auto found = m_moduleBroadcasts.find(broadcastOf(from, fromMask));
        found != m_moduleBroadcasts.end() && --found->second == 0)
        m_moduleBroadcasts.erase(found);
    ++m_moduleBroadcasts[broadcastOf(to, toMask)];
}

// Whether a datagram that reached the 0.0.0.0 socket was sent to a broadcast address: the limited
// broadcast, the broadcast address of a network of this host, or of a module's network.
bool Simulator::isBroadcast(const QHostAddress &destination)
{
    if (destination.isNull() || destination == QHostAddress(QHostAddress::Broadcast))
        return true; // a system that does not say where a datagram went: taken as a broadcast
    bool ipv4 = false;
    const quint32 word = destination.toIPv4Address(&ipv4);
    if (!ipv4)
        return false;
    if (m_moduleBroadcasts.count(word) != 0)
        return true;
    if (!m_hostBroadcastsAge.isValid() || m_hostBroadcastsAge.elapsed() > HostAddressesMaxAgeMs) {
        m_hostBroadcasts.clear();
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &interface : interfaces) {
            const auto entries = interface.addressEntries();
            for (const QNetworkAddressEntry &entry : entries) {
                if (!entry.broadcast().isNull())
                    m_hostBroadcasts.insert(entry.broadcast().toIPv4Address());
            }
        }
        m_hostBroadcastsAge.start();
    }
    return m_hostBroadcasts.count(word) != 0;
}

void Simulator::readBroadcasts()
{
    while (m_broadcast->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_broadcast->receiveDatagram();
        const QByteArray data = datagram.data();
        const auto frames = std::make_shared<const std::vector<OwnedFrame>>(Module::cutDatagram(protocol::ByteView(
            reinterpret_cast<const std::uint8_t *>(data.constData()), static_cast<std::size_t>(data.size()))));
        if (frames->empty())
            continue;
        const QHostAddress sender = datagram.senderAddress();
        const auto senderPort = static_cast<quint16>(datagram.senderPort());
        // A unicast lands here when it was sent to an address of this host that no module's own
        // socket holds: a module's while it resets (it stays silent), or another local address,
        // which no module answers.
        if (SimModule *module = moduleAt(datagram.destinationAddress())) {
            deliver(module, frames, sender, senderPort);
            continue;
        }
        if (!isBroadcast(datagram.destinationAddress()))
            continue;
        for (SimModule *module : m_modules)
            deliver(module, frames, sender, senderPort);
    }
}

// One command of the control channel. Where the modules are spread over threads, the command
// runs in its module's, so that it never races with that module's own traffic.
QString Simulator::control(const QString &line)
{
    SimModule *const module = moduleAt(QHostAddress(line.section(u' ', 0, 0, QString::SectionSkipEmpty)));
    const auto find = [module](const protocol::Ipv4Bytes &address) -> Module * {
        return module && module->core().runningAddress() == address ? &module->core() : nullptr;
    };
    if (!module || m_workers.empty())
        return QString::fromStdString(runControl(line.toStdString(), find));
    std::string reply;
    QMetaObject::invokeMethod(
        module, [&reply, &line, &find] { reply = runControl(line.toStdString(), find); },
        Qt::BlockingQueuedConnection);
    return QString::fromStdString(reply);
}

// Each module answers from its own address: the source is chosen per datagram (IP_PKTINFO), as
// the socket itself is bound to 0.0.0.0.
bool Simulator::sendFrom(const QHostAddress &from, const QByteArray &datagram, const QHostAddress &to, quint16 port)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = htonl(to.toIPv4Address());
    iovec data{const_cast<char *>(datagram.constData()), static_cast<std::size_t>(datagram.size())};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo source{};
    source.ipi_spec_dst.s_addr = htonl(from.toIPv4Address());
    std::memcpy(CMSG_DATA(header), &source, sizeof source);
    return ::sendmsg(m_sharedSocket, &message, MSG_DONTWAIT) == static_cast<ssize_t>(datagram.size());
}

void Simulator::removeLabAddresses()
{
    if (!m_labAddressesAdded)
        return;
    m_labAddressesAdded = false;
    std::vector<LabAddress> entries;
    // Asks the modules for the addresses they run with now; m_options still holds those from the
    // start.
    for (const SimModule *module : m_modules)
        entries.push_back({module->core().runningAddress(), module->core().runningMask()});
    QString error;
    if (!LabAddresses(m_options.labInterface).remove(entries, &error))
        qCWarning(lcSim) << error;
}

} // namespace tarn::sim
