/*
 * Converts between raw module values and display text, in both directions and without shared
 * state. Parsers return either a value or a ConversionError holding the text that failed, and pass
 * an inner error on unchanged. The two dotted-address readers share convertDotted and differ in
 * the number they give an empty part, which decides whether such an address is accepted. The
 * formatting functions have no error result.
 */
#include "texts.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tarn::protocol {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

Converted<int> hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // The error holds this one character, which ParseHexByte hands on as it is.
    return ConversionError(std::string(1, c));
}

// The numbers of a dotted address, cut at the first three dots from the left; the fourth part
// is everything after the third dot, further dots included. An empty part gives `emptyValue`.
// A part that was cut out and is not a number fails the conversion, naming that part.
struct DottedAddress {
    std::array<std::int32_t, 4> parts{};
    // Dots found so far, at most 3; it also serves as the index of the part being cut.
    int dots = 0;

    bool isValidAddress() const
    {
        // Tested first because parts that were never reached still hold 0 and would pass the range
        // check: "10.1" has one dot and three zero parts.
        if (dots != 3)
            return false;
        for (const std::int32_t part : parts) {
            if (part < 0 || part > 255)
                return false;
        }
        return true;
    }
};

// With fewer than three dots, the text after the last dot is not converted: "10.x" gives an
// address that is not valid, whereas "x.1.2.3" fails naming "x". In "1.2.3.4.5" the fourth part is
// "4.5", which is no integer and so fails.
Converted<DottedAddress> convertDotted(std::string_view text, std::int32_t emptyValue)
{
    DottedAddress address;
    const auto convertPart = [&](std::size_t index, std::string_view part) -> std::optional<ConversionError> {
        if (part.empty()) {
            address.parts[index] = emptyValue;
            return std::nullopt;
        }
        const auto value = ParseInt(part);
        if (!value)
            return value.error();
        address.parts[index] = *value;
        return std::nullopt;
    };
    for (; address.dots < 3; ++address.dots) {
        const auto dot = text.find('.');
        if (dot == std::string_view::npos)
            return address;
        if (auto error = convertPart(static_cast<std::size_t>(address.dots), text.substr(0, dot)))
            return *error;
        text.remove_prefix(dot + 1);
    }
    if (auto error = convertPart(3, text))
        return *error;
    return address;
}

} // namespace

Converted<std::int32_t> ParseInt(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return ConversionError(std::string(text));
    // Held in 64 bits so that -2147483648 can be read: its magnitude is one more than a 32-bit
    // integer holds, and the range is checked only after the sign is applied.
    std::int64_t magnitude = 0;
    const auto *end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
    // from_chars stops at the first character it cannot use and still reports success, so "12a" is
    // caught only by comparing the end position.
    if (ec != std::errc() || ptr != end)
        return ConversionError(std::string(text));
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return ConversionError(std::string(text));
    return static_cast<std::int32_t>(value);
}

Converted<std::uint8_t> ParseHexByte(std::string_view text)
{
    // Characters before the last two are dropped unchecked: "zz0F" gives 15.
    if (text.size() > 2)
        text.remove_prefix(text.size() - 2);
    int value = 0;
    for (char c : text) {
        const auto digit = hexDigitValue(c);
        if (!digit)
            return digit.error();
        // "A3" gives 10, then 10 * 16 + 3 = 163. Two digits reach 255 at most, so the cast below
        // loses nothing.
        value = value * 16 + *digit;
    }
    return static_cast<std::uint8_t>(value);
}

Converted<bool> IsDottedAddress(std::string_view text)
{
    // The -1 lies outside 0 to 255, so "1..2.3" comes back as false and not as an error.
    const auto address = convertDotted(text, -1);
    if (!address)
        return address.error();
    return address->isValidAddress();
}

Converted<std::optional<Ipv4Bytes>> IPTextToBytes(std::string_view text)
{
    const auto address = convertDotted(text, 255);
    if (!address)
        return address.error();
    if (!address->isValidAddress())
        return std::optional<Ipv4Bytes>{};
    Ipv4Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(address->parts[i]);
    return std::optional<Ipv4Bytes>{bytes};
}

std::string ByteToBinaryText(std::uint8_t value)
{
    std::string text(8, '0');
    for (std::size_t bit = 0; bit < 8; ++bit) {
        // The mask starts at the top bit and moves right as the text index grows, so 0x43 gives
        // 01000011.
        if (value & (0x80u >> bit))
            text[bit] = '1';
    }
    return text;
}

std::string VersionText(std::uint32_t value)
{
    // The 16-bit cast is what makes the major number signed: 0xFFFE0003 gives "-2.3", where the
    // plain shift would give 65534.
    const auto major = static_cast<std::int16_t>(value >> 16);
    const auto minor = static_cast<std::uint16_t>(value & 0xFFFF);
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string HexByteText(std::uint8_t value)
{
    return {HexDigits[value >> 4], HexDigits[value & 0x0F]};
}

std::string MacText(ByteView mac)
{
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0)
            text += '-';
        text += HexByteText(mac[i]);
    }
    return text;
}

std::string TextUpToNul(ByteView field)
{
    std::string text;
    for (std::uint8_t byte : field) {
        // A field that is full has no NUL and is taken whole. Bytes are copied without recoding.
        if (byte == 0)
            break;
        text += static_cast<char>(byte);
    }
    return text;
}

std::string ModuleNameText(std::string_view latin1, NamePadding padding)
{
    // Cut at the NUL before trimming, so that spaces standing just before it count as trailing
    // ones.
    std::string_view name = latin1.substr(0, std::min(latin1.find('\0'), latin1.size()));
    if (padding == NamePadding::Trimmed) {
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
    }
    std::string text;
    // A Latin-1 character takes at most two bytes in UTF-8, so the text never has to grow.
    text.reserve(name.size() * 2);
    for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // The upper two bits go into the lead byte and the lower six into the second: 0xE9
            // becomes C3 A9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

} // namespace tarn::protocol
