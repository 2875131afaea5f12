#pragma once

#include "bytes.h"
#include "texts.h"
#include "variabletable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The numbered variables that ReadRequest, WriteRequest and VariableReply carry. An item is one
// ID byte followed by a value whose size the ID fixes (for 0x20, 0x21 and 0x23 together with
// the kind of device); items have no length field, so a reader must know every ID it meets.
// What each ID is stands in VariableTable (variabletable.h); this reads items by it.
namespace tarn::protocol {

// The box's outputs, one bit each of its 16-bit output mask.
inline constexpr std::size_t BoxOutputCount = 16;

// Device type values (major.minor in the upper and lower 16 bits).
inline constexpr std::uint32_t DeviceTypeBoard10 = 0x00010000; // 11 I/O lines, one A/D
inline constexpr std::uint32_t DeviceTypeBoard11 = 0x00010001; // 11 I/O lines, one A/D
inline constexpr std::uint32_t DeviceTypeBoard12 = 0x00010002; // 19 I/O lines, five A/D
inline constexpr std::uint32_t DeviceTypeBoard13 = 0x00010003; // 19 I/O lines, five A/D
inline constexpr std::uint32_t DeviceTypeBox = 0x00080000;     // 16 analog inputs, 16 outputs

enum class DeviceKind { Unknown, ReducedBoard, FullBoard, Box };
DeviceKind deviceKind(std::uint32_t deviceType);

// Which IDs a reader knows. Any other ID is an unknown variable and ends the walk.
enum class Catalogue {
    MainPortReply, // the controller's decoder: every variable but the actions
    Discovery,     // scan replies: the rows marked inScanReply
    VersionReply,  // the upgrader's version read: the rows marked inVersionReply
    Module,        // the module's side: every variable, the actions included
};

struct VariableInfo {
    std::uint8_t id = 0;
    std::size_t size = 0;
    Encoding encoding = Encoding::U8;
};

std::optional<VariableInfo> lookupVariable(std::uint8_t id, DeviceView view, Catalogue catalogue);

// Whether a reader of this catalogue knows the row's IDs.
bool knows(Catalogue catalogue, const VariableRow &row);

// The variable's name in that view: "VarTcpTimeout", "VarAnalogThreshold", "VarAnalogVoltage3";
// empty for an ID the table does not hold.
std::string variableName(std::uint8_t id, DeviceView view);

// 16.16 fixed-point volts (threshold, supply, the box's analog voltages): raw / Fixed16One.
inline constexpr std::int32_t Fixed16One = 65536;

struct Fixed16 {
    std::int32_t raw = 0;
    double volts() const { return static_cast<double>(raw) / Fixed16One; }
    friend bool operator==(const Fixed16 &, const Fixed16 &) = default;
};

// A board's A/D converters read 0 to 5 V as 0 to 65 535.
inline constexpr double AdFullScaleVolts = 5.0;
inline constexpr std::uint16_t AdFullScaleRaw = 65535;

struct AdRaw {
    std::uint16_t raw = 0;
    double volts() const { return raw * AdFullScaleVolts / AdFullScaleRaw; }
    friend bool operator==(const AdRaw &, const AdRaw &) = default;
};

struct Version {
    std::uint32_t raw = 0;
    std::string text() const { return VersionText(raw); }
    friend bool operator==(const Version &, const Version &) = default;
};

// The typed value of one item. Text holds all 16 bytes as received (NULs included).
using Value = std::variant<std::monostate, std::uint8_t, std::uint16_t, std::uint32_t, Version, Fixed16, AdRaw,
                           Ipv4Bytes, MacBytes, std::string>;

struct Item {
    std::uint8_t id = 0;
    Encoding encoding = Encoding::U8;
    ByteView raw; // the value's bytes, inside the data given to the reader
    Value value;
};

Value decodeValue(Encoding encoding, ByteView raw);

// Walks the items of a reply (or of a request's data on the module's side) one at a time, so
// that the caller can change the view between items, as a VarDeviceType item does.
// It never reads past the data it was given.
class ItemReader {
public:
    enum class Stop {
        Reading,         // next() has not yet returned nothing
        End,             // every byte was used
        UnknownVariable, // stopId() is not in the catalogue; the rest is not read
        Truncated,       // stopId()'s value runs past the end of the data
    };

    ItemReader(ByteView data, Catalogue catalogue);

    std::optional<Item> next(DeviceView view = DeviceView::Board);

    Stop stop() const { return m_stop; }
    std::uint8_t stopId() const { return m_stopId; }

private:
    ByteView m_data;
    Catalogue m_catalogue;
    std::size_t m_position = 0;
    Stop m_stop = Stop::Reading;
    std::uint8_t m_stopId = 0;
};

// The supply warnings a box reports in VarWarnings, one bit each; other bits are not shown. `key`
// names the flag for scripts.
struct SupplyWarning {
    std::uint32_t mask;
    std::string_view key;
    std::string_view text;
};
inline constexpr std::array<SupplyWarning, 4> SupplyWarnings{{
    {1u << 0, "temperature", "Temperature"},
    {1u << 2, "output_current", "Output current"},
    {1u << 4, "low_voltage", "Low voltage"},
    {1u << 6, "high_voltage", "High voltage"},
}};

// " Temperature . Low voltage ." for bits 0 and 4; "None" when no shown bit is set.
std::string WarningsText(std::uint32_t warnings);

} // namespace tarn::protocol
