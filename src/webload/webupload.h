#pragma once

#include "protocol/bytes.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The upload exchange of port 8004, driven by the module: one start packet, then one 64-byte
// block in answer to each reply of the module, then the program closes the connection.
namespace tarn::webload {

// The block packet's offset field has 24 bits: beyond this length the module would place the
// blocks at the wrong offsets.
inline constexpr std::size_t MaxUploadLength = std::size_t{1} << 24;

// What the driver of the exchange (WebUploadSession) does for one received block, in this order:
// report the status, send the packet, report each progress value, close the connection.
struct WebLoadReplyAction {
    std::optional<std::string> status; // one char per byte (Latin-1); absent when the block is ignored
    protocol::Bytes packet;            // empty when nothing is to be sent
    std::vector<int> progress;         // percent, 0 to 100
    bool close = false;
    bool complete = false; // every block of the buffer has been sent
};

class WebUpload {
public:
    explicit WebUpload(protocol::Bytes buffer);
    // A buffer that other uploads may be sending at the same time: it is only read.
    explicit WebUpload(std::shared_ptr<const protocol::Bytes> buffer);

    // The start packet; sets BlockIndex to 0. Replies before it are ignored.
    protocol::Bytes start();

    WebLoadReplyAction HandleWebLoadReply(protocol::ByteView block);

    // True once the last block has been sent (for an empty buffer: once the module has replied).
    // An upload whose connection ends before is a failure.
    bool complete() const { return m_state == State::Complete; }

    // Blocks sent so far, the last one included.
    std::size_t blockIndex() const { return m_blockIndex; }
    std::size_t length() const { return m_length; }

private:
    enum class State { NotStarted, Uploading, Complete };

    WebLoadReplyAction sendBlock(std::string status);
    WebLoadReplyAction sendLastBlock(std::string status);
    WebLoadReplyAction closeAfterEnd(std::string status);
    int progress() const;

    std::shared_ptr<const protocol::Bytes> m_buffer; // UploadBuffer; released once the last block is sent
    std::size_t m_length;                            // L, fixed for the whole upload
    std::size_t m_blockIndex = 0;
    State m_state = State::NotStarted;
};

} // namespace tarn::webload
