#pragma once

#include <QHostAddress>
#include <QString>

#include <vector>

// The PC's network adapters as the tools use them: read once from the system, each with its
// first IPv4 address, and one rule for which of them a use of the module network takes.
namespace tarn::discovery {

struct LocalAdapter {
    QString name;        // the system's name ("eth0")
    QString description; // the name a person reads (the same as `name` on Linux)
    int index = 0;
    QHostAddress address; // the first IPv4 address; none (a null address) when it has none
    QHostAddress netmask;
    QString hardwareAddress; // as the system writes it ("AA:BB:CC:DD:EE:FF")
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool canBroadcast = false;
};

// What an adapter is taken for. The two uses differ on purpose: a scan sends a broadcast out of
// the adapter and needs one that can carry it now; an address change only needs an adapter's
// network and mask, so an adapter that is up is listed even without a carrier.
enum class AdapterUse {
    Scan,          // up, running, able to broadcast, with an IPv4 address
    NamedScan,     // an adapter named for a scan: up and running with an IPv4 address (loopback allowed)
    AddressChange, // up, not loopback, with an IPv4 address
};
bool suits(const LocalAdapter &adapter, AdapterUse use);

// Every adapter of the system, in the system's order.
std::vector<LocalAdapter> allLocalAdapters();
// The adapters that suit `use`, in the system's order.
std::vector<LocalAdapter> localAdapters(AdapterUse use);

} // namespace tarn::discovery
