#include "checksum.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace tarn::protocol {

// By definition the checksum adds the ones' complement of every big-endian word (an odd last
// byte padded with a zero low byte) into a 32-bit sum and folds the carries back twice.
//
// Folding keeps a value's remainder modulo 0xFFFF (65 536 is 1 modulo 0xFFFF) and never turns a
// positive sum into 0, so the result is that remainder, written 0xFFFF rather than 0, except
// for a sum of exactly 0, which only words that are all 0xFFFF give. The remainder is computed
// here from the words' plain sum, four bytes at a time in the machine's byte order: on a
// little-endian machine each word counts byte-swapped, which is the right word times 256
// modulo 0xFFFF, corrected once at the end.
std::uint16_t ComputeChecksum(ByteView bytes)
{
    constexpr std::uint64_t Modulus = 0xFFFF;
    const std::size_t size = bytes.size();
    const std::uint8_t *data = bytes.data();

    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint32_t quad = 0;
        std::memcpy(&quad, data + i, sizeof quad);
        sum += quad;
    }
    // The last one to three bytes, zero-padded to whole words in the machine's byte order.
    std::uint8_t tail[4] = {};
    std::copy(data + i, data + size, tail);
    std::uint32_t quad = 0;
    std::memcpy(&quad, tail, sizeof quad);
    sum += quad;

    std::uint64_t wordSum = sum % Modulus;
    if constexpr (std::endian::native == std::endian::little)
        wordSum = (wordSum * 256) % Modulus;
    const std::uint64_t remainder = (Modulus - wordSum) % Modulus;
    if (remainder != 0)
        return static_cast<std::uint16_t>(remainder);
    const bool allOnes =
        size % 2 == 0 && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
    return allOnes ? 0x0000 : 0xFFFF;
}

void AppendChecksum(std::span<std::uint8_t> buffer, std::size_t n)
{
    assert(buffer.size() >= n + 2);
    const std::uint16_t checksum = ComputeChecksum(buffer.first(n));
    buffer[n] = static_cast<std::uint8_t>(checksum >> 8);
    buffer[n + 1] = static_cast<std::uint8_t>(checksum);
}

void AppendChecksum(Bytes &packet)
{
    appendU16(packet, ComputeChecksum(packet));
}

} // namespace tarn::protocol
