/*
 * Turns option text into module settings and deliberate faults, and prints the help for those
 * faults. An option string is cut at commas and then at the first equals sign, and each value goes
 * through a strict parser over a copy of the defaults, so a failure yields an error and no
 * half-filled configuration. Faults are driven by one constant table: adding a fault looks its
 * name up there and calls the entry's function, and the help text walks the same entries. Nothing
 * here keeps state between calls.
 */
#include "moduleconfig.h"

#include "protocol/variables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace tarn::sim {

namespace {

// Always returns at least one part: empty text gives one empty part, and a trailing separator
// gives an empty last one. The parts point into `text`, so they are valid only as long as its
// characters are.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // On the last part `end` is npos; substr clamps the huge count to what is left, so no
        // special case is needed.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Accepts a number only if it fills the whole text and fits T. from_chars skips no blanks and
// takes neither a plus sign nor a 0x prefix, and for the unsigned types used here it refuses a
// minus sign too.
template <typename T>
std::optional<T> parseNumber(std::string_view text, int base = 10)
{
    T value{};
    const auto *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, base);
    // The end check is what refuses trailing characters: "12x" parses as 12 but stops before the
    // x.
    if (text.empty() || result.ec != std::errc{} || result.ptr != end)
        return std::nullopt;
    return value;
}

std::optional<protocol::Ipv4Bytes> parseAddress(std::string_view text)
{
    const auto parts = split(text, '.');
    if (parts.size() != 4)
        return std::nullopt;
    protocol::Ipv4Bytes bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = parseNumber<unsigned>(parts[i]);
        // Checked before the cast, which would otherwise turn 256 into 0.
        if (!value || *value > 255)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*value);
    }
    return bytes;
}

std::optional<protocol::MacBytes> parseMac(std::string_view text)
{
    auto parts = split(text, '-');
    // Either separator works, but not a mix: whichever split is used must give exactly six parts,
    // each a plain hexadecimal pair.
    if (parts.size() != 6)
        parts = split(text, ':');
    if (parts.size() != 6)
        return std::nullopt;
    protocol::MacBytes bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        // Two hexadecimal digits reach at most 0xFF, so the narrowing below loses nothing; a short
        // pair such as "A" is refused.
        const auto value = parts[i].size() == 2 ? parseNumber<unsigned>(parts[i], 16) : std::nullopt;
        if (!value)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*value);
    }
    return bytes;
}

// Copies the pieces into the message, so the error can outlive the option text.
ConfigError badValue(std::string_view key, std::string_view value, std::string_view expected)
{
    return ConfigError{"--module: " + std::string(key) + "=" + std::string(value) + " is not " + std::string(expected)};
}

// The flag is a template argument so that each instance is a plain function that fits
// FaultSpec::apply. The value is ignored because addFault has already turned away a value for a
// fault without an argument.
template <bool Faults::*Flag>
bool setFlag(Faults &faults, std::string_view)
{
    faults.*Flag = true;
    return true;
}

// Ports add up over repeated calls, unlike the single-valued faults below, where the last value
// wins. The 16-bit type refuses anything above 65535.
bool setSilentPort(Faults &faults, std::string_view value)
{
    const auto port = parseNumber<std::uint16_t>(value);
    if (port)
        faults.silentPorts.insert(*port);
    return port.has_value();
}

bool setCloseUpload(Faults &faults, std::string_view value)
{
    const auto blocks = parseNumber<std::size_t>(value);
    if (blocks)
        faults.closeUploadAfter = *blocks;
    return blocks.has_value();
}

bool setUartByte(Faults &faults, std::string_view value)
{
    const auto byte = parseNumber<unsigned>(value);
    if (!byte || *byte > 0xFF)
        return false;
    faults.uartByte = static_cast<std::uint8_t>(*byte);
    return true;
}

bool setWarnings(Faults &faults, std::string_view value)
{
    const auto bits = parseNumber<std::uint32_t>(value);
    if (bits)
        faults.supplyWarnings = *bits;
    return bits.has_value();
}

