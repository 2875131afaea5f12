#pragma once

#include "protocol/bytes.h"
#include "protocol/packetreassembler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarn::sim {

// One request as the module sees it: unlike the tools, the module must act on packets without
// data too (I2CScanRequest, WebLoadStart).
struct Frame {
    std::uint16_t command = 0;
    std::uint16_t packetId = 0;
    protocol::ByteView data; // valid only inside the handler
};

// Cuts the module's requests out of a connection's byte stream with the shared
// PacketReassembler. The reassembler hands on only packets with data; to see the empty ones as
// well, the bytes go in one at a time, so that an empty packet is always the last eight bytes
// fed when the reassembler reports it.
class FrameCutter {
public:
    using Handler = std::function<void(const Frame &)>;

    explicit FrameCutter(Handler handler);

    void feed(protocol::ByteView bytes);

private:
    void deliver(const protocol::ReceivedPacket &packet);

    Handler m_handler;
    protocol::PacketReassembler m_reassembler;
    std::array<std::uint8_t, protocol::FrameOverhead> m_lastBytes{};
    std::size_t m_lastCount = 0;
};

} // namespace tarn::sim
