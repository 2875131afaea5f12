/*
 * Names the 16-bit codes that a packet header carries in its first two bytes and groups the reply
 * codes that are handled alike. A received code stays a plain number, since it may match no
 * enumerator, so the predicates take the raw value and compare it through code().
 */
#pragma once

#include <cstdint>

namespace tarn::protocol {

// Command codes of the packet frame.
enum class Command : std::uint16_t {
    I2CTransferReply = 0x0003, // also 0x0004 and 0x0008, handled alike
    I2CTransferReplyAlt1 = 0x0004,
    I2CTransferReplyAlt2 = 0x0008,
    I2CScanRequest = 0x0005,
    I2CScanReply = 0x0006,
    I2CTransferRequest = 0x0007,
    ReadRequest = 0x0021,
    WriteRequest = 0x0022,
    VariableReply = 0x0023, // also 0x0024, handled alike
    VariableReplyAlt = 0x0024,
    ChangeIpRequest = 0x002A,
    WebLoadStart = 0x0031,
    WebLoadBlock = 0x0032,
    WebLoadReply = 0x0033,
    ActivateRequest = 0x003A,
};

constexpr std::uint16_t code(Command command)
{
    return static_cast<std::uint16_t>(command);
}

constexpr bool isI2CTransferReply(std::uint16_t command)
{
    return command == code(Command::I2CTransferReply) || command == code(Command::I2CTransferReplyAlt1)
        || command == code(Command::I2CTransferReplyAlt2);
}

constexpr bool isVariableReply(std::uint16_t command)
{
    return command == code(Command::VariableReply) || command == code(Command::VariableReplyAlt);
}

} // namespace tarn::protocol
