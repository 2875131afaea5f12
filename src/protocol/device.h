#pragma once

#include "variables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// What a module is and how its values are laid out, stated once for the tools and the
// simulated module alike.
namespace tarn::protocol {

// The device types the tools know, as the scan lists show them.
inline constexpr std::array<std::uint32_t, 5> KnownDeviceTypes{DeviceTypeBoard10, DeviceTypeBoard11, DeviceTypeBoard12,
                                                               DeviceTypeBoard13, DeviceTypeBox};
bool isKnownDeviceTypeText(std::string_view versionText);

// The form in which 0x20, 0x21 and 0x23 travel for a device of this kind.
DeviceView viewOf(DeviceKind kind);

// UART settings (variable 0x16): bit 7 switches hardware flow control on, bits 0 to 6 are the
// index of the rate in the module's list.
inline constexpr std::uint8_t UartFlowControlBit = 0x80;
inline constexpr std::uint8_t UartBaudIndexMask = 0x7F;
// The module's rates, in the order of their index.
inline constexpr std::array<std::uint32_t, 6> UartBaudRates{4800, 9600, 19200, 38400, 57600, 115200};
struct UartSettings {
    int baudIndex = 0;
    bool flowControl = false;
    friend bool operator==(const UartSettings &, const UartSettings &) = default;
};
constexpr std::uint8_t encodeUartSettings(UartSettings settings)
{
    auto byte = static_cast<std::uint8_t>((settings.baudIndex < 0 ? 0 : settings.baudIndex) & UartBaudIndexMask);
    return settings.flowControl ? static_cast<std::uint8_t>(byte | UartFlowControlBit) : byte;
}
constexpr UartSettings decodeUartSettings(std::uint8_t byte)
{
    return {byte & UartBaudIndexMask, (byte & UartFlowControlBit) != 0};
}

// A board's I/O lines come in three groups, each with one direction and one state variable:
// lines 1 to 8, 9 to 16 and 17 to 19. Bit j of a group's mask is line first + j.
inline constexpr std::size_t BoardLineCount = 19;
inline constexpr std::size_t AdConverterCount = 5;
struct LineGroup {
    std::size_t first;
    std::size_t count;
    std::uint8_t directionId;
    std::uint8_t stateId;
};
inline constexpr std::array<LineGroup, 3> LineGroups{{
    {0, 8, VarIoDirection1to8, VarIoState1to8},
    {8, 8, VarIoDirection9to16, VarIoState9to16},
    {16, 3, VarIoDirection17to19, VarIoState17to19},
}};
// The reduced boards (1.0, 1.1) have lines 1 to 8 and 13 to 15 and one A/D converter; the full
// boards all 19 lines and five converters. `line` counts from 0.
bool boardHasLine(DeviceKind kind, std::size_t line);
// The lines of `group` that a board of this kind has, as a mask.
std::uint8_t boardLineMask(DeviceKind kind, std::size_t group);
std::size_t adConverterCount(DeviceKind kind);

// The box's threshold as the windows set it: tenths of a volt from 0 to 12.0 V.
inline constexpr int ThresholdStepsPerVolt = 10;
inline constexpr int ThresholdMaxPosition = 120;
// The 16.16 value of a position, truncated: reading it back gives the same position.
std::uint32_t thresholdFromPosition(int position);
// The nearest position (halves to even), clamped to 0 .. ThresholdMaxPosition.
int positionFromThreshold(Fixed16 threshold);

} // namespace tarn::protocol
