/*
 * Builds a complete frame in one vector reserved to its final size; the checksum goes last because
 * it covers the header and data already in the vector.
 */
#include "packet.h"

#include "checksum.h"
#include "constants.h"

#include <cassert>

namespace tarn::protocol {

Bytes buildPacket(std::uint16_t command, std::uint16_t packetId, ByteView data)
{
    assert(data.size() <= MaxDataLength);
    Bytes packet;
    packet.reserve(FrameOverhead + data.size());
    appendU16(packet, command);
    appendU16(packet, packetId);
    appendU16(packet, static_cast<std::uint16_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    AppendChecksum(packet);
    return packet;
}

} // namespace tarn::protocol