// clang-format off
constexpr std::array Table{
    FaultSpec{"silent", "PORT", "accept or receive on PORT (7010, 8000, 8004, 8010, or the HTTP port) but never answer",
              "a port number", &setSilentPort},
    FaultSpec{"close-upload", "N", "close the upload connection (8004) after N blocks",
              "a block count", &setCloseUpload},
    FaultSpec{"corrupt-hex", "", "serve /hex.hex over HTTP with one byte changed",
              "", &setFlag<&Faults::corruptHex>},
    FaultSpec{"hex-404", "", "answer 404 for /hex.hex",
              "", &setFlag<&Faults::hex404>},
    FaultSpec{"no-return", "", "never come back after a reset",
              "", &setFlag<&Faults::noReturn>},
    FaultSpec{"version-swapped", "", "answer 0x01 before 0x00 when both are read",
              "", &setFlag<&Faults::versionSwapped>},
    FaultSpec{"bad-checksum", "", "send a copy with a wrong checksum before each packet reply (ports 7010 and 8010)",
              "", &setFlag<&Faults::badChecksum>},
    FaultSpec{"byte-by-byte", "",
              "write packet replies one byte at a time (one datagram per byte on 7010; port 8010)",
              "", &setFlag<&Faults::byteByByte>},
    FaultSpec{"unknown-variable", "", "end every variable reply with the unknown variable 0x09",
              "", &setFlag<&Faults::unknownVariable>},
    FaultSpec{"keep-firmware", "", "come back from a reset with the old firmware version",
              "", &setFlag<&Faults::keepFirmware>},
    FaultSpec{"endless-uart", "", "send lines on port 8000 for as long as a connection lasts (besides the echo)",
              "", &setFlag<&Faults::endlessUart>},
    FaultSpec{"i2c-empty-bus", "",
              "no slave on the I2C bus: scans answer no address, every transfer is answered with code 0x0004",
              "", &setFlag<&Faults::i2cEmptyBus>},
    FaultSpec{"i2c-write-answer", "",
              "answer a transfer that reads nothing with one data byte (the count of bytes written), as a module may",
              "", &setFlag<&Faults::i2cWriteAnswer>},
    FaultSpec{"uart-byte", "N",
              "the UART settings byte starts at N (0 to 255; a rate index above 5 is outside the rate table)",
              "a byte value (0 to 255)", &setUartByte},
    FaultSpec{"warnings", "N", "a box reports the supply warning bits N (16: low voltage)",
              "the warning bits as a number", &setWarnings},
    FaultSpec{"answer-actions", "", "answer save/restore/factory with the action's ID echoed",
              "", &setFlag<&Faults::answerActions>},
    FaultSpec{"unanswered-writes", "", "carry out writes on 8010 without answering them",
              "", &setFlag<&Faults::unansweredWrites>},
    FaultSpec{"corrupt-replies", "", "send every reply on 8010 with a wrong checksum",
              "", &setFlag<&Faults::corruptReplies>},
    FaultSpec{"cut-reply", "", "stop halfway through the first variable reply on 8010 and close the connection",
              "", &setFlag<&Faults::cutReply>},
    FaultSpec{"short-item", "", "cut the last item of every variable reply on 8010 one byte short (checksum right)",
              "", &setFlag<&Faults::shortItem>},
};
// clang-format on

std::string labelOf(const FaultSpec &fault)
{
    std::string label(fault.name);
    if (!fault.argument.empty())
        label.append("=").append(fault.argument);
    return label;
}

// `text` in lines of at most `width` columns from `indent` on, broken between words.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width)
{
    std::string out;
    std::size_t column = indent;
    for (const std::string_view word : split(text, ' ')) {
        // The 1 is the space before the word: with width 80 and column 75, a four-letter word ends
        // exactly at 80 and stays, a five-letter one moves down. The first test keeps a word
        // longer than a line from causing an empty line; it simply overruns.
        if (column > indent && column + 1 + word.size() > width) {
            out.append("\n").append(indent, ' ');
            column = indent;
        }
        if (column > indent) {
            out.push_back(' ');
            ++column;
        }
        out.append(word);
        column += word.size();
    }
    return out;
}

} // namespace

ModuleConfig defaultModuleConfig(std::size_t index)
{
    ModuleConfig config;
    // Hosts past 255 carry into the third byte: index 200 gives host 300, so 192.168.17.44.
    const std::size_t host = 100 + index;
    config.address = {192, 168, static_cast<std::uint8_t>(16 + host / 256), static_cast<std::uint8_t>(host % 256)};
    const std::size_t serial = index + 1;
    // The serial fills the last three bytes, highest first, while the first three keep the default
    // prefix. Index 255 gives serial 256 and the ending 00-01-00.
    config.mac[3] = static_cast<std::uint8_t>(serial >> 16);
    config.mac[4] = static_cast<std::uint8_t>(serial >> 8);
    config.mac[5] = static_cast<std::uint8_t>(serial);
    config.name = "Tarn sim " + std::to_string(serial);
    return config;
}

