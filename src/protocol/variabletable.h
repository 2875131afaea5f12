#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The numbered variables as data: one row per variable (one per run of like variables) with
// its name, the size and encoding of its value on a board and on the box, what a request may
// do with it, which readers know it, and the range a written value keeps to. The item reader,
// the request builders and the settings rules read it; the dissector's catalogue, the
// collection's limits and the manual page are checked against it by tst_catalogue.
namespace tarn::protocol {

inline constexpr std::uint8_t VarDeviceType = 0x00;
inline constexpr std::uint8_t VarFirmwareVersion = 0x01;
inline constexpr std::uint8_t VarProcessorReset = 0x02;
inline constexpr std::uint8_t VarSaveUserSettings = 0x03;
inline constexpr std::uint8_t VarRestoreUserSettings = 0x04;
inline constexpr std::uint8_t VarRestoreFactorySettings = 0x05;
inline constexpr std::uint8_t VarSupplyVoltage = 0x07;
inline constexpr std::uint8_t VarWarnings = 0x08;
inline constexpr std::uint8_t VarMacAddress = 0x11;
inline constexpr std::uint8_t VarIpAddress = 0x12;
inline constexpr std::uint8_t VarSubnetMask = 0x13;
inline constexpr std::uint8_t VarTcpTimeout = 0x14;
inline constexpr std::uint8_t VarDeviceName = 0x15;
inline constexpr std::uint8_t VarUartSettings = 0x16;
inline constexpr std::uint8_t VarIoDirection1to8 = 0x20; // board
inline constexpr std::uint8_t VarAnalogThreshold = 0x20; // box
inline constexpr std::uint8_t VarIoState1to8 = 0x21;     // board
inline constexpr std::uint8_t VarOutputs = 0x21;         // box
inline constexpr std::uint8_t VarAd0 = 0x22;
inline constexpr std::uint8_t VarAd1 = 0x23;          // board
inline constexpr std::uint8_t VarAnalogStates = 0x23; // box
inline constexpr std::uint8_t VarAd2 = 0x24;
inline constexpr std::uint8_t VarAd3 = 0x25;
inline constexpr std::uint8_t VarAd4 = 0x26;
inline constexpr std::uint8_t VarIoDirection9to16 = 0x27;
inline constexpr std::uint8_t VarIoState9to16 = 0x28;
inline constexpr std::uint8_t VarIoDirection17to19 = 0x29;
inline constexpr std::uint8_t VarIoState17to19 = 0x2A;

inline constexpr std::size_t DeviceNameSize = 16;
inline constexpr std::size_t AnalogInputCount = 16;
inline constexpr std::uint8_t VarAnalogVoltage1 = 0x30; // one per analog input of the box
inline constexpr auto VarAnalogVoltage16 = static_cast<std::uint8_t>(VarAnalogVoltage1 + AnalogInputCount - 1);

// Which form IDs 0x20, 0x21 and 0x23 take.
enum class DeviceView { Board, Box };

enum class Encoding {
    Action,     // no value bytes
    U8,         // also the 8-bit masks
    U16,        // the 16-bit masks
    U32,        // device type, warnings
    Version,    // major.minor in the upper and lower 16 bits
    Fixed16_16, // signed 16.16 volts (Fixed16)
    AdRaw,      // an A/D converter's reading (AdRaw)
    Address,    // four bytes, first byte = first dotted part
    Mac,        // six bytes in display order
    Text,       // fixed 16 characters, no terminator
};

// What a request may do with a variable.
enum class Access {
    Read,      // the module's own values: read only
    ReadWrite, // settings, directions, states and outputs: also written by a WriteRequest
    Action,    // no value: naming the ID makes the module act (0x02 in a read, 0x03 to 0x05 in a write)
};

// One form of a variable: its name, the size of its value on the wire and how the value reads.
struct VariableForm {
    std::string_view name;
    std::size_t size = 0;
    Encoding encoding = Encoding::U8;
};

// The range a written value keeps to, both ends included; none where highest < lowest.
struct Limits {
    int lowest = 0;
    int highest = -1;
};

struct VariableRow {
    std::uint8_t id = 0;
    std::size_t count = 1; // a run of like IDs from `id` on, named with their number from 1
    VariableForm board;    // the form on the boards
    VariableForm box;      // the form on the box (device type 8.0)
    Access access = Access::Read;
    bool inScanReply = false;    // asked for by the scans and decoded from their replies
    bool inVersionReply = false; // asked for by the upgrader's version read
    Limits limits;

    constexpr bool holds(std::uint8_t other) const
    {
        return other >= id && static_cast<std::size_t>(other - id) < count;
    }
    constexpr const VariableForm &form(DeviceView view) const { return view == DeviceView::Box ? box : board; }

