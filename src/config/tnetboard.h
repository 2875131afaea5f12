#pragma once

#include "protocol/texts.h"

#include <QString>

#include <functional>
#include <vector>

namespace tarn::config {

// One network adapter of the PC, as the IP change lists it: the first three numbers of
// its address are proposed for a module's new address, and its mask is sent with it.
struct TNetBoard {
    QString Description;
    QString IPAddress;
    protocol::Ipv4Bytes IPBytes{};
    QString MACAddress; // "00-0A-1B-FF-00-01"
    protocol::MacBytes MACBytes{};
    QString SubnetMask;
    protocol::Ipv4Bytes MaskBytes{};
};

// Where the adapters come from each time they are read; tests give a fixed list.
using NetBoardSource = std::function<std::vector<TNetBoard>()>;

// An adapter from its description, its first IPv4 address and mask as dotted texts and its
// hardware address as the system writes it ("AA:BB:CC:DD:EE:FF"; only the first six bytes count,
// missing ones are 0).
TNetBoard makeNetBoard(const QString &description, const QString &address, const QString &mask,
                       const QString &hardwareAddress);

// The adapters an address change can go out of (discovery::AdapterUse::AddressChange), in the
// system's order. An adapter with several IPv4 addresses shows the first.
std::vector<TNetBoard> systemNetBoards();

} // namespace tarn::config