std::optional<std::uint32_t> parseVersionValue(std::string_view text)
{
    const auto parts = split(text, '.');
    if (parts.size() != 2)
        return std::nullopt;
    const auto major = parseNumber<std::uint32_t>(parts[0]);
    const auto minor = parseNumber<std::uint32_t>(parts[1]);
    // A minor above 0xFFFF would spill into the major half. The minor is a whole number, not a
    // decimal fraction: "1.10" gives 0x0001000A, which is above "1.9" with 0x00010009.
    if (!major || !minor || *major > 0xFFFF || *minor > 0xFFFF)
        return std::nullopt;
    return (*major << 16) | *minor;
}

protocol::Result<ModuleConfig, ConfigError> parseModuleOption(std::string_view text, std::size_t index)
{
    ModuleConfig config = defaultModuleConfig(index);
    // Needed because splitting empty text gives one empty field, which the loop would refuse as
    // not key=value.
    if (text.empty())
        return config;
    for (const std::string_view field : split(text, ',')) {
        // Only the first equals sign separates, so a name may contain further ones, though never a
        // comma. A repeated key overwrites the earlier value.
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos)
            return ConfigError{"--module: '" + std::string(field) + "' is not key=value"};
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (key == "ip" || key == "mask") {
            const auto address = parseAddress(value);
            if (!address)
                return badValue(key, value, "a dotted IPv4 address");
            (key == "ip" ? config.address : config.mask) = *address;
        } else if (key == "stored-ip") {
            const auto address = parseAddress(value);
            if (!address)
                return badValue(key, value, "a dotted IPv4 address");
            // Leaves `address` alone, so the running and the stored address can differ from the
            // start.
            config.storedAddress = *address;
        } else if (key == "type" || key == "version") {
            const auto number = parseVersionValue(value);
            if (!number)
                return badValue(key, value, "major.minor (for example 1.3)");
            (key == "type" ? config.deviceType : config.firmwareVersion) = *number;
        } else if (key == "mac") {
            const auto mac = parseMac(value);
            if (!mac)
                return badValue(key, value, "six hexadecimal pairs (00-0A-1B-00-00-01)");
            config.mac = *mac;
        } else if (key == "name") {
            // Counts bytes, not characters, so that the name fits the fixed array in Settings.
            if (value.size() > protocol::DeviceNameSize)
                return badValue(key, value, "at most 16 characters");
            config.name = std::string(value);
        } else {
            return ConfigError{"--module: unknown key '" + std::string(key) + "'"};
        }
    }
    return config;
}

std::span<const FaultSpec> faultTable()
{
    // The table has static storage, so the span stays valid for the whole run.
    return Table;
}

protocol::Result<void, ConfigError> addFault(Faults &faults, std::string_view text)
{
    const std::size_t equals = text.find('=');
    // Without an equals sign the count is npos and the name is the whole text.
    const std::string_view name = text.substr(0, equals);
    // Kept apart from an empty value: "corrupt-hex=" is refused, while "corrupt-hex" is accepted.
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? text.substr(equals + 1) : std::string_view{};

    const auto fault =
        std::find_if(Table.begin(), Table.end(), [name](const FaultSpec &each) { return each.name == name; });
    if (fault == Table.end())
        return ConfigError{"--fault: unknown fault '" + std::string(text) + "'"};
    if (fault->argument.empty() && hasValue)
        return ConfigError{"--fault " + std::string(name) + " takes no value"};
    // A missing value arrives here as empty text and fails to parse, so "silent" alone gives
    // "--fault silent=PORT needs a port number". `faults` is unchanged on failure.
    if (!fault->apply(faults, value))
        return ConfigError{"--fault " + labelOf(*fault) + " needs " + std::string(fault->valueNeeded)};
    return {};
}

std::string faultHelp()
{
    constexpr std::size_t Indent = 2;
    constexpr std::size_t Width = 80;
    // A first pass finds the longest label so that the descriptions line up. That is
    // "unanswered-writes" with 17 characters, so they start after 2 + 17 + 1 = 20 columns and have
    // 60 left.
    std::size_t labelWidth = 0;
    for (const FaultSpec &fault : Table)
        labelWidth = std::max(labelWidth, labelOf(fault).size());
    std::string help;
    for (const FaultSpec &fault : Table) {
        std::string label = labelOf(fault);
        label.resize(labelWidth + 1, ' ');
        help.append(Indent, ' ').append(label);
        // The indent passed must equal the columns just written, or continuation lines would not
        // line up with the first.
        help.append(wrapped(fault.description, Indent + labelWidth + 1, Width)).push_back('\n');
    }
    return help;
}

} // namespace tarn::sim
