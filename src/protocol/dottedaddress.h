#pragma once

#include "conversionerror.h"
#include "texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::protocol {

// The address check of every address a person types (the windows' address fields, the
// upgrader's command line, tarnctl's arguments, a scan range): exactly three dots and four
// decimal numbers 0 to 255, none empty. The four bytes of a text that passes, no bytes for one
// that does not; a part that is not a number fails the conversion, naming that part.
// The IP-change window's four boxes are read more loosely, by IPTextToBytes (texts.h): there
// an empty box counts as 255, as that window has always taken it; nothing else reads that way.
Converted<std::optional<Ipv4Bytes>> DottedAddressBytes(std::string_view text);

// Four bytes as the address's 32-bit word (the first byte most significant) and back: the one
// packing of an address for the sockets, the masks and the range arithmetic.
std::uint32_t AddressWord(const Ipv4Bytes &bytes);
Ipv4Bytes AddressBytes(std::uint32_t word);

// "192.168.16.100": the four bytes as plain decimal numbers, no leading zeros.
std::string DottedAddressText(const Ipv4Bytes &bytes);

// Why an address or a mask given to a module would cut it off its network: it would answer
// nobody, or everybody's broadcast, or take a mask that leaves no host. tarnctl refuses these
// before it sends; the windows send what the operator typed.
enum class AddressFault {
    Unspecified,       // 0.0.0.0
    LimitedBroadcast,  // 255.255.255.255
    NotUnicast,        // 224.0.0.0 and above: multicast and reserved
    MaskNotContiguous, // ones that do not all come before the zeros
    MaskWithoutHosts,  // /31 and /32: no network and broadcast address around a host
    NetworkAddress,    // the host bits all zero
    BroadcastAddress,  // the host bits all one
};
// Why, in a sentence without the numbers (the caller names the address and the mask).
std::string toString(AddressFault fault);

// A module's own address on its own, whatever its mask.
std::optional<AddressFault> ModuleAddressFault(const Ipv4Bytes &address);
// A module's mask on its own.
std::optional<AddressFault> ModuleMaskFault(const Ipv4Bytes &mask);
// The address with the mask the module will have: either one alone, then the address as the
// network's or broadcast address of that mask.
std::optional<AddressFault> ModuleAddressFault(const Ipv4Bytes &address, const Ipv4Bytes &mask);

} // namespace tarn::protocol
