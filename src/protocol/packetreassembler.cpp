#include "packetreassembler.h"

#include "checksum.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarn::protocol {

void FeedSummary::count(FrameOutcome outcome)
{
    switch (outcome) {
    case FrameOutcome::Delivered:
        ++delivered;
        break;
    case FrameOutcome::Empty:
        ++empty;
        break;
    case FrameOutcome::BadChecksum:
        ++badChecksum;
        break;
    case FrameOutcome::TooLong:
        ++tooLong;
        break;
    }
}

PacketReassembler::PacketReassembler(Handler handler, EmptyPackets empty)
    : m_handler(std::move(handler))
    , m_emptyPackets(empty)
{
}

PacketReassembler::~PacketReassembler() = default;

FeedSummary PacketReassembler::feed(ByteView bytes)
{
    FeedSummary summary;
    if (m_feeding) {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        return summary;
    }

    // Cleared however this call ends: a handler that throws leaves the reassembler waiting
    // for a header, with the rest of this call's bytes and anything queued dropped.
    struct FeedingGuard {
        PacketReassembler &self;
        bool finished = false;
        ~FeedingGuard()
        {
            self.m_feeding = false;
            if (!finished) {
                self.m_pending.clear();
                self.reset();
            }
        }
    } guard{*this};
    m_feeding = true;

    consume(bytes, summary);
    while (!m_pending.empty()) {
        const Bytes queued = std::exchange(m_pending, {});
        consume(queued, summary);
    }
    guard.finished = true;
    return summary;
}

void PacketReassembler::consume(ByteView bytes, FeedSummary &summary)
{
    while (!bytes.empty()) {
        if (m_fillIndex == 0)
            bytes = consumeWholePackets(bytes, summary);
        if (bytes.empty())
            break;
        // The buffer is made for the first packet split across reads: a connection whose
        // packets each come whole in one read (nearly all) never needs its 65 000 bytes. Only
        // the bytes stored are ever read, so it is left unfilled.
        if (!m_rxBuffer)
            m_rxBuffer = std::make_unique_for_overwrite<std::array<std::uint8_t, RxBufferSize>>();
        // Store as much of the current phase as is here, rather than byte by byte.
        const std::size_t take = std::min(bytes.size(), m_bytesExpected);
        std::memcpy(m_rxBuffer->data() + m_fillIndex, bytes.data(), take);
        m_fillIndex += take;
        m_bytesExpected -= take;
        bytes = bytes.subspan(take);
        if (m_bytesExpected > 0)
            break;

        if (!m_inData) {
            if (!acceptHeader())
                summary.count(FrameOutcome::TooLong);
        } else {
            const ByteView packet(m_rxBuffer->data(), m_fillIndex);
            // Back to the header phase before the handler runs, so that anything it feeds
            // starts a new packet. The buffer is not written again until the handler returns.
            reset();
            summary.count(checkAndDeliver(packet));
        }
    }
}

ByteView PacketReassembler::consumeWholePackets(ByteView bytes, FeedSummary &summary)
{
    // Packets that lie whole in this read are checked where they are, without a copy; only a
    // packet split across reads goes through the buffer. The outcome is the same either way.
    while (bytes.size() >= FrameOverhead) {
        const std::size_t dataLength = readU16(bytes, 4);
        if (dataLength > MaxReceivableDataLength) {
            summary.count(FrameOutcome::TooLong);
            bytes = bytes.subspan(HeaderSize);
            continue;
        }
        const std::size_t length = FrameOverhead + dataLength;
        if (bytes.size() < length)
            break;
        summary.count(checkAndDeliver(bytes.first(length)));
        bytes = bytes.subspan(length);
    }
    return bytes;
}

bool PacketReassembler::acceptHeader()
{
    const std::size_t dataLength = readU16(*m_rxBuffer, 4);
    if (dataLength > MaxReceivableDataLength) {
        reset();
        return false;
    }
    // A zero DataLength still waits for the two checksum bytes.
    m_bytesExpected = dataLength + ChecksumSize;
    m_inData = true;
    return true;
}

FrameOutcome PacketReassembler::checkAndDeliver(ByteView packet)
{
    const std::size_t dataLength = packet.size() - FrameOverhead;
    const std::uint16_t received = readU16(packet, HeaderSize + dataLength);
    if (ComputeChecksum(packet.first(HeaderSize + dataLength)) != received)
        return FrameOutcome::BadChecksum;
    if (dataLength == 0 && m_emptyPackets == EmptyPackets::Drop)
        return FrameOutcome::Empty;
    m_handler(ReceivedPacket{readU16(packet, 0), readU16(packet, 2), packet.subspan(HeaderSize, dataLength)});
    return dataLength == 0 ? FrameOutcome::Empty : FrameOutcome::Delivered;
}

void PacketReassembler::discardPartialPacket()
{
    m_pending.clear();
    reset();
}

void PacketReassembler::reset()
{
    m_fillIndex = 0;
    m_bytesExpected = HeaderSize;
    m_inData = false;
}

} // namespace tarn::protocol
