#pragma once

#include "protocol/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The address ranges a discovery sweep asks, one unicast request per address: how a user writes
// them and the list of addresses they stand for.
namespace tarn::discovery {

// Every address from `first` to `last`, both included, as 32-bit values (10.20.0.1 is 0x0A140001).
struct AddressRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    std::uint64_t count() const { return std::uint64_t{last} - first + 1; }
    bool operator==(const AddressRange &) const = default;
};

// A /16 holds 65 536 addresses, two minutes of requests at the default rate; a larger range is a
// plant-wide flood that a typing error must not start.
inline constexpr std::uint64_t LargestRangeUnasked = 65536;

struct RangeError {
    enum class Kind { Syntax, HostBits, Reversed, NotUnicast, TooLarge };
    Kind kind = Kind::Syntax;
    std::string message;
};

// "10.20.0.0/22" (its network and broadcast addresses left out, up to a /30), "10.20.0.5-10.20.0.80"
// or one address. Refused: any other text, a CIDR with host bits set, a range that ends before it
// starts, one that reaches into 0.0.0.0/8 or the multicast and reserved addresses from 224.0.0.0
// on, and, unless `allowLarge`, one larger than a /16.
protocol::Result<AddressRange, RangeError> parseAddressRange(std::string_view text, bool allowLarge);

// The ranges in ascending order with overlaps and neighbours joined: each address once.
std::vector<AddressRange> mergeRanges(std::vector<AddressRange> ranges);
std::uint64_t addressCount(const std::vector<AddressRange> &ranges);

// "10.20.0.1".
std::string addressText(std::uint32_t address);

} // namespace tarn::discovery
