#pragma once

#include "gate/core/modbusrequest.h"

#include "live/values.h"
#include "protocol/bytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

// One Modbus unit per module: its coils, discrete inputs and registers over the values of the
// module's last good poll, and its writes as the window's own write request.
//
// Board: discrete inputs and coils 0-18 are the states of lines 1-19; holding 0 and 1 the
// direction masks (1 = input) of lines 1-16 and 17-19; input 0-4 the A/D raw values, 10-19
// the converters in volts. Box: discrete inputs 0-15 the inputs above the threshold, 32-35 the
// warnings; coils 0-15 the outputs; holding 0-1 the threshold in volts, 2 in tenths of a volt;
// input 0-31 the analog inputs in volts, 40-41 the supply, 42 the warnings word. 32-bit values
// are IEEE float32, high word first. A reduced board lacks lines 9-12 and 16-19 and converters
// 1-4: their addresses, like every address not listed, are illegal.
namespace tarn::gate {

// Where the values stand in the tables.
inline constexpr std::uint16_t AdVoltsRegister = 10;
inline constexpr std::uint16_t WarningsDiscreteInput = 32;
inline constexpr std::uint16_t ThresholdTenthsRegister = 2;
inline constexpr std::uint16_t SupplyRegister = 40;
inline constexpr std::uint16_t WarningsRegister = 42;
inline constexpr std::uint16_t LineDirectionMaskBits = 16;

// A write for the module, and how to tell from a later read that the module shows it.
struct ModuleWrite {
    protocol::Bytes request; // the window's write request, every other bit as last reported
    std::function<bool(const live::ModuleValues &)> shown;
    protocol::Bytes response; // the PDU that answers the client once the read shows it
};

// What a request to a unit comes to: a PDU to answer at once, or a write to make first.
using Answer = std::variant<protocol::Bytes, ModuleWrite>;

// One cell of a table as the module's kind has it: a bit (0 or 1) or a register; nothing where
// the kind has no such address.
std::optional<std::uint16_t> cellOf(modbus::Table table, std::uint32_t address, const live::ModuleValues &values);

// A decoded request to an available module.
Answer answer(const modbus::Request &request, const live::ModuleValues &values);

// A request PDU to a unit: exception 0x0A when no module is behind it, the request's own
// refusal when it is malformed, 0x0B when its module is unavailable (`values` is null then),
// else the module's answer.
enum class UnitState { Unknown, Unavailable, Available };
Answer route(protocol::ByteView pdu, UnitState state, const live::ModuleValues *values);

} // namespace tarn::gate