    constexpr VariableRow scanned() const { return with(&VariableRow::inScanReply); }
    constexpr VariableRow versioned() const { return with(&VariableRow::inVersionReply); }
    constexpr VariableRow limitedTo(int lowest, int highest) const
    {
        VariableRow row = *this;
        row.limits = {lowest, highest};
        return row;
    }
    constexpr VariableRow run(std::size_t ids) const
    {
        VariableRow row = *this;
        row.count = ids;
        return row;
    }

private:
    constexpr VariableRow with(bool VariableRow::*flag) const
    {
        VariableRow row = *this;
        row.*flag = true;
        return row;
    }
};

namespace rows {

// A variable whose value has one form on every kind of module.
constexpr VariableRow same(std::uint8_t id, std::string_view name, std::size_t size, Encoding encoding,
                           Access access = Access::Read)
{
    VariableRow row;
    row.id = id;
    row.board = {name, size, encoding};
    row.box = row.board;
    row.access = access;
    return row;
}

constexpr VariableRow split(std::uint8_t id, VariableForm board, VariableForm box, Access access)
{
    VariableRow row = same(id, board.name, board.size, board.encoding, access);
    row.box = box;
    return row;
}

constexpr VariableRow action(std::uint8_t id, std::string_view name)
{
    return same(id, name, 0, Encoding::Action, Access::Action);
}

} // namespace rows

inline constexpr std::array VariableTable{
    rows::same(VarDeviceType, "VarDeviceType", 4, Encoding::U32).scanned().versioned(),
    rows::same(VarFirmwareVersion, "VarFirmwareVersion", 4, Encoding::Version).scanned().versioned(),
    rows::action(VarProcessorReset, "VarProcessorReset"),
    rows::action(VarSaveUserSettings, "VarSaveUserSettings"),
    rows::action(VarRestoreUserSettings, "VarRestoreUserSettings"),
    rows::action(VarRestoreFactorySettings, "VarRestoreFactorySettings"),
    rows::same(VarSupplyVoltage, "VarSupplyVoltage", 4, Encoding::Fixed16_16),
    rows::same(VarWarnings, "VarWarnings", 4, Encoding::U32),
    rows::same(VarMacAddress, "VarMacAddress", 6, Encoding::Mac).scanned(),
    rows::same(VarIpAddress, "VarIpAddress", 4, Encoding::Address, Access::ReadWrite),
    rows::same(VarSubnetMask, "VarSubnetMask", 4, Encoding::Address, Access::ReadWrite),
    // Seconds of silence after which the module drops a TCP connection; 0 (never) aside.
    rows::same(VarTcpTimeout, "VarTcpTimeout", 1, Encoding::U8, Access::ReadWrite).limitedTo(30, 255),
    rows::same(VarDeviceName, "VarDeviceName", DeviceNameSize, Encoding::Text, Access::ReadWrite).scanned(),
    rows::same(VarUartSettings, "VarUartSettings", 1, Encoding::U8, Access::ReadWrite),
    rows::split(VarIoDirection1to8, {"VarIoDirection1to8", 1, Encoding::U8},
                {"VarAnalogThreshold", 4, Encoding::Fixed16_16}, Access::ReadWrite),
    rows::split(VarIoState1to8, {"VarIoState1to8", 1, Encoding::U8}, {"VarOutputs", 2, Encoding::U16},
                Access::ReadWrite),
    rows::same(VarAd0, "VarAd0", 2, Encoding::AdRaw),
    rows::split(VarAd1, {"VarAd1", 2, Encoding::AdRaw}, {"VarAnalogStates", 2, Encoding::U16}, Access::Read),
    rows::same(VarAd2, "VarAd2", 2, Encoding::AdRaw),
    rows::same(VarAd3, "VarAd3", 2, Encoding::AdRaw),
    rows::same(VarAd4, "VarAd4", 2, Encoding::AdRaw),
    rows::same(VarIoDirection9to16, "VarIoDirection9to16", 1, Encoding::U8, Access::ReadWrite),
    rows::same(VarIoState9to16, "VarIoState9to16", 1, Encoding::U8, Access::ReadWrite),
    rows::same(VarIoDirection17to19, "VarIoDirection17to19", 1, Encoding::U8, Access::ReadWrite),
    rows::same(VarIoState17to19, "VarIoState17to19", 1, Encoding::U8, Access::ReadWrite),
    rows::same(VarAnalogVoltage1, "VarAnalogVoltage", 4, Encoding::Fixed16_16).run(AnalogInputCount),
};

// The row that holds `id`, or none.
constexpr const VariableRow *findVariable(std::uint8_t id)
{
    for (const VariableRow &row : VariableTable) {
        if (row.holds(id))
            return &row;
    }
    return nullptr;
}

// The row of a variable the tools name: for the constants above, never null.
constexpr const VariableRow &variableRow(std::uint8_t id)
{
    return *findVariable(id);
}

// An item has no length field, so two rows holding one ID would make its size ambiguous.
constexpr bool rowsAreDisjoint()
{
    for (std::size_t i = 0; i < VariableTable.size(); ++i) {
        for (std::size_t j = i + 1; j < VariableTable.size(); ++j) {
            const VariableRow &a = VariableTable[i];
            const VariableRow &b = VariableTable[j];
            if (std::size_t{a.id} < b.id + b.count && std::size_t{b.id} < a.id + a.count)
                return false;
        }
    }
    return true;
}
static_assert(rowsAreDisjoint(), "two rows of the variable table hold the same ID");

// The reader decodes a value by its encoding alone, so each form's size must be the one its
// encoding reads.
constexpr std::size_t encodedSize(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Action:
        return 0;
    case Encoding::U8:
        return 1;
    case Encoding::U16:
    case Encoding::AdRaw:
        return 2;
    case Encoding::U32:
    case Encoding::Version:
    case Encoding::Fixed16_16:
    case Encoding::Address:
        return 4;
    case Encoding::Mac:
        return 6;
    case Encoding::Text:
        return DeviceNameSize;
    }
    return 0;
}
constexpr bool sizesFitEncodings()
{
    for (const VariableRow &row : VariableTable) {
        if (row.board.size != encodedSize(row.board.encoding) || row.box.size != encodedSize(row.box.encoding))
            return false;
    }
    return true;
}
static_assert(sizesFitEncodings(), "a row's size is not the size its encoding reads");
static_assert(variableRow(VarAnalogVoltage16).id == VarAnalogVoltage1);

} // namespace tarn::protocol
