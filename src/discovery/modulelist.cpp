/*
 * Merges modules found by broadcast and by sweep into one list, keyed by the MAC and IP texts
 * together. Rows are stored in arrival order. Sorting and the shared-MAC mark are worked out on a
 * copy each time the rows are asked for, so later additions can't leave either out of date.
 */
#include "modulelist.h"

#include "addressrange.h"

#include <algorithm>
#include <tuple>

namespace tarn::discovery {

namespace {

// Rows come from the sender of a datagram, always dotted; anything else sorts last.
std::uint64_t sortKey(const std::string &address)
{
    if (const auto parsed = parseAddressRange(address, true))
        return parsed->first;
    return std::uint64_t{1} << 32;
}

} // namespace

bool isSameModule(const TModule &a, const TModule &b)
{
    return a.MACAddress == b.MACAddress && a.IPAddress == b.IPAddress;
}

std::string replyErrorText(std::string_view sourceAddress, const protocol::ReplyError &error)
{
    std::string text(sourceAddress);
    return text.append(": ").append(protocol::toString(error));
}

bool ModuleList::add(const TModule &module, FoundBy foundBy, std::string_view interfaceName)
{
    const auto listed = std::find_if(m_rows.begin(), m_rows.end(),
                                     [&module](const ListedModule &row) { return isSameModule(row.module, module); });
    if (listed == m_rows.end()) {
        m_rows.push_back({module, foundBy, std::string(interfaceName), false});
        return true;
    }
    // Only the origin and adapter change here; the texts stay those of the sweep's reply.
    if (listed->foundBy == FoundBy::Sweep && foundBy == FoundBy::Broadcast) {
        listed->foundBy = FoundBy::Broadcast;
        listed->interfaceName = std::string(interfaceName);
    }
    return false;
}

std::vector<ListedModule> ModuleList::rows() const
{
    std::vector<ListedModule> rows = m_rows;
    for (ListedModule &row : rows) {
        // The row also meets itself here, but its equal address rules it out.
        row.macShared = std::any_of(m_rows.begin(), m_rows.end(), [&row](const ListedModule &other) {
            return other.module.MACAddress == row.module.MACAddress && other.module.IPAddress != row.module.IPAddress;
        });
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ListedModule &a, const ListedModule &b) {
        return std::tuple(sortKey(a.module.IPAddress), a.module.MACAddress)
            < std::tuple(sortKey(b.module.IPAddress), b.module.MACAddress);
    });
    return rows;
}

} // namespace tarn::discovery
