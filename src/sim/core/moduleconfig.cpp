#include "moduleconfig.h"

#include "protocol/variables.h"

#include <charconv>
#include <vector>

namespace tarn::sim {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

template <typename T>
std::optional<T> parseNumber(std::string_view text, int base = 10)
{
    T value{};
    const auto *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, base);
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
        if (!value || *value > 255)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*value);
    }
    return bytes;
}

std::optional<protocol::MacBytes> parseMac(std::string_view text)
{
    auto parts = split(text, '-');
    if (parts.size() != 6)
        parts = split(text, ':');
    if (parts.size() != 6)
        return std::nullopt;
    protocol::MacBytes bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto value = parts[i].size() == 2 ? parseNumber<unsigned>(parts[i], 16) : std::nullopt;
        if (!value)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*value);
    }
    return bytes;
}

ConfigError badValue(std::string_view key, std::string_view value, std::string_view expected)
{
    return ConfigError{"--module: " + std::string(key) + "=" + std::string(value) + " is not " + std::string(expected)};
}

} // namespace

ModuleConfig defaultModuleConfig(std::size_t index)
{
    ModuleConfig config;
    const std::size_t host = 100 + index;
    config.address = {192, 168, static_cast<std::uint8_t>(16 + host / 256), static_cast<std::uint8_t>(host % 256)};
    const std::size_t serial = index + 1;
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
    if (!major || !minor || *major > 0xFFFF || *minor > 0xFFFF)
        return std::nullopt;
    return (*major << 16) | *minor;
}

protocol::Result<ModuleConfig, ConfigError> parseModuleOption(std::string_view text, std::size_t index)
{
    ModuleConfig config = defaultModuleConfig(index);
    if (text.empty())
        return config;
    for (const std::string_view field : split(text, ',')) {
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
            if (value.size() > protocol::DeviceNameSize)
                return badValue(key, value, "at most 16 characters");
            config.name = std::string(value);
        } else {
            return ConfigError{"--module: unknown key '" + std::string(key) + "'"};
        }
    }
    return config;
}

protocol::Result<void, ConfigError> addFault(Faults &faults, std::string_view text)
{
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : text.substr(equals + 1);
    const bool hasValue = equals != std::string_view::npos;

    if (name == "silent") {
        const auto port = parseNumber<std::uint16_t>(value);
        if (!port)
            return ConfigError{"--fault silent=PORT needs a port number"};
        faults.silentPorts.insert(*port);
        return {};
    }
    if (name == "close-upload") {
        const auto blocks = parseNumber<std::size_t>(value);
        if (!blocks)
            return ConfigError{"--fault close-upload=N needs a block count"};
        faults.closeUploadAfter = *blocks;
        return {};
    }
    if (name == "uart-byte") {
        const auto byte = parseNumber<unsigned>(value);
        if (!byte || *byte > 0xFF)
            return ConfigError{"--fault uart-byte=N needs a byte value (0 to 255)"};
        faults.uartByte = static_cast<std::uint8_t>(*byte);
        return {};
    }
    if (name == "warnings") {
        const auto bits = parseNumber<std::uint32_t>(value);
        if (!bits)
            return ConfigError{"--fault warnings=N needs the warning bits as a number"};
        faults.supplyWarnings = *bits;
        return {};
    }
    if (hasValue)
        return ConfigError{"--fault " + std::string(name) + " takes no value"};

    bool Faults::*flag = nullptr;
    if (name == "corrupt-hex")
        flag = &Faults::corruptHex;
    else if (name == "hex-404")
        flag = &Faults::hex404;
    else if (name == "no-return")
        flag = &Faults::noReturn;
    else if (name == "version-swapped")
        flag = &Faults::versionSwapped;
    else if (name == "bad-checksum")
        flag = &Faults::badChecksum;
    else if (name == "byte-by-byte")
        flag = &Faults::byteByByte;
    else if (name == "unknown-variable")
        flag = &Faults::unknownVariable;
    else if (name == "keep-firmware")
        flag = &Faults::keepFirmware;
    else if (name == "endless-uart")
        flag = &Faults::endlessUart;
    else if (name == "i2c-empty-bus")
        flag = &Faults::i2cEmptyBus;
    else if (name == "i2c-write-answer")
        flag = &Faults::i2cWriteAnswer;
    else if (name == "answer-actions")
        flag = &Faults::answerActions;
    else if (name == "unanswered-writes")
        flag = &Faults::unansweredWrites;
    else if (name == "corrupt-replies")
        flag = &Faults::corruptReplies;
    else if (name == "cut-reply")
        flag = &Faults::cutReply;
    else if (name == "short-item")
        flag = &Faults::shortItem;
    if (!flag)
        return ConfigError{"--fault: unknown fault '" + std::string(text) + "'"};
    faults.*flag = true;
    return {};
}

std::string faultHelp()
{
    return "  silent=PORT       accept or receive on PORT (7010, 8000, 8004, 8010, or the HTTP\n"
           "                    port) but never answer\n"
           "  close-upload=N    close the upload connection (8004) after N blocks\n"
           "  corrupt-hex       serve /hex.hex over HTTP with one byte changed\n"
           "  hex-404           answer 404 for /hex.hex\n"
           "  no-return         never come back after a reset\n"
           "  version-swapped   answer 0x01 before 0x00 when both are read\n"
           "  bad-checksum      send a copy with a wrong checksum before each packet reply\n"
           "                    (ports 7010 and 8010)\n"
           "  byte-by-byte      write packet replies one byte at a time (one datagram per\n"
           "                    byte on 7010; port 8010)\n"
           "  unknown-variable  end every variable reply with the unknown variable 0x09\n"
           "  keep-firmware     come back from a reset with the old firmware version\n"
           "  endless-uart      send lines on port 8000 for as long as a connection lasts\n"
           "                    (besides the echo)\n"
           "  i2c-empty-bus     no slave on the I2C bus: scans answer no address, every\n"
           "                    transfer is answered with code 0x0004\n"
           "  i2c-write-answer  answer a transfer that reads nothing with one data byte (the\n"
           "                    count of bytes written), as a module may\n"
           "  uart-byte=N       the UART settings byte starts at N (0 to 255; a rate index\n"
           "                    above 5 is outside the rate table)\n"
           "  warnings=N        a box reports the supply warning bits N (16: low voltage)\n"
           "  answer-actions    answer save/restore/factory with the action's ID echoed\n"
           "  unanswered-writes carry out writes on 8010 without answering them\n"
           "  corrupt-replies   send every reply on 8010 with a wrong checksum\n"
           "  cut-reply         stop halfway through the first variable reply on 8010 and\n"
           "                    close the connection\n"
           "  short-item        cut the last item of every variable reply on 8010 one byte\n"
           "                    short (checksum right)\n";
}

} // namespace tarn::sim
