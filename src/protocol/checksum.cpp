#include "checksum.h"

#include <cassert>

namespace tarn::protocol {

namespace {

std::uint16_t fold(std::uint64_t sum)
{
    // Two folds suffice for any sum of up to 65 537 words, far more than a packet holds;
    // the loop keeps the result exact for longer inputs as well.
    while (sum > 0xFFFF)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<std::uint16_t>(sum);
}

} // namespace

std::uint16_t ComputeChecksum(ByteView bytes)
{
    const std::size_t words = bytes.size() / 2;
    // The sum of the complements ~w equals words * 0xFFFF minus the sum of the words, which
    // lets the compiler vectorise the plain word sum.
    std::uint64_t wordSum = 0;
    for (std::size_t i = 0; i < words; ++i)
        wordSum += (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    std::uint64_t sum = std::uint64_t{words} * 0xFFFF - wordSum;
    if (bytes.size() % 2 != 0)
        sum += 0xFFFFu - (std::uint32_t{bytes.back()} << 8);
    return fold(sum);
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
