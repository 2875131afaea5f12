#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>

namespace tarn::protocol {

// The 16-bit checksum that closes every packet: the Internet checksum computed by adding the
// ones' complement of every big-endian 16-bit word (an odd last byte is the high byte of a word
// whose low byte is 0) and folding the carries back twice. Unlike the usual form it yields
// 0xFFFF, not 0x0000, over words that are not all 0xFFFF, and 0x0000 over no bytes at all.
std::uint16_t ComputeChecksum(ByteView bytes);

// Stores the checksum of buffer[0, n) in buffer[n] (high byte) and buffer[n + 1].
// The buffer must hold at least n + 2 bytes.
void AppendChecksum(std::span<std::uint8_t> buffer, std::size_t n);

// Appends the checksum of everything in `packet` to its end.
void AppendChecksum(Bytes &packet);

} // namespace tarn::protocol
