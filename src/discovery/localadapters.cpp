/*
 * Lists the host's network adapters through Qt and decides which of them fit a given use.
 * allLocalAdapters takes a snapshot on each call, suits() judges one entry, and localAdapters
 * combines the two.
 */
#include "localadapters.h"

#include <QNetworkInterface>

namespace tarn::discovery {

bool suits(const LocalAdapter &adapter, AdapterUse use)
{
    // An adapter without IPv4 keeps a null address, whose protocol is not IPv4, so it fails here
    // for any use.
    if (!adapter.up || adapter.address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    switch (use) {
    case AdapterUse::Scan:
        return adapter.running && adapter.canBroadcast;
    // Broadcast is not asked for, which lets a named loopback through.
    case AdapterUse::NamedScan:
        return adapter.running;
    // An adapter that is up but not running, such as one with no cable, still qualifies.
    case AdapterUse::AddressChange:
        return !adapter.loopback;
    }
    return false;
}

std::vector<LocalAdapter> allLocalAdapters()
{
    std::vector<LocalAdapter> adapters;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        // Filled by position: the order must match LocalAdapter's fields, and swapped flags would
        // still compile.
        LocalAdapter adapter{interface.name(),
                             interface.humanReadableName(),
                             interface.index(),
                             {},
                             {},
                             interface.hardwareAddress(),
                             flags.testFlag(QNetworkInterface::IsUp),
                             flags.testFlag(QNetworkInterface::IsRunning),
                             flags.testFlag(QNetworkInterface::IsLoopBack),
                             flags.testFlag(QNetworkInterface::CanBroadcast)};
        // The first IPv4 entry wins; an adapter without one is listed all the same.
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                adapter.address = entry.ip();
                adapter.netmask = entry.netmask();
                break;
            }
        }
        adapters.push_back(adapter);
    }
    return adapters;
}

std::vector<LocalAdapter> localAdapters(AdapterUse use)
{
    std::vector<LocalAdapter> taken;
    for (const LocalAdapter &adapter : allLocalAdapters()) {
        if (suits(adapter, use))
            taken.push_back(adapter);
    }
    return taken;
}

} // namespace tarn::discovery
