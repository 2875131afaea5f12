// The upload exchange fed replies cut from arbitrary bytes: offsets stay within the buffer,
// every packet is one block packet, progress stays in 0 to 100 and never goes back, and the
// upload is complete exactly when every block has gone out.
#include "protocol/checksum.h"
#include "webload/webupload.h"

#include <algorithm>
#include <cstdlib>

using namespace tarn;
using namespace tarn::webload;

namespace {

constexpr std::size_t BlockPacketSize = 78;

void checkAction(const WebUpload &upload, const WebLoadReplyAction &action, std::size_t &blocksSeen, int &lastProgress)
{
    const std::size_t length = upload.length();
    if (upload.blockIndex() * 64 > length + 63)
        std::abort();
    if (!action.packet.empty()) {
        if (action.packet.size() != BlockPacketSize)
            std::abort();
        const std::uint16_t checksum = protocol::ComputeChecksum(protocol::ByteView(action.packet).first(76));
        if (protocol::readU16(action.packet, 76) != checksum)
            std::abort();
        const std::size_t offset = std::size_t{action.packet[6]} << 16 | std::size_t{action.packet[7]} << 8
            | action.packet[8];
        if (offset != blocksSeen * 64 || offset >= length)
            std::abort();
        ++blocksSeen;
    }
    for (const int progress : action.progress) {
        if (progress < lastProgress || progress > 100)
            std::abort();
        lastProgress = progress;
    }
    const bool allSent = blocksSeen == (length + 63) / 64;
    if (action.complete != upload.complete() || (upload.complete() && !allSent))
        std::abort();
    if (action.close != (action.status.has_value() && upload.complete()))
        std::abort();
}

} // namespace

// Input: a buffer length in the low 12 bits of two bytes, then replies, each a length byte (bits 0-5 the length, bit 7
// forces the reply command 00 33) followed by that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // 12 bits give up to 64 blocks: enough for every path, small enough to run fast.
    const std::size_t length = (std::size_t{data[0]} << 8 | data[1]) & 0x0FFFu;
    protocol::Bytes buffer(length);
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = static_cast<std::uint8_t>(i);

    WebUpload upload(buffer);
    upload.start();
    std::size_t blocksSeen = 0;
    int lastProgress = 0;
    std::size_t at = 2;
    while (at < size) {
        const std::uint8_t control = data[at++];
        const std::size_t count = std::min<std::size_t>(control & 0x3Fu, size - at);
        protocol::Bytes reply(data + at, data + at + count);
        at += count;
        if (control & 0x80u) {
            reply.resize(std::max<std::size_t>(reply.size(), 2));
            reply[0] = 0x00;
            reply[1] = 0x33;
        }
        checkAction(upload, upload.HandleWebLoadReply(reply), blocksSeen, lastProgress);
    }
    return 0;
}
