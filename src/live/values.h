#pragma once

#include "protocol/device.h"
#include "protocol/texts.h"
#include "protocol/variables.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// A module's live values as the poller reads them, and the events that name one of them.
namespace tarn::live {

enum class ValueKind { Line, Direction, Adc, Input, Analog, Output, Threshold, Supply, Warning, Availability };

// "line", "direction", "adc", "input", "analog", "output", "threshold", "supply", "warning",
// "availability": the names scripts read.
std::string_view kindName(ValueKind kind);

// A/D, analog and supply values move in volts and change only beyond a deadband.
constexpr bool movesInVolts(ValueKind kind)
{
    return kind == ValueKind::Adc || kind == ValueKind::Analog || kind == ValueKind::Supply;
}

// A module's values as of its last good poll (raw forms; volts through their volts()).
struct ModuleValues {
    protocol::DeviceKind kind = protocol::DeviceKind::Unknown;
    std::uint32_t deviceType = 0;
    protocol::Version version;
    protocol::MacBytes mac{};
    std::string name;             // Latin-1, up to the first NUL
    std::uint32_t lineStates = 0; // board: bit n = line n + 1
    std::uint32_t lineInputs = 0; // board: bit n = line n + 1 is an input
    std::array<protocol::AdRaw, protocol::AdConverterCount> ad{};
    std::uint16_t inputs = 0;  // box: bit k = analog input k + 1 above the threshold
    std::uint16_t outputs = 0; // box: bit k = output k + 1
    std::array<protocol::Fixed16, protocol::AnalogInputCount> analog{};
    protocol::Fixed16 threshold;
    protocol::Fixed16 supply;
    std::uint32_t warnings = 0; // VarWarnings as read
};

// bool: line, input, output, warning, direction (true = input), availability (true = online);
// double: volts (adc in volts).
using Value = std::variant<bool, double>;

// One value as an event names it.
struct Change {
    ValueKind kind = ValueKind::Availability;
    int index = -1; // line, input, output: 1-based; adc: 0-based; warning: index into
                    // protocol::SupplyWarnings; -1: threshold, supply, availability
    Value before, after;
    bool initial = false;   // part of a snapshot (before == after)
    bool heartbeat = false; // re-emitted unchanged after the heartbeat
    std::chrono::system_clock::time_point time;
};

// The most values one module has: a box's threshold, 16 outputs, 16 input states, 16 voltages,
// supply and four warnings (a full board has 5 + 19 + 19).
inline constexpr std::size_t MaxValueCount =
    1 + protocol::BoxOutputCount + 2 * protocol::AnalogInputCount + 1 + protocol::SupplyWarnings.size();

namespace detail {
constexpr bool bitSet(std::uint32_t mask, std::size_t bit)
{
    return ((mask >> bit) & 1U) != 0;
}
constexpr Value flag(bool on)
{
    return Value(std::in_place_type<bool>, on);
}
constexpr Value volts(double value)
{
    return Value(std::in_place_type<double>, value);
}
} // namespace detail

// Calls f(kind, index, value) for every value a module of values.kind has, in the order the
// events name them: a board's A/D converters, the directions of its lines, their states; a
// box's threshold, outputs, input states, analog voltages, supply and warnings. A module of
// an unknown kind has none. The n-th call is the same value at every poll of the same kind.
template <typename F>
void forEachValue(const ModuleValues &values, F &&f)
{
    using protocol::DeviceKind;
    if (values.kind == DeviceKind::Box) {
        f(ValueKind::Threshold, -1, detail::volts(values.threshold.volts()));
        for (std::size_t k = 0; k < protocol::BoxOutputCount; ++k)
            f(ValueKind::Output, static_cast<int>(k) + 1, detail::flag(detail::bitSet(values.outputs, k)));
        for (std::size_t k = 0; k < protocol::AnalogInputCount; ++k)
            f(ValueKind::Input, static_cast<int>(k) + 1, detail::flag(detail::bitSet(values.inputs, k)));
        for (std::size_t k = 0; k < protocol::AnalogInputCount; ++k)
            f(ValueKind::Analog, static_cast<int>(k) + 1, detail::volts(values.analog[k].volts()));
        f(ValueKind::Supply, -1, detail::volts(values.supply.volts()));
        for (std::size_t k = 0; k < protocol::SupplyWarnings.size(); ++k)
            f(ValueKind::Warning, static_cast<int>(k),
              detail::flag((values.warnings & protocol::SupplyWarnings[k].mask) != 0));
        return;
    }
    if (values.kind == DeviceKind::Unknown)
        return;
    for (std::size_t k = 0; k < protocol::adConverterCount(values.kind); ++k)
        f(ValueKind::Adc, static_cast<int>(k), detail::volts(values.ad[k].volts()));
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
        if (protocol::boardHasLine(values.kind, line))
            f(ValueKind::Direction, static_cast<int>(line) + 1, detail::flag(detail::bitSet(values.lineInputs, line)));
    }
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
        if (protocol::boardHasLine(values.kind, line))
            f(ValueKind::Line, static_cast<int>(line) + 1, detail::flag(detail::bitSet(values.lineStates, line)));
    }
}

} // namespace tarn::live
