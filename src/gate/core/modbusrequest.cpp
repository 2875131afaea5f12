/*
 * Translates between Modbus PDUs and typed requests, in both directions. decodeRequest() picks a
 * decoder by the function code and gives either a request whose sizes and addresses have been
 * checked or a refusal with the code and exception to answer. The PDU builders make the matching
 * replies, with functionCode() finding the code again from a request's type, table and `single`
 * flag. The float helpers split a value over two registers and join it again.
 */
#include "gate/core/modbusrequest.h"

#include <bit>

namespace tarn::gate::modbus {

namespace {

// Function, address, quantity or value: the five bytes of every fixed-size request.
inline constexpr std::size_t FixedRequestSize = 5;
// Function, address, quantity, byte count: before the values of a multiple write.
inline constexpr std::size_t MultipleWriteHeaderSize = 6;

using Decoded = protocol::Result<Request, Refusal>;

std::uint8_t code(Function function)
{
    return static_cast<std::uint8_t>(function);
}

// The sum is taken as a size_t, so it does not wrap at 16 bits: address 0xFFFF with one item just
// fits, with two it does not.
bool fitsAddressSpace(std::uint16_t address, std::size_t count)
{
    return address + count <= 0x10000U;
}

// The checks in the order the protocol gives them: quantity (0x03) before address (0x02).
Decoded checked(std::uint8_t function, std::uint16_t address, std::size_t count, std::size_t max, Request request)
{
    if (count < 1 || count > max)
        return Refusal{function, Exception::IllegalDataValue};
    if (!fitsAddressSpace(address, count))
        return Refusal{function, Exception::IllegalDataAddress};
    return request;
}

// Like the other decoders, reads pdu[0] even for a PDU of the wrong size; decodeRequest() has
// already refused an empty one.
Decoded decodeRead(protocol::ByteView pdu, Table table, std::uint16_t max)
{
    if (pdu.size() != FixedRequestSize)
        return Refusal{pdu[0], Exception::IllegalDataValue};
    const ReadRequest read{table, protocol::readU16(pdu, 1), protocol::readU16(pdu, 3)};
    return checked(pdu[0], read.address, read.count, max, read);
}

// Needs no range check, as one item fits at any 16-bit address.
Decoded decodeSingleWrite(protocol::ByteView pdu, Table table)
{
    if (pdu.size() != FixedRequestSize)
        return Refusal{pdu[0], Exception::IllegalDataValue};
    std::uint16_t value = protocol::readU16(pdu, 3);
    if (table == Table::Coils) {
        // A coil takes just these two values on the wire. Inside it is kept as 1 or 0, the same
        // form a multiple write gives.
        if (value != CoilOn && value != CoilOff)
            return Refusal{pdu[0], Exception::IllegalDataValue};
        value = value == CoilOn ? 1 : 0;
    }
    // The `true` marks a single write, which functionCode() and writtenPdu() need to answer in the
    // matching form.
    return Request{WriteRequest{table, protocol::readU16(pdu, 1), {value}, true}};
}

Decoded decodeMultipleWrite(protocol::ByteView pdu, Table table)
{
    if (pdu.size() < MultipleWriteHeaderSize)
        return Refusal{pdu[0], Exception::IllegalDataValue};
    const std::uint16_t address = protocol::readU16(pdu, 1);
    const std::uint16_t count = protocol::readU16(pdu, 3);
    const std::size_t byteCount = pdu[5];
    const bool coils = table == Table::Coils;
    // Coils are packed eight to a byte and rounded up, registers take two bytes: 10 coils need 2
    // bytes, 10 registers 20.
    const std::size_t expected = coils ? (count + 7U) / 8U : 2U * count;
    // The announced byte count has to agree with both the quantity and the PDU's real size. The
    // loop below relies on this to stay inside the data.
    if (count < 1 || count > (coils ? MaxWriteBits : MaxWriteRegisters) || byteCount != expected
        || pdu.size() != MultipleWriteHeaderSize + byteCount)
        return Refusal{pdu[0], Exception::IllegalDataValue};
    WriteRequest write{table, address, {}, false};
    write.values.reserve(count);
    const protocol::ByteView data = pdu.subspan(MultipleWriteHeaderSize);
    // Coils come lowest bit first: coil 9 of the request is bit 1 of data byte 1.
    for (std::size_t i = 0; i < count; ++i)
        write.values.push_back(coils ? static_cast<std::uint16_t>((unsigned{data[i / 8]} >> (i % 8)) & 1U)
                                     : protocol::readU16(data, 2 * i));
    // The quantity has passed its limits above, so it serves as its own maximum and only the
    // address range is left to decide.
    return checked(pdu[0], address, count, count, write);
}

// Another MEI type, or none, counts as a function not served; a wrong length or a code outside 1
// to 4 is a bad value. The last byte is passed on unchecked.
Decoded decodeIdentification(protocol::ByteView pdu)
{
    if (pdu.size() < 2 || pdu[1] != MeiReadDeviceIdentification)
        return Refusal{pdu[0], Exception::IllegalFunction};
    if (pdu.size() != 4 || pdu[2] < 1 || pdu[2] > 4)
        return Refusal{pdu[0], Exception::IllegalDataValue};
    return Request{IdentificationRequest{static_cast<IdentificationCode>(pdu[2]), pdu[3]}};
}

} // namespace

Decoded decodeRequest(protocol::ByteView pdu)
{
    // There is no function code to give back, so the refusal carries 0.
    if (pdu.empty())
        return Refusal{0, Exception::IllegalFunction};
    switch (static_cast<Function>(pdu[0])) {
    case Function::ReadCoils:
        return decodeRead(pdu, Table::Coils, MaxReadBits);
    case Function::ReadDiscreteInputs:
        return decodeRead(pdu, Table::DiscreteInputs, MaxReadBits);
    case Function::ReadHoldingRegisters:
        return decodeRead(pdu, Table::HoldingRegisters, MaxReadRegisters);
    case Function::ReadInputRegisters:
        return decodeRead(pdu, Table::InputRegisters, MaxReadRegisters);
    case Function::WriteSingleCoil:
        return decodeSingleWrite(pdu, Table::Coils);
    case Function::WriteSingleRegister:
        return decodeSingleWrite(pdu, Table::HoldingRegisters);
    case Function::WriteMultipleCoils:
        return decodeMultipleWrite(pdu, Table::Coils);
    case Function::WriteMultipleRegisters:
        return decodeMultipleWrite(pdu, Table::HoldingRegisters);
    case Function::EncapsulatedInterface:
        return decodeIdentification(pdu);
    }
    // Reached by every function code without a case; the refusal names it so that the exception
    // can repeat it.
    return Refusal{pdu[0], Exception::IllegalFunction};
}

// The way back from decodeRequest(): a decoded request gives the code it came with. What is
// neither a read nor a write is an identification request.
std::uint8_t functionCode(const Request &request)
{
    if (const auto *read = std::get_if<ReadRequest>(&request)) {
        switch (read->table) {
        case Table::Coils:
            return code(Function::ReadCoils);
        case Table::DiscreteInputs:
            return code(Function::ReadDiscreteInputs);
        case Table::HoldingRegisters:
            return code(Function::ReadHoldingRegisters);
        case Table::InputRegisters:
            return code(Function::ReadInputRegisters);
        }
    }
    if (const auto *write = std::get_if<WriteRequest>(&request)) {
        if (write->table == Table::Coils)
            return code(write->single ? Function::WriteSingleCoil : Function::WriteMultipleCoils);
        return code(write->single ? Function::WriteSingleRegister : Function::WriteMultipleRegisters);
    }
    return code(Function::EncapsulatedInterface);
}

// A refused 0x03 is answered with 0x83 and the exception's code.
protocol::Bytes exceptionPdu(std::uint8_t function, Exception exception)
{
    return {static_cast<std::uint8_t>(function | ExceptionBit), static_cast<std::uint8_t>(exception)};
}

protocol::Bytes bitsPdu(Table table, const std::vector<bool> &bits)
{
    // Bit i of the answer is bit i % 8 of byte i / 8; the last byte's spare bits are zero.
    protocol::Bytes pdu{code(table == Table::Coils ? Function::ReadCoils : Function::ReadDiscreteInputs),
                        static_cast<std::uint8_t>((bits.size() + 7) / 8)};
    // Sized from the byte count just written, with every bit off. Ten bits give a count of 2 and a
    // PDU of 4 bytes, where bit 9 is bit 1 of pdu[3].
    pdu.resize(2 + pdu[1], 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i])
            pdu[2 + i / 8] = static_cast<std::uint8_t>(pdu[2 + i / 8] | (1U << (i % 8)));
    }
    return pdu;
}

