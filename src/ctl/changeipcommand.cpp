#include "commands.h"
#include "invocation.h"
#include "wait.h"

#include "discovery/interfacescan.h"
#include "netclient/dottedaddress.h"
#include "netclient/pinger.h"
#include "protocol/requests.h"

#include <QNetworkInterface>
#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>

namespace tarn::ctl {

namespace {

const QCommandLineOption InterfaceOption(QStringLiteral("interface"),
                                         QStringLiteral("The interface the module is reached on."),
                                         QStringLiteral("if"));
const QCommandLineOption ForceOption(QStringLiteral("force"),
                                     QStringLiteral("Change even when the new address already answers a ping."));
const QString AlreadyUsed =
    QStringLiteral("This IP Address is already used in your network. Do you really want to change it?");

std::optional<protocol::MacBytes> macBytes(const QString &text)
{
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[-:]")));
    if (parts.size() != 6)
        return std::nullopt;
    protocol::MacBytes mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        bool ok = false;
        const QString &part = parts[static_cast<qsizetype>(i)];
        mac[i] = static_cast<std::uint8_t>(part.toUInt(&ok, 16));
        if (!ok || part.size() != 2)
            return std::nullopt;
    }
    return mac;
}

protocol::Ipv4Bytes bytesOf(quint32 address)
{
    return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

struct Adapter {
    discovery::ScanInterface interface;
    QHostAddress mask;
};

// The adapter's IPv4 mask (the module takes it as its own); the adapter whose network holds the
// new address unless one is named.
std::variant<Adapter, QString> chooseAdapter(const QStringList &named, const QHostAddress &newAddress)
{
    const discovery::InterfaceChoice choice = discovery::scanInterfaces(named);
    if (!choice.error.isEmpty())
        return choice.error;
    std::vector<Adapter> candidates;
    for (const discovery::ScanInterface &interface : choice.interfaces) {
        for (const QNetworkAddressEntry &entry :
             QNetworkInterface::interfaceFromIndex(interface.index).addressEntries()) {
            if (entry.ip() != interface.address)
                continue;
            if (!named.isEmpty() || newAddress.isInSubnet(entry.ip(), entry.prefixLength()))
                candidates.push_back({interface, entry.netmask()});
        }
    }
    if (candidates.size() == 1)
        return candidates.front();
    if (candidates.empty())
        return QStringLiteral("no interface has a network that holds %1: name one with --interface")
            .arg(newAddress.toString());
    return QStringLiteral("several interfaces could reach %1: name one with --interface").arg(newAddress.toString());
}

// The address as a host address and as the four bytes the request carries.
std::optional<std::pair<quint32, protocol::Ipv4Bytes>> moduleAddressBytes(const QString &text)
{
    const auto address = netclient::dottedIPv4(text);
    if (!address)
        return std::nullopt;
    return std::pair{address->toIPv4Address(), bytesOf(address->toIPv4Address())};
}

bool answersPing(const QString &address)
{
    netclient::Pinger pinger;
    std::optional<bool> answered;
    QObject::connect(&pinger, &netclient::Pinger::finished, &pinger, [&answered](bool yes) { answered = yes; });
    pinger.ping(address);
    waitUntil([&answered] { return answered.has_value(); }, netclient::Pinger::DefaultTimeoutMs + 2000);
    return answered.value_or(false);
}

bool confirmOnTerminal(const QString &question)
{
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1)
        return false;
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    char answer[16] = {};
    return std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y');
}

// One exchange out of the adapter: the request, then every answer for `listenMs`.
std::vector<discovery::FoundModule> exchange(const discovery::ScanInterface &interface, const QByteArray &request,
                                             int listenMs)
{
    discovery::InterfaceScan scan;
    bool done = false;
    QObject::connect(&scan, &discovery::InterfaceScan::finished, &scan, [&done] { done = true; });
    scan.start({interface}, listenMs, request);
    waitUntil([&done] { return done; }, listenMs + 5000);
    return scan.modules();
}

} // namespace

void changeIpOptions(QCommandLineParser &parser)
{
    parser.addOptions({InterfaceOption, ForceOption});
}

int runChangeIp(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 2)
        return invocation.usage(QStringLiteral("change-ip takes a MAC address and the new IPv4 address"));
    const auto mac = macBytes(arguments[0]);
    if (!mac)
        return invocation.usage(QStringLiteral("'%1' is not a MAC address (00-0A-1B-00-00-01)").arg(arguments[0]));
    const auto newAddress = moduleAddressBytes(arguments[1]);
    if (!newAddress)
        return invocation.usage(QStringLiteral("'%1' is not a dotted IPv4 address").arg(arguments[1]));
    const QHostAddress target(newAddress->first);
    auto chosen = chooseAdapter(invocation.parser().values(InterfaceOption), target);
    if (const auto *error = std::get_if<QString>(&chosen))
        return invocation.usage(*error);
    const Adapter adapter = std::get<Adapter>(chosen);
    const QString macText = QString::fromStdString(protocol::MacText(*mac));

    if (!invocation.parser().isSet(ForceOption) && answersPing(target.toString())) {
        if (!confirmOnTerminal(AlreadyUsed))
            return invocation.fail(QStringLiteral("%1 already answers a ping: nothing sent (--force changes it anyway)")
                                       .arg(target.toString()));
    }
    const protocol::Bytes request =
        protocol::ChangeIpRequest(*mac, newAddress->second, bytesOf(adapter.mask.toIPv4Address()));
    exchange(adapter.interface,
             QByteArray(reinterpret_cast<const char *>(request.data()), static_cast<qsizetype>(request.size())),
             invocation.timeoutMs() / 3);
    // The module takes the address at once, unless a TCP connection to it is open: a fresh scan
    // tells which.
    const auto found =
        exchange(adapter.interface, discovery::InterfaceScan::discoveryRequest(), invocation.timeoutMs());
    const auto moved = std::find_if(found.begin(), found.end(), [&](const discovery::FoundModule &module) {
        return QString::fromStdString(module.module.MACAddress) == macText;
    });
    const bool taken = moved != found.end() && QString::fromStdString(moved->module.IPAddress) == target.toString();
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("mac"), macText},
                               {QStringLiteral("ip"), target.toString()},
                               {QStringLiteral("mask"), adapter.mask.toString()},
                               {QStringLiteral("interface"), adapter.interface.name},
                               {QStringLiteral("answered"), taken}});
    else if (taken)
        invocation.result(QStringLiteral("%1: now %2 (mask %3, on %4)")
                              .arg(macText, target.toString(), adapter.mask.toString(), adapter.interface.name));
    if (taken)
        return ExitOk;
    if (moved == found.end())
        return invocation.fail(
            QStringLiteral("%1 does not answer on %2 after the change").arg(macText, adapter.interface.name));
    return invocation.fail(
        QStringLiteral("%1 still answers at %2: it keeps its address while a TCP connection to it is open")
            .arg(macText, QString::fromStdString(moved->module.IPAddress)));
}

} // namespace tarn::ctl
