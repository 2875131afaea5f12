#pragma once

#include "scanreply.h"

#include <string>
#include <string_view>
#include <vector>

// What a scan out of every adapter and a sweep of address ranges found, as one list for the
// command line: each module once, however many ways reached it.
namespace tarn::discovery {

// One module is one MAC address at one address. Two rows with the same MAC at two addresses
// are two modules sharing a MAC (a misconfiguration the user must see), never merged into one.
bool isSameModule(const TModule &a, const TModule &b);

// "192.168.16.100: IP Packet error: Unknown variable": a reply's error in the scan dialog's words,
// with the module it came from.
std::string replyErrorText(std::string_view sourceAddress, const protocol::ReplyError &error);

enum class FoundBy { Broadcast, Sweep };

struct ListedModule {
    TModule module;
    FoundBy foundBy = FoundBy::Broadcast;
    std::string interfaceName; // the adapter a broadcast found it on; empty for the sweep
    bool macShared = false;    // another row has its MAC at another address
};

class ModuleList {
public:
    // False when the module is listed already. A broadcast's row takes the place of a sweep's:
    // it also tells the adapter the module is on.
    bool add(const TModule &module, FoundBy foundBy, std::string_view interfaceName = {});

    // By address (numerically), then MAC.
    std::vector<ListedModule> rows() const;

private:
    std::vector<ListedModule> m_rows;
};

} // namespace tarn::discovery
