#pragma once

#include "protocol/bytes.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tarn::sim {

// The module's simulated I2C bus: a 256-byte EEPROM at 0x50 and a real-time clock at 0x68.
// Both take the first byte written as their register address and then read or write from it
// onwards, as such parts do.
class I2CBus {
public:
    static constexpr std::uint8_t EepromAddress = 0x50;
    static constexpr std::uint8_t ClockAddress = 0x68;

    // answersWriteOnly: a transfer that reads nothing is answered with one byte, the count of
    // bytes written, as some modules do so that the reply is not one without data.
    explicit I2CBus(bool answersWriteOnly = false);

    // The addresses that acknowledge, in ascending order.
    protocol::Bytes scan() const;

    // Writes `toWrite`, then reads `readCount` bytes. No value: no device acknowledged.
    // uptimeMs drives the clock's time registers.
    std::optional<protocol::Bytes> transfer(std::uint8_t address, protocol::ByteView toWrite, std::size_t readCount,
                                            std::uint64_t uptimeMs);

private:
    protocol::Bytes eeprom(protocol::ByteView toWrite, std::size_t readCount);
    protocol::Bytes clock(protocol::ByteView toWrite, std::size_t readCount, std::uint64_t uptimeMs);

    bool m_answersWriteOnly = false;
    std::array<std::uint8_t, 256> m_eeprom{};
    std::uint8_t m_eepromPointer = 0;
    std::array<std::uint8_t, 64> m_clockRegisters{}; // 0-6 time (BCD), 7 control, 8-63 RAM
    std::uint8_t m_clockPointer = 0;
};

} // namespace tarn::sim
