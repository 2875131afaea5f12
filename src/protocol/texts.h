#pragma once

#include "bytes.h"
#include "conversionerror.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Conversions between the module's values and the texts the windows show or read.
namespace tarn::protocol {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using MacBytes = std::array<std::uint8_t, 6>;

// A signed decimal integer: an optional sign followed by decimal digits, within 32 bits.
Converted<std::int32_t> ParseInt(std::string_view text);

// The value of the last two characters as hexadecimal digits (either case); one character
// gives one digit, an empty text 0. A character that is not a digit fails, naming it alone.
Converted<std::uint8_t> ParseHexByte(std::string_view text);

// True for exactly three dots and four numbers 0 to 255. An empty part counts as -1 (invalid);
// a part that is not a number fails the conversion, naming that part.
Converted<bool> IsDottedAddress(std::string_view text);

// The IP-change window's own reading of the new address, its four boxes joined by dots: an
// empty box counts as 255, as that window has always taken it. A part that is not a number fails
// the conversion; a number outside 0 to 255, or fewer than three dots, gives no bytes. Every
// other address text goes through DottedAddressBytes (dottedaddress.h), the one address rule.
Converted<std::optional<Ipv4Bytes>> IPTextToBytes(std::string_view text);

// "01000011": eight binary digits, most significant first.
std::string ByteToBinaryText(std::uint8_t value);

// Major "." minor of a 32-bit value whose upper half (signed) is the major number: 1.3, 1.10,
// -1.0 for 0xFFFF0000.
std::string VersionText(std::uint32_t value);
inline std::string VersionText(std::int32_t value)
{
    return VersionText(static_cast<std::uint32_t>(value));
}

// "00-0A-1B-FF-00-01".
std::string MacText(ByteView mac);

// Two upper-case hexadecimal digits.
std::string HexByteText(std::uint8_t value);

// A fixed-width text field up to its first NUL character.
std::string TextUpToNul(ByteView field);

// A module's name, as every program shows it: its bytes are Latin-1 characters, read up to the
// first NUL and given back as UTF-8. Lists and scripts show it without the spaces the name write
// pads it with (Trimmed); the settings page's name box, where it is edited, shows it whole as the
// module holds it (Kept).
enum class NamePadding { Kept, Trimmed };
std::string ModuleNameText(std::string_view latin1, NamePadding padding);

} // namespace tarn::protocol
