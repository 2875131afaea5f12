#include "i2cbus.h"

namespace tarn::sim {

namespace {

constexpr std::size_t ClockTimeRegisters = 7;

// One decimal digit per half byte: 59 gives 0x59. Holds for values up to 99.
std::uint8_t bcd(std::uint64_t value)
{
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

} // namespace

I2CBus::I2CBus(bool answersWriteOnly)
    : m_answersWriteOnly(answersWriteOnly)
{
    m_eeprom.fill(0xFF); // an erased part
}

protocol::Bytes I2CBus::scan() const
{
    return {EepromAddress, ClockAddress};
}

std::optional<protocol::Bytes> I2CBus::transfer(std::uint8_t address, protocol::ByteView toWrite, std::size_t readCount,
                                                std::uint64_t uptimeMs)
{
    std::optional<protocol::Bytes> read;
    if (address == EepromAddress)
        read = eeprom(toWrite, readCount);
    else if (address == ClockAddress)
        read = clock(toWrite, readCount, uptimeMs);
    if (read && readCount == 0 && m_answersWriteOnly)
        read->push_back(static_cast<std::uint8_t>(toWrite.size())); // at most 255 bytes are written
    return read;
}

protocol::Bytes I2CBus::eeprom(protocol::ByteView toWrite, std::size_t readCount)
{
    // With nothing to write the pointer stays, so the read goes on where the last transfer ended.
    if (!toWrite.empty()) {
        m_eepromPointer = toWrite[0];
        for (const std::uint8_t byte : toWrite.subspan(1))
            m_eeprom[m_eepromPointer++] = byte; // the 8-bit pointer wraps at the end of the part
    }
    protocol::Bytes read;
    read.reserve(readCount);
    for (std::size_t i = 0; i < readCount; ++i)
        read.push_back(m_eeprom[m_eepromPointer++]);
    return read;
}

protocol::Bytes I2CBus::clock(protocol::ByteView toWrite, std::size_t readCount, std::uint64_t uptimeMs)
{
    // Time since the simulated module started, from 1 January 2026 00:00:00, a Thursday.
    const std::uint64_t seconds = uptimeMs / 1000;
    const std::uint64_t days = seconds / 86400;
    // The time is set before the write and the read, so one transfer sees a single moment
    // throughout.
    m_clockRegisters[0] = bcd(seconds % 60);
    m_clockRegisters[1] = bcd(seconds / 60 % 60);
    m_clockRegisters[2] = bcd(seconds / 3600 % 24);
    // Day 0, a Thursday, gives 1 + 4 = 5, so Sunday counts as 1 and Saturday as 7.
    m_clockRegisters[3] = static_cast<std::uint8_t>(1 + (days + 4) % 7);
    // The day of the month runs from 1 to 28 and starts again, while month and year stay at 1 and
    // 26.
    m_clockRegisters[4] = bcd(1 + days % 28);
    m_clockRegisters[5] = bcd(1);
    m_clockRegisters[6] = bcd(26);

    const std::size_t size = m_clockRegisters.size();
    if (!toWrite.empty()) {
        // Addresses beyond the 64 registers wrap: 0x45 is 69 and selects register 5.
        m_clockPointer = static_cast<std::uint8_t>(toWrite[0] % size);
        for (const std::uint8_t byte : toWrite.subspan(1)) {
            if (m_clockPointer >= ClockTimeRegisters) // the time itself runs from the uptime
                m_clockRegisters[m_clockPointer] = byte;
            // Moves on over a time register too, so bytes after a skipped one still land in their
            // own registers.
            m_clockPointer = static_cast<std::uint8_t>((m_clockPointer + 1) % size);
        }
    }
    protocol::Bytes read;
    read.reserve(readCount);
    for (std::size_t i = 0; i < readCount; ++i) {
        read.push_back(m_clockRegisters[m_clockPointer]);
        m_clockPointer = static_cast<std::uint8_t>((m_clockPointer + 1) % size);
    }
    return read;
}

} // namespace tarn::sim
