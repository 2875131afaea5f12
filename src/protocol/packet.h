#pragma once

#include "bytes.h"
#include "commands.h"

#include <cstdint>

namespace tarn::protocol {

// Header (Command, PacketId, DataLength, big-endian), data and checksum. DataLength is 16 bits:
// the caller keeps data within MaxDataLength.
Bytes buildPacket(std::uint16_t command, std::uint16_t packetId, ByteView data);

inline Bytes buildPacket(Command command, std::uint16_t packetId, ByteView data)
{
    return buildPacket(code(command), packetId, data);
}

} // namespace tarn::protocol
