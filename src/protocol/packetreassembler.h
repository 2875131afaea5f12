#pragma once

#include "bytes.h"
#include "constants.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarn::protocol {

// One packet cut out of the stream, as handed to the owner. `data` points into the bytes being
// fed (or the reassembler's buffer) and stays valid until the handler returns: copy what you keep.
struct ReceivedPacket {
    std::uint16_t command = 0;
    std::uint16_t packetId = 0;
    ByteView data;
};

// What became of each frame that completed (or was abandoned) in a feed.
enum class FrameOutcome {
    Delivered,   // checksum right and data present: handed to the handler
    Empty,       // checksum right, no data: handed on only when asked for
    BadChecksum, // dropped silently
    TooLong,     // the header announced more than the buffer holds: dropped at the header
};

struct FeedSummary {
    std::size_t delivered = 0;
    std::size_t empty = 0;
    std::size_t badChecksum = 0;
    std::size_t tooLong = 0;

    void count(FrameOutcome outcome);
};

// Cuts packets out of a byte stream (TCP reads or a series of datagrams) that may split or
// merge them in any way. There is no resynchronisation but the checksum: after a lost byte the
// misplaced header's DataLength decides how many bytes are swallowed before the next check.
//
// The buffer, made when a packet first spans reads, is fixed at RxBufferSize bytes; a header announcing more data than
// that holds is dropped as soon as it is complete, and the next byte starts a new header.
//
// The handler may call feed() again, as a window does when a modal box lets further read
// events in while it handles a packet: those bytes are queued and consumed, in stream order,
// after the handler returns.
class PacketReassembler {
public:
    using Handler = std::function<void(const ReceivedPacket &)>;

    // The tools have no use for a packet without data and drop it; the module's side must act
    // on some (the I2C scan and the upload start carry none).
    enum class EmptyPackets { Drop, Deliver };

    explicit PacketReassembler(Handler handler, EmptyPackets empty = EmptyPackets::Drop);
    ~PacketReassembler();
    PacketReassembler(const PacketReassembler &) = delete;
    PacketReassembler &operator=(const PacketReassembler &) = delete;

    FeedSummary feed(ByteView bytes);
    FeedSummary feed(const std::uint8_t *bytes, std::size_t count) { return feed(ByteView(bytes, count)); }

    // Forgets a packet under way, and bytes queued by a handler: the stream it belonged to has
    // ended (a new connection starts a stream of its own).
    void discardPartialPacket();

    // For tests and diagnostics.
    bool inData() const { return m_inData; }
    std::size_t fillIndex() const { return m_fillIndex; }

private:
    void consume(ByteView bytes, FeedSummary &summary);
    ByteView consumeWholePackets(ByteView bytes, FeedSummary &summary);
    bool acceptHeader(); // false: the announced length does not fit
    FrameOutcome checkAndDeliver(ByteView packet);
    void reset();

    Handler m_handler;
    EmptyPackets m_emptyPackets;
    std::unique_ptr<std::array<std::uint8_t, RxBufferSize>> m_rxBuffer;
    std::size_t m_fillIndex = 0;
    std::size_t m_bytesExpected = HeaderSize;
    bool m_inData = false;

    bool m_feeding = false;
    Bytes m_pending; // bytes fed from inside the handler
};

} // namespace tarn::protocol
