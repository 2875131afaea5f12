#include "dottedaddress.h"

#include "bytes.h"

#include <cstdint>

namespace tarn::protocol {

namespace {

// The first address of 224.0.0.0/4, multicast; everything above it is reserved or broadcast.
constexpr std::uint32_t FirstMulticast = 0xE0000000U;

} // namespace

Converted<std::optional<Ipv4Bytes>> DottedAddressBytes(std::string_view text)
{
    const Converted<bool> dotted = IsDottedAddress(text);
    if (!dotted)
        return dotted.error();
    if (!*dotted)
        return std::optional<Ipv4Bytes>{};
    // A text that passed has no empty part, so the reading gives exactly the parts checked.
    return IPTextToBytes(text);
}

std::uint32_t AddressWord(const Ipv4Bytes &bytes)
{
    return readU32(bytes, 0);
}

Ipv4Bytes AddressBytes(std::uint32_t word)
{
    return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

std::string DottedAddressText(const Ipv4Bytes &bytes)
{
    std::string text;
    for (const std::uint8_t part : bytes) {
        if (!text.empty())
            text += '.';
        text += std::to_string(part);
    }
    return text;
}

std::string toString(AddressFault fault)
{
    switch (fault) {
    case AddressFault::Unspecified:
        return "0.0.0.0 is no host's address";
    case AddressFault::LimitedBroadcast:
        return "255.255.255.255 is the limited broadcast, no host's address";
    case AddressFault::NotUnicast:
        return "224.0.0.0 and above are multicast and reserved addresses, no host's";
    case AddressFault::MaskNotContiguous:
        return "a mask is ones followed by zeros (255.255.255.0, 255.255.0.0, ...)";
    case AddressFault::MaskWithoutHosts:
        return "a /31 or /32 mask leaves the module no network around it (255.255.255.252 is the narrowest)";
    case AddressFault::NetworkAddress:
        return "it is the network address of that mask, no host's";
    case AddressFault::BroadcastAddress:
        return "it is the broadcast address of that mask, no host's";
    }
    return {};
}

std::optional<AddressFault> ModuleAddressFault(const Ipv4Bytes &address)
{
    const std::uint32_t word = AddressWord(address);
    if (word == 0)
        return AddressFault::Unspecified;
    if (word == 0xFFFFFFFFU)
        return AddressFault::LimitedBroadcast;
    if (word >= FirstMulticast)
        return AddressFault::NotUnicast;
    return std::nullopt;
}

std::optional<AddressFault> ModuleMaskFault(const Ipv4Bytes &mask)
{
    const std::uint32_t word = AddressWord(mask);
    const std::uint32_t hosts = ~word;
    // The host part of a contiguous mask is a run of low ones: adding one carries through all.
    if ((hosts & (hosts + 1U)) != 0)
        return AddressFault::MaskNotContiguous;
    if (hosts < 3U)
        return AddressFault::MaskWithoutHosts;
    return std::nullopt;
}

std::optional<AddressFault> ModuleAddressFault(const Ipv4Bytes &address, const Ipv4Bytes &mask)
{
    if (const auto fault = ModuleAddressFault(address))
        return fault;
    if (const auto fault = ModuleMaskFault(mask))
        return fault;
    const std::uint32_t hosts = ~AddressWord(mask);
    const std::uint32_t host = AddressWord(address) & hosts;
    if (host == 0)
        return AddressFault::NetworkAddress;
    if (host == hosts)
        return AddressFault::BroadcastAddress;
    return std::nullopt;
}

} // namespace tarn::protocol
