#pragma once

#include "protocol/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Modbus TCP framing: the MBAP header before each PDU, and the reassembly of requests from a
// byte stream. Values and pure functions, no I/O.
namespace tarn::gate::modbus {

// MBAP header: transaction (2), protocol (2, always 0), length (2: the unit byte and the PDU),
// unit (1). All big-endian.
inline constexpr std::size_t MbapSize = 7;
inline constexpr std::size_t MaxPduSize = 253;
// The length field counts the unit byte and the PDU: at least a function code, at most the
// largest PDU.
inline constexpr std::uint16_t MinLengthField = 2;
inline constexpr std::uint16_t MaxLengthField = 1 + MaxPduSize;
inline constexpr std::uint16_t ProtocolModbus = 0;

enum class Function : std::uint8_t {
    ReadCoils = 0x01,
    ReadDiscreteInputs = 0x02,
    ReadHoldingRegisters = 0x03,
    ReadInputRegisters = 0x04,
    WriteSingleCoil = 0x05,
    WriteSingleRegister = 0x06,
    WriteMultipleCoils = 0x0F,
    WriteMultipleRegisters = 0x10,
    EncapsulatedInterface = 0x2B,
};
// An exception response carries the request's function code with this bit set.
inline constexpr std::uint8_t ExceptionBit = 0x80;

enum class Exception : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    GatewayPathUnavailable = 0x0A,      // no module behind this unit
    GatewayTargetFailedToRespond = 0x0B // the module is unavailable or did not answer
};
std::string_view toString(Exception exception);

struct Adu {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    protocol::Bytes pdu; // function code first
};

// The response or exception frame for a request of `transaction` and `unit`.
protocol::Bytes encodeAdu(std::uint16_t transaction, std::uint8_t unit, protocol::ByteView pdu);

// Cuts requests out of a client's byte stream. The length field is checked as soon as the
// header is in, before anything waits for the bytes it announces: a header that announces no
// PDU or more than the largest one, or another protocol than Modbus, ends the stream (there is
// no way to find the next frame after it).
class AduReader {
public:
    enum class Outcome {
        NeedMore,   // no complete frame yet
        Frame,      // one frame taken out
        BadLength,  // the length field is below 2 or above 254: the stream is lost
        BadProtocol // the protocol field is not 0: the stream is lost
    };

    // A server reads no more from its socket while a whole frame is buffered (buffered()):
    // a client that sends faster than it reads the answers waits in TCP, not in memory.
    void append(protocol::ByteView bytes);
    // The next frame into `adu` when Frame; after BadLength or BadProtocol every call gives the
    // same outcome again.
    Outcome next(Adu &adu);
    std::size_t buffered() const { return m_buffer.size(); }

private:
    protocol::Bytes m_buffer;
    std::optional<Outcome> m_fault;
};

} // namespace tarn::gate::modbus