// The byte count is a single byte, so up to 127 registers can be announced.
protocol::Bytes registersPdu(Table table, const std::vector<std::uint16_t> &registers)
{
    protocol::Bytes pdu{
        code(table == Table::HoldingRegisters ? Function::ReadHoldingRegisters : Function::ReadInputRegisters),
        static_cast<std::uint8_t>(2 * registers.size())};
    for (const std::uint16_t value : registers)
        protocol::appendU16(pdu, value);
    return pdu;
}

// A single write is answered with its address and value, a multiple one with its address and
// quantity. A single request must hold a value, which decodeRequest() sees to.
protocol::Bytes writtenPdu(const WriteRequest &request)
{
    protocol::Bytes pdu{functionCode(request)};
    protocol::appendU16(pdu, request.address);
    if (request.single) {
        const std::uint16_t value = request.values.front();
        // Turns the stored 1 or 0 back into the wire's coil value, so the answer equals the
        // request.
        protocol::appendU16(pdu, request.table == Table::Coils ? (value != 0 ? CoilOn : CoilOff) : value);
    } else {
        protocol::appendU16(pdu, static_cast<std::uint16_t>(request.values.size()));
    }
    return pdu;
}

// Works on the float's bit pattern, not its numeric value: 1.0 is 0x3F800000, so the high word is
// 0x3F80 and the low word 0.
std::uint16_t floatHighWord(float value)
{
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

std::uint16_t floatLowWord(float value)
{
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value));
}

// Undoes the two functions above. The high word is widened first, so the shift happens in unsigned
// 32 bits.
float floatOfWords(std::uint16_t high, std::uint16_t low)
{
    return std::bit_cast<float>((std::uint32_t{high} << 16) | low);
}

} // namespace tarn::gate::modbus
