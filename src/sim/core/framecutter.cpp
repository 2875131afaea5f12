/*
 * Turns a byte stream into Frames for one handler, whether or not a packet has data. Packets with
 * data arrive through the reassembler's callback and deliver; an empty packet is rebuilt in feed
 * from a sliding window of the latest bytes.
 */
#include "framecutter.h"

#include <algorithm>
#include <utility>

namespace tarn::sim {

using protocol::FrameOverhead;

FrameCutter::FrameCutter(Handler handler)
    : m_handler(std::move(handler))
    , m_reassembler([this](const protocol::ReceivedPacket &packet) { deliver(packet); })
{
}

void FrameCutter::deliver(const protocol::ReceivedPacket &packet)
{
    m_handler(Frame{packet.command, packet.packetId, packet.data});
}

void FrameCutter::feed(protocol::ByteView bytes)
{
    for (const std::uint8_t byte : bytes) {
        // The last eight bytes, oldest first.
        if (m_lastCount == FrameOverhead)
            std::shift_left(m_lastBytes.begin(), m_lastBytes.end(), 1);
        else
            ++m_lastCount;
        m_lastBytes[m_lastCount - 1] = byte;

        const protocol::FeedSummary summary = m_reassembler.feed(protocol::ByteView(&byte, 1));
        // The window now holds exactly the empty packet, so its command is at bytes 0 and 1 and
        // its ID at 2 and 3.
        if (summary.empty != 0 && m_lastCount == FrameOverhead)
            m_handler(Frame{protocol::readU16(m_lastBytes, 0), protocol::readU16(m_lastBytes, 2), {}});
    }
}

} // namespace tarn::sim
