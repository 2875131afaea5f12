/*
 * Turns a network, a from-to pair or a single address written as text into a pair of 32-bit
 * bounds, then checks that pair before handing it out. Parsing picks the form by its separator,
 * and the unicast and size rules run afterwards on the result, whichever form it came from. Bad
 * text comes back as an error value with a message. Merging and counting work on lists of such
 * pairs, and no state is kept between calls.
 */
#include "addressrange.h"

#include "protocol/dottedaddress.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tarn::discovery {

namespace {

// The windows' address check and reading, so that a range takes the same texts as an address.
std::optional<std::uint32_t> addressOf(std::string_view text)
{
    const auto bytes = protocol::DottedAddressBytes(text);
    // There are two ways to have no address: the reading itself fails, or it succeeds with nothing
    // in it. Both end as nullopt.
    if (!bytes || !bytes->has_value())
        return std::nullopt;
    const protocol::Ipv4Bytes &b = **bytes;
    // Bytes are widened to unsigned before the shift, so the first lands in bits 24 to 31 without
    // meeting a sign bit. Numeric order is then address order, which the comparisons below rely
    // on.
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<int> prefixOf(std::string_view text)
{
    int prefix = -1;
    const auto *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, prefix);
    // from_chars stops at the first character it can't use, so "24x" is caught by ptr != end. It
    // accepts a minus sign, hence the test below zero.
    if (text.empty() || ec != std::errc() || ptr != end || prefix < 0 || prefix > 32)
        return std::nullopt;
    return prefix;
}

RangeError error(RangeError::Kind kind, std::string message)
{
    return RangeError{kind, std::move(message)};
}

protocol::Result<AddressRange, RangeError> parseCidr(std::string_view text, std::size_t slash)
{
    const auto base = addressOf(text.substr(0, slash));
    const auto prefix = prefixOf(text.substr(slash + 1));
    if (!base || !prefix)
        return error(RangeError::Kind::Syntax,
                     "'" + std::string(text) + "' is not a network (A.B.C.D/N, N from 0 to 32)");
    const std::uint64_t size = std::uint64_t{1} << (32 - *prefix);
    const auto hostMask = static_cast<std::uint32_t>(size - 1);
    if ((*base & hostMask) != 0) {
        return error(RangeError::Kind::HostBits,
                     "'" + std::string(text) + "' has host bits set: the network is " + addressText(*base & ~hostMask)
                         + "/" + std::to_string(*prefix));
    }
    AddressRange range{*base, static_cast<std::uint32_t>(*base + (size - 1))};
    // A /31 (two hosts on a point-to-point link) and a /32 have no network or broadcast address.
    if (*prefix <= 30) {
        ++range.first;
        --range.last;
    }
    return range;
}

protocol::Result<AddressRange, RangeError> parseRange(std::string_view text)
{
    if (const auto slash = text.find('/'); slash != std::string_view::npos)
        return parseCidr(text, slash);
    // Without a dash this is npos, so substr takes the whole text and the one address serves as
    // both ends.
    const auto dash = text.find('-');
    const auto first = addressOf(text.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : addressOf(text.substr(dash + 1));
    if (!first || !last) {
        return error(RangeError::Kind::Syntax,
                     "'" + std::string(text) + "' is not an address range (A.B.C.D/N, A.B.C.D-A.B.C.D or A.B.C.D)");
    }
    // Later code needs first <= last: count() would wrap round to a huge number otherwise.
    if (*last < *first)
        return error(RangeError::Kind::Reversed, "'" + std::string(text) + "' ends before it starts");
    return AddressRange{*first, *last};
}

// 0.0.0.0/8 means "this network"; from 224.0.0.0 on lie multicast, reserved and the limited
// broadcast: none of them names one module.
bool isUnicast(const AddressRange &range)
{
    constexpr std::uint32_t FirstMulticast = 0xE0000000;
    // Testing one end each is enough because first <= last.
    return (range.first >> 24) != 0 && range.last < FirstMulticast;
}

} // namespace

protocol::Result<AddressRange, RangeError> parseAddressRange(std::string_view text, bool allowLarge)
{
    const auto parsed = parseRange(text);
    if (!parsed)
        return parsed.error();
    const AddressRange &range = *parsed;
    if (!isUnicast(range)) {
        return error(RangeError::Kind::NotUnicast,
                     "'" + std::string(text) + "' reaches beyond unicast addresses (0.0.0.0/8, 224.0.0.0 and above)");
    }
    // A /16 counts whole, before its network and broadcast addresses are left out.
    const std::uint64_t size = text.find('/') == std::string_view::npos ? range.count() : range.count() + 2;
    if (!allowLarge && size > LargestRangeUnasked) {
        return error(RangeError::Kind::TooLarge,
                     "'" + std::string(text) + "' holds " + std::to_string(size) + " addresses, more than a /16");
    }
    return range;
}

// The result is sorted and disjoint, with a gap between neighbours. AddressSweep depends on that
// for its binary search by address and for asking no address twice.
std::vector<AddressRange> mergeRanges(std::vector<AddressRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange &a, const AddressRange &b) { return a.first < b.first; });
    std::vector<AddressRange> merged;
    for (const AddressRange &range : ranges) {
        // The sum is 64-bit because a last of 0xFFFFFFFF plus one would wrap to 0. The max below
        // keeps a range lying inside the previous one from shortening it.
        if (!merged.empty() && std::uint64_t{range.first} <= std::uint64_t{merged.back().last} + 1)
            merged.back().last = std::max(merged.back().last, range.last);
        else
            merged.push_back(range);
    }
    return merged;
}

// Overlaps count twice here, so merge first when the number of distinct addresses is wanted.
std::uint64_t addressCount(const std::vector<AddressRange> &ranges)
{
    std::uint64_t count = 0;
    for (const AddressRange &range : ranges)
        count += range.count();
    return count;
}

std::string addressText(std::uint32_t address)
{
    return protocol::DottedAddressText(protocol::AddressBytes(address));
}

} // namespace tarn::discovery
