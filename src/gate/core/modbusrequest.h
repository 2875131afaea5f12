#pragma once

#include "gate/core/modbusframe.h"

#include "protocol/bytes.h"
#include "protocol/result.h"

#include <cstdint>
#include <variant>
#include <vector>

// A request PDU decoded into what it asks, and the PDUs that answer it. The limits are the
// protocol's: a request outside them is an exception, never a partial reading.
namespace tarn::gate::modbus {

enum class Table { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

// The largest quantities one PDU can carry.
inline constexpr std::uint16_t MaxReadBits = 2000;
inline constexpr std::uint16_t MaxReadRegisters = 125;
inline constexpr std::uint16_t MaxWriteBits = 1968;
inline constexpr std::uint16_t MaxWriteRegisters = 123;
inline constexpr std::uint16_t CoilOn = 0xFF00;
inline constexpr std::uint16_t CoilOff = 0x0000;
// Function 43's MEI type for reading a device's identification.
inline constexpr std::uint8_t MeiReadDeviceIdentification = 0x0E;

// Functions 1 to 4.
struct ReadRequest {
    Table table = Table::Coils;
    std::uint16_t address = 0;
    std::uint16_t count = 0;
};

// Functions 5, 6, 15 and 16: one value for each address from `address` on (a coil's value is 0
// or 1).
struct WriteRequest {
    Table table = Table::Coils;
    std::uint16_t address = 0;
    std::vector<std::uint16_t> values;
    bool single = false; // function 5 or 6: the response echoes the request
};

// Function 43/14.
enum class IdentificationCode : std::uint8_t { Basic = 1, Regular = 2, Extended = 3, Individual = 4 };
struct IdentificationRequest {
    IdentificationCode code = IdentificationCode::Basic;
    std::uint8_t objectId = 0;
};

using Request = std::variant<ReadRequest, WriteRequest, IdentificationRequest>;

// Why a request is answered with an exception, and for which function code.
struct Refusal {
    std::uint8_t function = 0;
    Exception exception = Exception::IllegalFunction;
};

// Any bytes: a request, or the exception that answers them. An empty PDU has no function to
// answer and gives function 0 with IllegalFunction.
protocol::Result<Request, Refusal> decodeRequest(protocol::ByteView pdu);
std::uint8_t functionCode(const Request &request);

// Response PDUs.
protocol::Bytes exceptionPdu(std::uint8_t function, Exception exception);
protocol::Bytes bitsPdu(Table table, const std::vector<bool> &bits);
protocol::Bytes registersPdu(Table table, const std::vector<std::uint16_t> &registers);
// What a write's success answers: the echo of a single write, address and count of a multiple.
protocol::Bytes writtenPdu(const WriteRequest &request);

// Where a 32-bit value sits in two registers: IEEE float32, high word first.
std::uint16_t floatHighWord(float value);
std::uint16_t floatLowWord(float value);
float floatOfWords(std::uint16_t high, std::uint16_t low);

} // namespace tarn::gate::modbus
