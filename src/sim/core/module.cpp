#include "module.h"

#include "protocol/commands.h"
#include "protocol/device.h"
#include "protocol/packet.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tarn::sim {

using protocol::Bytes;
using protocol::ByteView;
using protocol::code;
using protocol::Command;

namespace {

// Upload offsets are 24 bits, but a bundle's own fields are 16-bit offsets and sizes, so no
// complete bundle ends beyond 2 x 65 535 bytes: larger offsets are refused, not stored.
constexpr std::size_t MaxUploadSize = 2 * 0xFFFF + protocol::WebBlockSize;
constexpr std::size_t BlockHeaderSize = 6; // 24-bit offset, 24-bit length
// In no catalogue of lookupVariable, so a reader that meets it stops with UnknownVariable.
constexpr std::uint8_t UnknownVariableId = 0x09;

// Most significant byte first: 00 01 40 is 320, the start of the sixth 64-byte block. The size in
// an ActivateRequest has the opposite order and is not read with this.
std::uint32_t readU24(ByteView bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | std::uint32_t{bytes[at + 2]};
}

Bytes u16(std::uint16_t value)
{
    Bytes out;
    protocol::appendU16(out, value);
    return out;
}

Bytes u32(std::uint32_t value)
{
    Bytes out;
    protocol::appendU32(out, value);
    return out;
}

// Rounds to the nearest step of 1/65536 V: 1.5 V gives 98304.
std::int32_t fixed16(double volts)
{
    return static_cast<std::int32_t>(std::lround(volts * protocol::Fixed16One));
}

// The level of the box's analog input `input` while nothing moves it.
double boxVolts(std::size_t input)
{
    const double k = static_cast<double>(input);
    return 0.3 + 0.7 * k + 0.1 * std::sin(k);
}

// The raw reading of a board's A/D converter while nothing moves it.
std::uint16_t adRaw(std::size_t converter)
{
    const double k = static_cast<double>(converter);
    const double volts = 0.5 + 0.9 * k + 0.05 * std::sin(k);
    return static_cast<std::uint16_t>(std::lround(volts / protocol::AdFullScaleVolts * protocol::AdFullScaleRaw));
}

// The levels the input lines see while nothing moves them: bit n is line n + 1.
std::uint32_t stillLineLevels()
{
    std::uint32_t levels = 0;
    for (std::size_t group = 0; group < protocol::LineGroups.size(); ++group)
        levels |= ((0x5AU ^ (group * 11)) & 0xFFU) << (8 * group);
    return levels & ((1U << protocol::BoardLineCount) - 1);
}

Measured stillMeasured(std::uint32_t warnings)
{
    Measured still;
    still.lineLevels = stillLineLevels();
    for (std::size_t converter = 0; converter < still.ad.size(); ++converter)
        still.ad[converter] = adRaw(converter);
    for (std::size_t input = 0; input < still.analog.size(); ++input)
        still.analog[input] = fixed16(boxVolts(input));
    still.supply = fixed16(24.0);
    still.warnings = warnings;
    return still;
}

// Wander: each value draws its own numbers from the seed, so that a seed gives the same pattern
// on every run and a value never depends on when it was read before.
std::uint64_t mix(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0)
{
    std::uint64_t z = seed ^ (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

enum WanderStream : std::uint64_t { LinePeriod = 1, LineLevel, AdWave, AnalogWave };

// A slow wave of `amplitude` around `level`: its period (4 to 12 s) and phase from the seed.
double wave(std::uint64_t seed, WanderStream stream, std::size_t index, double seconds, double level, double amplitude)
{
    const std::uint64_t numbers = mix(seed, stream, index);
    const double period = 4.0 + static_cast<double>(numbers % 8001) / 1000.0;
    const double phase = static_cast<double>((numbers >> 16) % 6284) / 1000.0;
    return level + amplitude * std::sin(2.0 * std::numbers::pi * seconds / period + phase);
}

// A wandering A/D converter moves by up to 0.25 V, an analog input by up to 0.5 V.
constexpr double AdWanderVolts = 0.25;
constexpr double AnalogWanderVolts = 0.5;
// Each input line may change once per period of its own, 1 to 4 s.
constexpr std::uint64_t LinePeriodMinMs = 1000;
constexpr std::uint64_t LinePeriodSpreadMs = 3000;
} // namespace

// The callback holds `this`, so the stream has to stay at the address where it was built.
RequestStream::RequestStream()
    : m_reassembler(
        [this](const protocol::ReceivedPacket &packet) {
            // The bytes are copied because the packet's data is a view, while the frame is used
            // after the callback has returned.
            m_frames.push_back(
                OwnedFrame{packet.command, packet.packetId, Bytes(packet.data.begin(), packet.data.end())});
        },
        protocol::PacketReassembler::EmptyPackets::Deliver)
{
}

// Feeding runs the constructor's callback for the packets found, which fills the list. The
// exchange hands that list over and leaves an empty one, so no frame is returned twice.
std::vector<OwnedFrame> RequestStream::take(ByteView bytes)
{
    m_reassembler.feed(bytes);
    return std::exchange(m_frames, {});
}

Module::Module(ModuleConfig config, Faults faults, Ports ports)
    : m_config(std::move(config))
    , m_faults(std::move(faults))
    , m_ports(ports)
    , m_measured(stillMeasured(m_faults.supplyWarnings))
    , m_i2c(m_faults.i2cWriteAnswer)
{
    m_settings.address = m_config.storedAddress.value_or(m_config.address);
    m_settings.mask = m_config.mask;
    if (m_faults.uartByte)
        m_settings.uart = *m_faults.uartByte;
    std::copy_n(m_config.name.begin(), std::min(m_config.name.size(), m_settings.name.size()), m_settings.name.begin());
    m_factorySettings = m_settings;
    m_userSettings = m_settings;
    m_runningAddress = m_config.address;
    m_runningMask = m_config.mask;
    m_firmwareVersion = m_config.firmwareVersion;
}

// A new stream for each datagram, so an unfinished packet in one cannot join with bytes of the
// next.
std::vector<OwnedFrame> Module::cutDatagram(ByteView datagram)
{
    RequestStream stream;
    return stream.take(datagram);
}

protocol::DeviceView Module::view() const
{
    return protocol::viewOf(protocol::deviceKind(m_config.deviceType));
}

// I/O lines a board has, by group of eight.
std::uint8_t Module::lineMask(std::size_t group) const
{
    return protocol::boardLineMask(protocol::deviceKind(m_config.deviceType), group);
}

// What the lines set as inputs see, for one group of lines.
std::uint8_t Module::inputLevels(std::size_t group) const
{
    return static_cast<std::uint8_t>((lineLevelsNow() >> (8 * group)) & 0xFFU);
}

std::uint32_t Module::lineLevelsNow() const
{
    if (!m_wanderSeed)
        return m_measured.lineLevels;
    std::uint32_t levels = m_measured.lineLevels & m_heldLines;
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
        if (m_heldLines & (1U << line))
            continue;
        const std::uint64_t period = LinePeriodMinMs + mix(*m_wanderSeed, LinePeriod, line) % LinePeriodSpreadMs;
        if (mix(*m_wanderSeed, LineLevel, (m_uptimeMs / period) * protocol::BoardLineCount + line) & 1U)
            levels |= 1U << line;
    }
    return levels;
}

std::uint16_t Module::adNow(std::size_t converter) const
{
    if (!m_wanderSeed || (m_heldAd & (1U << converter)))
        return m_measured.ad[converter];
    const double perVolt = protocol::AdFullScaleRaw / protocol::AdFullScaleVolts;
    const double raw =
        wave(*m_wanderSeed, AdWave, converter, seconds(), m_measured.ad[converter], AdWanderVolts * perVolt);
    return static_cast<std::uint16_t>(std::lround(std::clamp(raw, 0.0, double{protocol::AdFullScaleRaw})));
}

std::int32_t Module::analogNow(std::size_t input) const
{
    if (!m_wanderSeed || (m_heldAnalog & (1U << input)))
        return m_measured.analog[input];
    const double volts = wave(*m_wanderSeed, AnalogWave, input, seconds(),
                              static_cast<double>(m_measured.analog[input]) / protocol::Fixed16One, AnalogWanderVolts);
    return fixed16(std::max(volts, 0.0));
}

Measured Module::measured() const
{
    Measured now = m_measured;
    now.lineLevels = lineLevelsNow();
    for (std::size_t converter = 0; converter < now.ad.size(); ++converter)
        now.ad[converter] = adNow(converter);
    for (std::size_t input = 0; input < now.analog.size(); ++input)
        now.analog[input] = analogNow(input);
    return now;
}

bool Module::isBox() const
{
    return view() == protocol::DeviceView::Box;
}

// The box's own variables take the places of lines 1 to 8 (threshold, outputs) and of A/D 1 to 4.
bool Module::hasLine(std::size_t line) const
{
    if (isBox())
        return line >= 8 && line < protocol::BoardLineCount;
    return protocol::boardHasLine(protocol::deviceKind(m_config.deviceType), line);
}

std::size_t Module::adConverters() const
{
    return isBox() ? 1 : protocol::adConverterCount(protocol::deviceKind(m_config.deviceType));
}

std::uint8_t &Module::directionOf(std::size_t group)
{
    std::array<std::uint8_t *, 3> directions{&m_settings.direction1to8, &m_settings.direction9to16,
                                             &m_settings.direction17to19};
    return *directions.at(group);
}

std::uint8_t &Module::stateOf(std::size_t group)
{
    std::array<std::uint8_t *, 3> states{&m_settings.state1to8, &m_settings.state9to16, &m_settings.state17to19};
    return *states.at(group);
}

void Module::setLine(std::size_t line, bool on)
{
    const auto bit = static_cast<std::uint8_t>(1U << (line % 8));
    if (directionOf(line / 8) & bit) {
        m_heldLines |= 1U << line;
        m_measured.lineLevels = on ? m_measured.lineLevels | (1U << line) : m_measured.lineLevels & ~(1U << line);
        return;
    }
    std::uint8_t &state = stateOf(line / 8);
    state = static_cast<std::uint8_t>(on ? state | bit : state & ~bit);
}

void Module::setDirection(std::size_t line, bool input)
{
    const auto bit = static_cast<std::uint8_t>(1U << (line % 8));
    std::uint8_t &direction = directionOf(line / 8);
    direction = static_cast<std::uint8_t>(input ? direction | bit : direction & ~bit);
}

void Module::setAdRaw(std::size_t converter, std::uint16_t raw)
{
    m_heldAd |= 1U << converter;
    m_measured.ad.at(converter) = raw;
}

void Module::setAnalog(std::size_t input, std::int32_t value)
{
    m_heldAnalog |= 1U << input;
    m_measured.analog.at(input) = value;
}

void Module::setSupply(std::int32_t value)
{
    m_measured.supply = value;
}

void Module::setWarning(std::uint32_t mask, bool on)
{
    m_measured.warnings = on ? m_measured.warnings | mask : m_measured.warnings & ~mask;
}

void Module::setOutput(std::size_t output, bool on)
{
    const auto bit = static_cast<std::uint16_t>(1U << output);
    m_settings.outputs = static_cast<std::uint16_t>(on ? m_settings.outputs | bit : m_settings.outputs & ~bit);
}

void Module::setThreshold(std::int32_t value)
{
    m_settings.threshold = value;
}

Bytes Module::valueOf(std::uint8_t id) const
{
    if (auto value = settingValue(id))
        return *std::move(value);
    if (view() == protocol::DeviceView::Box) {
        if (auto value = boxValue(id))
            return *std::move(value);
    }
    return boardValue(id); // the box shares the board's A/D 0 and its lines 9 to 19
}

// The module's identity and the settings it keeps, the same on every kind.
std::optional<Bytes> Module::settingValue(std::uint8_t id) const
{
    using namespace protocol;
    const Settings &s = m_settings;
    switch (id) {
    case VarDeviceType:
        return u32(m_config.deviceType);
    case VarFirmwareVersion:
        return u32(m_firmwareVersion);
    case VarMacAddress:
        return Bytes(m_config.mac.begin(), m_config.mac.end());
    case VarIpAddress:
        return Bytes(s.address.begin(), s.address.end());
    case VarSubnetMask:
        return Bytes(s.mask.begin(), s.mask.end());
    case VarTcpTimeout:
        return Bytes{s.tcpTimeout};
    case VarDeviceName:
        return Bytes(s.name.begin(), s.name.end());
    case VarUartSettings:
        return Bytes{s.uart};
    default:
        return std::nullopt;
    }
}

// The box's own meanings: its supply, its 16 analog inputs against the threshold, its outputs.
std::optional<Bytes> Module::boxValue(std::uint8_t id) const
{
    using namespace protocol;
    switch (id) {
    case VarSupplyVoltage:
        return u32(static_cast<std::uint32_t>(m_measured.supply));
    case VarWarnings:
        return u32(m_measured.warnings);
    case VarAnalogThreshold:
        return u32(static_cast<std::uint32_t>(m_settings.threshold));
    case VarOutputs:
        return u16(m_settings.outputs);
    case VarAnalogStates: {
        std::uint16_t states = 0;
        for (std::size_t input = 0; input < AnalogInputCount; ++input) {
            if (analogNow(input) > m_settings.threshold)
                states = static_cast<std::uint16_t>(states | (1U << input));
        }
        return u16(states);
    }
    case VarAd2:
    case VarAd3:
    case VarAd4:
        return u16(0);
    default:
        break;
    }
    if (id >= VarAnalogVoltage1 && id <= VarAnalogVoltage16)
        return u32(static_cast<std::uint32_t>(analogNow(std::size_t{id} - VarAnalogVoltage1)));
    return std::nullopt;
}

// A board's I/O lines and A/D converters; what it does not measure reads 0.
Bytes Module::boardValue(std::uint8_t id) const
{
    using namespace protocol;
    const Settings &s = m_settings;
    switch (id) {
    case VarSupplyVoltage:
    case VarWarnings:
        return u32(0);
    case VarIoDirection1to8:
        return directionValue(0, s.direction1to8);
    case VarIoState1to8:
        return stateValue(0, s.direction1to8, s.state1to8);
    case VarIoDirection9to16:
        return directionValue(1, s.direction9to16);
    case VarIoState9to16:
        return stateValue(1, s.direction9to16, s.state9to16);
    case VarIoDirection17to19:
        return directionValue(2, s.direction17to19);
    case VarIoState17to19:
        return stateValue(2, s.direction17to19, s.state17to19);
    case VarAd0:
    case VarAd1:
    case VarAd2:
    case VarAd3:
    case VarAd4: {
        const std::size_t converter = std::size_t{id} - VarAd0;
        const std::size_t converters = adConverterCount(deviceKind(m_config.deviceType));
        return u16(converter < converters ? adNow(converter) : 0);
    }
    default:
        break;
    }
    if (id >= VarAnalogVoltage1 && id <= VarAnalogVoltage16)
        return u32(0);
    return {};
}

Bytes Module::directionValue(std::size_t group, std::uint8_t direction) const
{
    return Bytes{static_cast<std::uint8_t>(direction & lineMask(group))};
}

// Outputs read as set, inputs as the lines see them.
Bytes Module::stateValue(std::size_t group, std::uint8_t direction, std::uint8_t state) const
{
    const auto levels = static_cast<std::uint8_t>((state & ~direction) | (inputLevels(group) & direction));
    return Bytes{static_cast<std::uint8_t>(levels & lineMask(group))};
}

double Module::seconds() const
{
    return static_cast<double>(m_uptimeMs) / 1000.0;
}

// Builds reply data as ID and value pairs in the order given, repeats included. Unknown IDs are
// dropped, and so are actions, which have no value to report.
Bytes Module::itemsOf(const std::vector<std::uint8_t> &ids) const
{
    Bytes items;
    for (const std::uint8_t id : ids) {
        const auto info = protocol::lookupVariable(id, view(), protocol::Catalogue::Module);
        if (!info || info->encoding == protocol::Encoding::Action)
            continue;
        Bytes value = valueOf(id);
        // Forces the size the catalogue states. With no length field in an item, a value of
        // another size would make the receiver take value bytes for IDs.
        value.resize(info->size);
        items.push_back(id);
        items.insert(items.end(), value.begin(), value.end());
    }
    // Added after real items only, so a request that yields nothing still gets no reply under this
    // fault.
    if (!items.empty() && m_faults.unknownVariable)
        items.insert(items.end(), {UnknownVariableId, 0, 0, 0, 0});
    return items;
}

// The IDs of a ReadRequest in the order asked; IDs the module does not know are left out.
Bytes Module::readItems(ByteView ids, bool &reset) const
{
    std::vector<std::uint8_t> asked(ids.begin(), ids.end());
    // Reported through `reset`, since itemsOf leaves this ID out as an action. The caller sends
    // the reply for the other IDs first and then passes the reset on.
    reset = std::find(asked.begin(), asked.end(), protocol::VarProcessorReset) != asked.end();
    if (m_faults.versionSwapped) {
        const auto type = std::find(asked.begin(), asked.end(), protocol::VarDeviceType);
        const auto version = std::find(asked.begin(), asked.end(), protocol::VarFirmwareVersion);
        // Swaps the positions of the two IDs, not their values: asked for 00 01, the module
        // answers 01 and then 00, each with its own value.
        if (type != asked.end() && version != asked.end())
            std::iter_swap(type, version);
    }
    return itemsOf(asked);
}

// Returns true when the item belongs in the reply to the write. False covers both actions and
// read-only variables, which the caller tells apart by the encoding.
bool Module::applyItem(const protocol::Item &item)
{
    using namespace protocol;
    Settings &s = m_settings;
    const bool box = view() == DeviceView::Box;
    const ByteView raw = item.raw;
    switch (item.id) {
    // Save and restore copy the whole settings and take effect at their place in the request, so a
    // write before a save is saved and one after it is not. The running address is left alone.
    case VarSaveUserSettings:
        m_userSettings = s;
        return false;
    case VarRestoreUserSettings:
        s = m_userSettings;
        return false;
    case VarRestoreFactorySettings:
        s = m_factorySettings;
        return false;
    case VarIpAddress:
        std::copy_n(raw.begin(), 4, s.address.begin());
        return true;
    case VarSubnetMask:
        std::copy_n(raw.begin(), 4, s.mask.begin());
        return true;
    case VarTcpTimeout:
        s.tcpTimeout = raw[0];
        return true;
    case VarDeviceName:
        std::copy_n(raw.begin(), s.name.size(), s.name.begin());
        return true;
    case VarUartSettings:
        // A rate the UART does not have is not taken.
        if (static_cast<std::size_t>(protocol::decodeUartSettings(raw[0]).baudIndex) < protocol::UartBaudRates.size())
            s.uart = raw[0];
        // True even when the rate was refused: the reply then carries the old byte, which shows
        // the sender that nothing changed.
        return true;
    case VarIoDirection1to8: // the box's VarAnalogThreshold
        // The reader was given the same view, so `raw` has four bytes for the box and one for a
        // board, as these branches expect.
        if (box)
            s.threshold = static_cast<std::int32_t>(readU32(raw, 0));
        else
            s.direction1to8 = static_cast<std::uint8_t>(raw[0] & lineMask(0));
        return true;
    case VarIoState1to8: // the box's VarOutputs
        if (box)
            s.outputs = readU16(raw, 0);
        else
            s.state1to8 = static_cast<std::uint8_t>(raw[0] & lineMask(0));
        return true;
    case VarIoDirection9to16:
        // The mask drops bits of lines the board does not have, so they are never stored.
        s.direction9to16 = static_cast<std::uint8_t>(raw[0] & lineMask(1));
        return true;
    case VarIoState9to16:
        s.state9to16 = static_cast<std::uint8_t>(raw[0] & lineMask(1));
        return true;
    case VarIoDirection17to19:
        s.direction17to19 = static_cast<std::uint8_t>(raw[0] & lineMask(2));
        return true;
    case VarIoState17to19:
        s.state17to19 = static_cast<std::uint8_t>(raw[0] & lineMask(2));
        return true;
    default:
        return false; // read-only: measured values and the module's identity
    }
}

void Module::trace(std::uint16_t port, bool outgoing, ByteView bytes) const
{
    if (m_trace)
        m_trace(port, outgoing, bytes);
}

// Builds one packet and applies the reply faults in a fixed order: shorten the data, corrupt, cut
// off, send a bad copy first, split into bytes. The first three concern the main port; the last
// two spare the web load port.
void Module::reply(std::uint16_t port, std::uint16_t command, std::uint16_t packetId, ByteView data, Output &out) const
{
    Bytes packet = protocol::buildPacket(command, packetId, data);
    if (port == m_ports.main && m_faults.shortItem && protocol::isVariableReply(command) && !data.empty()) {
        // One byte less in DataLength and data, the checksum made for what is left.
        packet = protocol::buildPacket(command, packetId, data.first(data.size() - 1));
    }
    // The last byte is part of the checksum, and flipping all its bits is sure to change it.
    if (port == m_ports.main && m_faults.corruptReplies)
        packet.back() ^= 0xFF;
    if (port == m_ports.main && m_faults.cutReply && protocol::isVariableReply(command)) {
        // A 20-byte packet goes out as its first 10 bytes. The close flag then ends the connection
        // and makes feedMain drop the frames still waiting.
        packet.resize(packet.size() / 2);
        trace(port, true, packet);
        out.writes.push_back(packet);
        out.close = true;
        return;
    }
    std::vector<Bytes> packets;
    // The damaged copy goes ahead of the good packet, so the receiver has to discard one and still
    // find the other.
    if (m_faults.badChecksum && port != m_ports.webLoad) {
        Bytes bad = packet;
        bad.back() ^= 0xFF;
        packets.push_back(std::move(bad));
    }
    packets.push_back(packet);
    for (const Bytes &each : packets) {
        trace(port, true, each);
        // The trace above shows the packet whole even when it leaves as single-byte writes.
        if (m_faults.byteByByte && port != m_ports.webLoad) {
            for (const std::uint8_t byte : each)
                out.writes.push_back(Bytes{byte});
        } else {
            out.writes.push_back(each);
        }
    }
}

// Handles one frame that cutDatagram has already taken out of its datagram. Requests of other
// kinds, and address changes that do not qualify, return an empty Output, so the sender hears
// nothing.
Output Module::handleDiscovery(const OwnedFrame &frame, bool tcpBusy)
{
    Output out;
    if (m_faults.silent(m_ports.discovery))
        return out;
    trace(m_ports.discovery, false, protocol::buildPacket(frame.command, frame.packetId, frame.data));

    if (frame.command == code(Command::ReadRequest)) {
        bool reset = false;
        const Bytes items = readItems(frame.data, reset);
        if (!items.empty())
            reply(m_ports.discovery, code(Command::VariableReply), frame.packetId, items, out);
        out.reset = reset;
        return out;
    }
    // MAC (6), new address (4), mask (4). The change waits for no open TCP connection, as the
    // tools warn their users.
    if (frame.command == code(Command::ChangeIpRequest) && frame.data.size() == 14
        && std::equal(m_config.mac.begin(), m_config.mac.end(), frame.data.begin()) && !tcpBusy) {
        // The size was tested before the MAC was compared, so these fixed offsets lie inside the
        // data.
        AddressChange change;
        std::copy_n(frame.data.begin() + 6, 4, change.address.begin());
        std::copy_n(frame.data.begin() + 10, 4, change.mask.begin());
        // Unlike an address written on the main port, this one is in force at once, so the
        // settings and the running address change together. The saved user settings keep the old
        // address.
        m_settings.address = change.address;
        m_settings.mask = change.mask;
        m_runningAddress = change.address;
        m_runningMask = change.mask;
        out.addressChange = change;
        // Answered as a device scan would be, so that the tool sees where the module now is.
        const Bytes items = itemsOf(
            {protocol::VarDeviceType, protocol::VarMacAddress, protocol::VarFirmwareVersion, protocol::VarDeviceName});
        reply(m_ports.discovery, code(Command::VariableReply), frame.packetId, items, out);
    }
    return out;
}

Output Module::feedMain(RequestStream &stream, ByteView bytes)
{
    Output out;
    if (m_faults.silent(m_ports.main))
        return out;
    for (const OwnedFrame &frame : stream.take(bytes)) {
        trace(m_ports.main, false, protocol::buildPacket(frame.command, frame.packetId, frame.data));
        if (m_mainSilent)
            continue; // heard, and left unanswered: the module has gone as far as its peers can tell
        handleMainFrame(frame, out);
        if (out.reset || out.close)
            break; // the processor stops, or the connection ends: nothing after it is read
    }
    return out;
}

// Carries out one request and puts its reply, if there is one, into `out` under the request's
// packet ID.
void Module::handleMainFrame(const OwnedFrame &frame, Output &out)
{
    const ByteView data = frame.data;
    switch (frame.command) {
    case code(Command::ReadRequest): {
        bool reset = false;
        const Bytes items = readItems(data, reset);
        if (!items.empty())
            reply(m_ports.main, code(Command::VariableReply), frame.packetId, items, out);
        out.reset = reset;
        return;
    }
    case code(Command::WriteRequest): {
        // Items are applied as they are read. An unknown or truncated item ends the walk without
        // an error reply, and the items before it stay applied.
        protocol::ItemReader reader(data, protocol::Catalogue::Module);
        std::vector<std::uint8_t> written;
        Bytes actions;
        while (const auto item = reader.next(view())) {
            if (applyItem(*item))
                written.push_back(item->id);
            else if (item->encoding == protocol::Encoding::Action)
                actions.push_back(item->id);
        }
        // Tested after the walk, so under this fault the write still takes effect and just the
        // answer is missing.
        if (m_faults.unansweredWrites)
            return;
        // Values are read back once the whole request is applied. An ID written twice is listed
        // twice with its final value, and a restore later in the request shows in the values
        // returned.
        const Bytes items = itemsOf(written);
        if (!items.empty())
            reply(m_ports.main, code(Command::VariableReply), frame.packetId, items, out);
        // Actions have no value bytes, so their bare IDs already form valid items. They go out in
        // a packet of their own, after the written values.
        if (m_faults.answerActions && !actions.empty())
            reply(m_ports.main, code(Command::VariableReply), frame.packetId, actions, out);
        return;
    }
    case code(Command::I2CScanRequest):
        reply(m_ports.main, code(Command::I2CScanReply), frame.packetId, m_faults.i2cEmptyBus ? Bytes{} : m_i2c.scan(),
              out);
        return;
    case code(Command::I2CTransferRequest): {
        // Address, count to write, the bytes, count to read.
        if (data.size() < 3 || data.size() != std::size_t{data[1]} + 3) {
            // The size must be the write count plus 3: 50 02 00 41 01 writes two bytes and reads
            // one, and 2 + 3 = 5 fits. A mismatch is answered with 0xFF and the bus is not
            // touched.
            reply(m_ports.main, code(Command::I2CTransferReplyAlt2), frame.packetId, Bytes{0xFF}, out);
            return;
        }
        const std::uint8_t address = data[0];
        const auto read = m_faults.i2cEmptyBus
            ? std::nullopt
            : m_i2c.transfer(address, data.subspan(2, data[1]), data.back(), m_uptimeMs);
        // Tests whether a device answered, not whether bytes were read: a transfer that reads 0
        // bytes succeeds with an empty reply.
        if (read)
            reply(m_ports.main, code(Command::I2CTransferReply), frame.packetId, *read, out);
        else // no acknowledge: the address that did not answer
            reply(m_ports.main, code(Command::I2CTransferReplyAlt1), frame.packetId, Bytes{address}, out);
        return;
    }
    default:
        return; // not a request of this port
    }
}

// The session holds both the unfinished bytes and the upload buffer, so each connection needs its
// own session, kept for as long as the connection lasts.
Output Module::feedWebLoad(WebLoadSession &session, ByteView bytes)
{
    Output out;
    if (m_faults.silent(m_ports.webLoad))
        return out;
    for (const OwnedFrame &frame : session.requests.take(bytes)) {
        trace(m_ports.webLoad, false, protocol::buildPacket(frame.command, frame.packetId, frame.data));
        handleWebLoadFrame(session, frame, out);
        if (out.close)
            break;
    }
    return out;
}

// The packet ID is 0 whatever the request carried. "Ready" makes nine data bytes: five of text and
// four of count.
void Module::webLoadReply(const std::string &status, std::size_t stored, Output &out) const
{
    // The tools show the bytes between the header and the last six of the packet as the
    // status; the four after the text carry the count of bytes stored.
    Bytes data(status.begin(), status.end());
    protocol::appendU32(data, static_cast<std::uint32_t>(stored));
    reply(m_ports.webLoad, code(Command::WebLoadReply), 0, data, out);
}

void Module::handleWebLoadFrame(WebLoadSession &session, const OwnedFrame &frame, Output &out)
{
    switch (frame.command) {
    case code(Command::WebLoadStart):
        // A second start discards the blocks received so far but leaves the published files alone.
        session.started = true;
        session.blocks = 0;
        session.buffer.clear();
        session.received.clear();
        webLoadReply("Ready", 0, out);
        return;
    case code(Command::WebLoadBlock):
        storeBlock(session, frame.data, out);
        return;
    case code(Command::ActivateRequest):
        // Looks at the published files, not at this session's buffer, so the upload must have gone
        // through endWebLoad first. No WebLoadStart is needed.
        webLoadReply(activate(frame.data), 0, out);
        return;
    default:
        return;
    }
}

// Places a block by the offset it carries, so blocks may come in any order or more than once. The
// buffer and the received marks are always resized together and stay the same length.
void Module::storeBlock(WebLoadSession &session, ByteView data, Output &out)
{
    if (!session.started || data.size() < BlockHeaderSize) {
        webLoadReply(session.started ? "Bad block" : "Not started", session.buffer.size(), out);
        return;
    }
    const std::size_t offset = readU24(data, 0);
    // The smallest of the announced length, the bytes really present and one block, so the copy
    // below cannot read past the data.
    const std::size_t length =
        std::min<std::size_t>({readU24(data, 3), data.size() - BlockHeaderSize, protocol::WebBlockSize});
    // Checked before the buffer grows, which bounds the memory one upload can take.
    if (offset + length > MaxUploadSize) {
        webLoadReply("Bad offset", session.buffer.size(), out);
        return;
    }
    // A block that arrives early leaves a gap marked as not received: with 64 bytes at offset 128
    // first, the buffer holds 192 bytes and 0 to 127 are unmarked.
    if (session.buffer.size() < offset + length) {
        session.buffer.resize(offset + length);
        session.received.resize(offset + length);
    }
    std::copy_n(data.begin() + BlockHeaderSize, length, session.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill_n(session.received.begin() + static_cast<std::ptrdiff_t>(offset), length, true);
    ++session.blocks;

    // The block that reaches the limit is stored but not acknowledged; the connection closes
    // instead.
    if (m_faults.closeUploadAfter && session.blocks >= *m_faults.closeUploadAfter) {
        out.close = true;
        return;
    }
    // Reports where this block ends, not the total: the block at offset 64 answers "Stored 128".
    webLoadReply("Stored " + std::to_string(offset + length), offset + length, out);
}

void Module::endWebLoad(WebLoadSession &session)
{
    const bool complete = session.started && !session.buffer.empty()
        && std::all_of(session.received.begin(), session.received.end(), [](bool got) { return got; });
    session.started = false;
    if (!complete)
        return;
    auto bundle = readWebBundle(session.buffer);
    if (!bundle)
        return; // a bundle the module cannot read keeps the files published before
    m_files.clear();
    for (StoredFile &file : *bundle)
        m_files[std::move(file.path)] = std::move(file.content);
}

// The 24-bit size of the boot file, least significant byte first; /hex.hex must hold the
// 0x55 0xAA prefix and exactly that many bytes of a boot image for this device.
std::string Module::activate(ByteView data)
{
    if (data.size() != 3)
        return "Bad request";
    const std::size_t size = std::size_t{data[0]} | (std::size_t{data[1]} << 8) | (std::size_t{data[2]} << 16);
    const auto hex = m_files.find("/hex.hex");
    if (hex == m_files.end())
        return "No /hex.hex";
    const Bytes &content = hex->second;
    if (content.size() != size + 2)
        return "Size mismatch";
    if (content[0] != 0x55 || content[1] != 0xAA)
        return "Bad prefix";
    const auto image = readBootImage(ByteView(content).subspan(2));
    if (!image)
        return "Not a boot image";
    if (image->deviceType != m_config.deviceType)
        return "Wrong device";
    m_activatedImage = image;
    return "Activated";
}

// Echoes what it receives as a single write, with no packet framing. Empty input gives no write.
Output Module::feedUart(ByteView bytes)
{
    Output out;
    if (m_faults.silent(m_ports.uart) || bytes.empty())
        return out;
    trace(m_ports.uart, false, bytes);
    trace(m_ports.uart, true, bytes);
    out.writes.emplace_back(bytes.begin(), bytes.end());
    return out;
}

std::optional<Bytes> Module::httpGet(const std::string &path) const
{
    const bool hex = path == "/hex.hex";
    if (hex && m_faults.hex404)
        return std::nullopt;
    auto file = m_files.find(path);
    // The fallback applies to "/" alone, and an uploaded file stored under "/" itself comes first.
    if (file == m_files.end() && path == "/") {
        file = m_files.find("/index.html");
        if (file == m_files.end())
            file = m_files.find("/index.htm");
    }
    if (file == m_files.end())
        return std::nullopt;
    // A copy, so the fault below damages this answer and not the stored file that activate reads.
    Bytes body = file->second;
    if (hex && m_faults.corruptHex && !body.empty())
        body[body.size() / 2] ^= 0xFF;
    return body;
}

void Module::reboot()
{
    if (m_activatedImage) {
        if (!m_faults.keepFirmware)
            m_firmwareVersion = m_activatedImage->firmwareVersion;
        m_activatedImage.reset();
    }
    m_runningAddress = m_settings.address;
    m_runningMask = m_settings.mask;
}

} // namespace tarn::sim
