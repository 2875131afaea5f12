/*
 * Answers Modbus requests from a module's last polled values, without contacting the module. route
 * settles the unit's state and decodes the PDU, answer picks read, write or identification, and
 * cellOf decides which addresses the module's kind has. A read collects cells. A write is checked
 * against the same cells, then merged into the last reported state, because the module's write
 * request carries more than the part being changed. The resulting ModuleWrite holds that request,
 * a test to run on later values and the response to give once the test passes.
 */
#include "gate/core/registermap.h"

#include "gate/core/deviceidentification.h"

#include "config/iorules.h"
#include "protocol/device.h"
#include "protocol/requests.h"

#include <cmath>

namespace tarn::gate {

namespace {

using modbus::Exception;
using modbus::Table;
using protocol::DeviceKind;

// Lines 17 to 19 sit in bits 0 to 2 of the second direction register.
inline constexpr std::uint32_t UpperLinesMask = 0x7;
// How far a written threshold may lie from a tenth of a volt and still be that tenth: float32
// holds 2.3 as 2.2999999.
inline constexpr double ThresholdTolerance = 0.001;

// The bit must be below 32, as a wider shift is undefined; callers check the address first.
bool bitOf(std::uint32_t mask, std::size_t bit)
{
    return ((mask >> bit) & 1U) != 0;
}

// The address must be first or first + 1. For 2.5, float32 0x40200000, they give 0x4020 and
// 0x0000.
std::uint16_t floatWord(double value, std::uint32_t address, std::uint32_t first)
{
    const auto single = static_cast<float>(value);
    return address == first ? modbus::floatHighWord(single) : modbus::floatLowWord(single);
}

// Every line of the board's kind, as a mask of all 19.
std::uint32_t linesOf(DeviceKind kind)
{
    std::uint32_t mask = 0;
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line)
        mask |= protocol::boardHasLine(kind, line) ? 1U << line : 0U;
    return mask;
}

std::optional<std::uint16_t> boardCell(Table table, std::uint32_t address, const live::ModuleValues &values)
{
    switch (table) {
    case Table::Coils:
    case Table::DiscreteInputs:
        if (!protocol::boardHasLine(values.kind, address))
            return std::nullopt;
        return bitOf(values.lineStates, address) ? 1 : 0;
    case Table::HoldingRegisters: {
        // Masking makes the direction bits of lines the board lacks read as 0.
        const std::uint32_t directions = values.lineInputs & linesOf(values.kind);
        if (address == 0)
            return static_cast<std::uint16_t>(directions);
        if (address == 1 && protocol::boardHasLine(values.kind, LineDirectionMaskBits))
            return static_cast<std::uint16_t>(directions >> LineDirectionMaskBits);
        return std::nullopt;
    }
    case Table::InputRegisters: {
        const std::size_t converters = protocol::adConverterCount(values.kind);
        if (address < converters)
            return values.ad[address].raw;
        // Below AdVoltsRegister the subtraction wraps, which does no harm because the address is
        // tested before k is used. Address 13 gives k = 1 and a pair starting at 12, so it is the
        // low word of converter 1.
        const std::uint32_t k = (address - AdVoltsRegister) / 2;
        if (address >= AdVoltsRegister && k < converters)
            return floatWord(values.ad[k].volts(), address, AdVoltsRegister + 2 * k);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> boxCell(Table table, std::uint32_t address, const live::ModuleValues &values)
{
    switch (table) {
    case Table::DiscreteInputs:
        if (address < protocol::AnalogInputCount)
            return bitOf(values.inputs, address) ? 1 : 0;
        // The lower bound is tested first so that the subtraction cannot wrap. A warning's address
        // follows its position in SupplyWarnings, not its bit in the warnings word.
        if (address >= WarningsDiscreteInput && address - WarningsDiscreteInput < protocol::SupplyWarnings.size())
            return (values.warnings & protocol::SupplyWarnings[address - WarningsDiscreteInput].mask) != 0 ? 1 : 0;
        return std::nullopt;
    case Table::Coils:
        if (address < protocol::BoxOutputCount)
            return bitOf(values.outputs, address) ? 1 : 0;
        return std::nullopt;
    case Table::HoldingRegisters:
        if (address < ThresholdTenthsRegister)
            return floatWord(values.threshold.volts(), address, 0);
        if (address == ThresholdTenthsRegister)
            return static_cast<std::uint16_t>(protocol::positionFromThreshold(values.threshold));
        return std::nullopt;
    case Table::InputRegisters:
        // Two registers make one input, and clearing bit 0 finds the first of the pair: address 5
        // is the low word of input 2, whose pair starts at 4.
        if (address < 2 * protocol::AnalogInputCount)
            return floatWord(values.analog[address / 2].volts(), address, address & ~1U);
        if (address == SupplyRegister || address == SupplyRegister + 1)
            return floatWord(values.supply.volts(), address, SupplyRegister);
        if (address == WarningsRegister)
            return static_cast<std::uint16_t>(values.warnings);
        return std::nullopt;
    }
    return std::nullopt;
}

protocol::Bytes exceptionOf(const modbus::Request &request, Exception exception)
{
    return modbus::exceptionPdu(modbus::functionCode(request), exception);
}

Answer answerRead(const modbus::ReadRequest &read, const live::ModuleValues &values)
{
    const bool bits = read.table == Table::Coils || read.table == Table::DiscreteInputs;
    std::vector<bool> states;
    std::vector<std::uint16_t> registers;
    // The sum is 32 bits wide so that a range reaching past 65535 still ends; a 16-bit address
    // would wrap to 0 and never meet the bound.
    for (std::uint32_t address = read.address; address < std::uint32_t{read.address} + read.count; ++address) {
        // One missing cell refuses the whole read. On a full board, input registers 0 to 19 cannot
        // be read at once, because 5 to 9 lie between the raw values and the volts.
        const std::optional<std::uint16_t> cell = cellOf(read.table, address, values);
        if (!cell)
            return modbus::exceptionPdu(modbus::functionCode(read), Exception::IllegalDataAddress);
        if (bits)
            states.push_back(*cell != 0);
        else
            registers.push_back(*cell);
    }
    return bits ? modbus::bitsPdu(read.table, states) : modbus::registersPdu(read.table, registers);
}

// The written values as a mask of the addresses and their bits, from bit 0 = address 0.
struct WrittenBits {
    std::uint32_t mask = 0;
    std::uint32_t values = 0;
};
// Call only after writable(), which keeps the shifts below 32. Values 1, 0, 1 from address 3 give
// mask 0x38 and values 0x28.
WrittenBits writtenBits(const modbus::WriteRequest &write)
{
    WrittenBits bits;
    for (std::size_t i = 0; i < write.values.size(); ++i) {
        bits.mask |= 1U << (write.address + i);
        bits.values |= write.values[i] != 0 ? 1U << (write.address + i) : 0U;
    }
    return bits;
}

// Whether every address written is one the kind has: then the address space fits 32 bits.
bool writable(const modbus::WriteRequest &write, const live::ModuleValues &values)
{
    for (std::size_t i = 0; i < write.values.size(); ++i) {
        if (!cellOf(write.table, write.address + static_cast<std::uint32_t>(i), values))
            return false;
    }
    return true;
}

Answer writeBoardLines(const modbus::WriteRequest &write, const live::ModuleValues &values)
{
    const WrittenBits bits = writtenBits(write);
    // An input's state is the module's to report.
    if ((bits.mask & values.lineInputs) != 0)
        return exceptionOf(write, Exception::IllegalDataValue);
    // The request carries every line, so those not written go out with the state last reported.
    const std::uint32_t states = (values.lineStates & ~bits.mask) | bits.values;
    protocol::Bytes request = protocol::IoWriteRequest(
        config::ioLinesOf(config::groupMasksOf(values.lineInputs), config::groupMasksOf(states)));
    // The test captures its bits by value because it runs on a later poll, when the request may be
    // gone. It looks only at the written lines, so changes on others do not hold up the response.
    return ModuleWrite{
        std::move(request),
        [bits](const live::ModuleValues &shown) { return (shown.lineStates & bits.mask) == bits.values; },
        modbus::writtenPdu(write)};
}

Answer writeBoardDirections(const modbus::WriteRequest &write, const live::ModuleValues &values)
{
    std::uint32_t mask = 0;
    std::uint32_t directions = 0;
    for (std::size_t i = 0; i < write.values.size(); ++i) {
        const std::uint32_t value = write.values[i];
        // Register 1 holds three lines, so a value such as 0x8 names a line that does not exist
        // and is refused rather than trimmed.
        if (write.address + i == 1 && (value & ~UpperLinesMask) != 0)
            return exceptionOf(write, Exception::IllegalDataValue);
        // writable() has left only registers 0 and 1. Writing 0x5 to register 1 gives mask 0x70000
        // and directions 0x50000.
        const unsigned shift = write.address + i == 0 ? 0 : LineDirectionMaskBits;
        mask |= (write.address + i == 0 ? 0xFFFFU : UpperLinesMask) << shift;
        directions |= value << shift;
    }
    // Bits of lines the board lacks go out as the module reported them.
    mask &= linesOf(values.kind);
    // The full direction mask after the write: new bits where written, reported bits elsewhere.
    const std::uint32_t after = (values.lineInputs & ~mask) | (directions & mask);
    // The request sends states along with directions, so the states are worked out anew for the
    // changed directions.
    const std::uint32_t states = config::statesAfterDirectionChange(values.lineStates, values.lineInputs, after);
    protocol::Bytes request =
        protocol::IoWriteRequest(config::ioLinesOf(config::groupMasksOf(after), config::groupMasksOf(states)));
    // Only the written directions are compared; the line states sent with them are not waited for.
    return ModuleWrite{
        std::move(request),
        [mask, after](const live::ModuleValues &shown) { return (shown.lineInputs & mask) == (after & mask); },
        modbus::writtenPdu(write)};
}

Answer writeBoxOutputs(const modbus::WriteRequest &write, const live::ModuleValues &values)
{
    // One box request sets both outputs and threshold, so a write of either must supply the other
    // from the last poll.
    const WrittenBits bits = writtenBits(write);
    const auto outputs = static_cast<std::uint16_t>((values.outputs & ~bits.mask) | bits.values);
    // The threshold goes out exactly as the module reported it.
    protocol::Bytes request = protocol::BoxWriteRequest(static_cast<std::uint32_t>(values.threshold.raw), outputs);
    return ModuleWrite{std::move(request),
                       [bits](const live::ModuleValues &shown) { return (shown.outputs & bits.mask) == bits.values; },
                       modbus::writtenPdu(write)};
}

// The threshold position a float32 in volts names, when it names one of the window's tenths.
std::optional<int> positionOfVolts(float volts)
{
    const double tenths = static_cast<double>(volts) * protocol::ThresholdStepsPerVolt;
    // NaN fails every comparison below and would slip through to the cast to int, which is
    // undefined for it.
    if (!std::isfinite(tenths))
        return std::nullopt;
    // At ten steps a volt, 2.3 as float32 comes to just under 23 and rounds to position 23. 2.35
    // lies half a step from any position and is refused.
    const double position = std::round(tenths);
    if (position < 0 || position > protocol::ThresholdMaxPosition
        || std::abs(tenths - position) > ThresholdTolerance * protocol::ThresholdStepsPerVolt)
        return std::nullopt;
    return static_cast<int>(position);
}

Answer writeBoxThreshold(const modbus::WriteRequest &write, const live::ModuleValues &values)
{
    const std::uint32_t first = write.address;
    const std::uint32_t end = first + static_cast<std::uint32_t>(write.values.size());
    // The two halves of the float go together.
    if (first == 1 || (first == 0 && end == 1))
        return exceptionOf(write, Exception::IllegalDataAddress);
    std::optional<int> position;
    if (first == 0) {
        position = positionOfVolts(modbus::floatOfWords(write.values[0], write.values[1]));
        if (!position)
            return exceptionOf(write, Exception::IllegalDataValue);
    }
    // True when the tenths register is among those written. Its value is at index 2 when the write
    // starts at 0, and at index 0 when it stands alone.
    if (end > ThresholdTenthsRegister) {
        const int tenths = write.values[ThresholdTenthsRegister - first];
        // When volts and tenths come in one write they must agree: 2.5 with 25 passes, 2.5 with 26
        // is refused.
        if (tenths > protocol::ThresholdMaxPosition || (position && *position != tenths))
            return exceptionOf(write, Exception::IllegalDataValue);
        position = tenths;
    }
    // The position is set by now, from the float or from the tenths. The outputs go out as last
    // reported.
    protocol::Bytes request = protocol::BoxWriteRequest(protocol::thresholdFromPosition(*position), values.outputs);
    return ModuleWrite{std::move(request),
                       [wanted = *position](const live::ModuleValues &shown) {
                           return protocol::positionFromThreshold(shown.threshold) == wanted;
                       },
                       modbus::writtenPdu(write)};
}

Answer answerWrite(const modbus::WriteRequest &write, const live::ModuleValues &values)
{
    // This must come before the writers, which shift by the address without checking it. An
    // Unknown kind has no cells and stops here too, so past the Box branch only boards remain.
    if (!writable(write, values))
        return exceptionOf(write, Exception::IllegalDataAddress);
    // Any table other than Coils is handled as holding registers, the only other one a write
    // function addresses.
    const bool coils = write.table == Table::Coils;
    if (values.kind == DeviceKind::Box)
        return coils ? writeBoxOutputs(write, values) : writeBoxThreshold(write, values);
    return coils ? writeBoardLines(write, values) : writeBoardDirections(write, values);
}

Answer answerIdentification(const modbus::IdentificationRequest &identify, const live::ModuleValues &values)
{
    // Only these three fields come from the module; the others keep the defaults of
    // DeviceIdentity.
    DeviceIdentity identity;
    identity.productCode = protocol::VersionText(values.deviceType);
    identity.majorMinorRevision = values.version.text();
    identity.userApplicationName = values.name;
    auto pdu = identificationPdu(identify, identity);
    if (!pdu)
        return exceptionOf(identify, pdu.error());
    return std::move(pdu).value();
}

} // namespace

// An Unknown kind has no address in any table, so reads and writes to it end in
// IllegalDataAddress.
std::optional<std::uint16_t> cellOf(Table table, std::uint32_t address, const live::ModuleValues &values)
{
    switch (values.kind) {
    case DeviceKind::Box:
        return boxCell(table, address, values);
    case DeviceKind::ReducedBoard:
    case DeviceKind::FullBoard:
        return boardCell(table, address, values);
    case DeviceKind::Unknown:
        break;
    }
    return std::nullopt;
}

Answer answer(const modbus::Request &request, const live::ModuleValues &values)
{
    if (const auto *read = std::get_if<modbus::ReadRequest>(&request))
        return answerRead(*read, values);
    if (const auto *write = std::get_if<modbus::WriteRequest>(&request))
        return answerWrite(*write, values);
    return answerIdentification(std::get<modbus::IdentificationRequest>(request), values);
}

Answer route(protocol::ByteView pdu, UnitState state, const live::ModuleValues *values)
{
    const std::uint8_t function = pdu.empty() ? 0 : pdu[0];
    // This comes before decoding, so even a malformed request to an unknown unit gets
    // GatewayPathUnavailable.
    if (state == UnitState::Unknown)
        return modbus::exceptionPdu(function, Exception::GatewayPathUnavailable);
    const auto request = modbus::decodeRequest(pdu);
    if (!request)
        return modbus::exceptionPdu(request.error().function, request.error().exception);
    // This comes after decoding, so a malformed request to an unavailable module gets its own
    // refusal. The null test also guards the dereference below.
    if (state == UnitState::Unavailable || values == nullptr)
        return modbus::exceptionPdu(function, Exception::GatewayTargetFailedToRespond);
    return answer(*request, *values);
}

} // namespace tarn::gate
