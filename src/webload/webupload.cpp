#include "webupload.h"

#include "protocol/commands.h"
#include "protocol/constants.h"
#include "protocol/requests.h"

#include <utility>

namespace tarn::webload {

namespace {

// The reply's status text lies between its 6-byte header and its last six bytes, which the
// tools do not use.
constexpr std::size_t StatusStart = 6;
constexpr std::size_t StatusTrailer = 6;

bool isWebLoadReply(protocol::ByteView block)
{
    return block.size() >= 2 && protocol::readU16(block, 0) == protocol::code(protocol::Command::WebLoadReply);
}

std::string statusText(protocol::ByteView block)
{
    if (block.size() <= StatusStart + StatusTrailer)
        return {};
    return std::string(block.begin() + static_cast<std::ptrdiff_t>(StatusStart),
                       block.end() - static_cast<std::ptrdiff_t>(StatusTrailer));
}

} // namespace

WebUpload::WebUpload(protocol::Bytes buffer)
    : WebUpload(std::make_shared<const protocol::Bytes>(std::move(buffer)))
{
}

WebUpload::WebUpload(std::shared_ptr<const protocol::Bytes> buffer)
    : m_buffer(buffer ? std::move(buffer) : std::make_shared<const protocol::Bytes>())
    , m_length(m_buffer->size())
{
}

protocol::Bytes WebUpload::start()
{
    m_blockIndex = 0;
    m_state = State::Uploading;
    return protocol::WebLoadStart();
}

WebLoadReplyAction WebUpload::HandleWebLoadReply(protocol::ByteView block)
{
    if (m_state == State::NotStarted || !isWebLoadReply(block)) {
        WebLoadReplyAction ignored;
        ignored.complete = complete();
        return ignored;
    }
    std::string status = statusText(block);
    if (m_state == State::Complete || m_length <= m_blockIndex * protocol::WebBlockSize)
        return closeAfterEnd(std::move(status));
    if (m_length - m_blockIndex * protocol::WebBlockSize > protocol::WebBlockSize)
        return sendBlock(std::move(status));
    return sendLastBlock(std::move(status));
}

WebLoadReplyAction WebUpload::sendBlock(std::string status)
{
    WebLoadReplyAction action{std::move(status), protocol::WebLoadBlock(m_blockIndex, *m_buffer), {}};
    ++m_blockIndex;
    action.progress.push_back(progress());
    return action;
}

WebLoadReplyAction WebUpload::sendLastBlock(std::string status)
{
    WebLoadReplyAction action{std::move(status), protocol::WebLoadBlock(m_blockIndex, *m_buffer), {}};
    // The share of the blocks sent before this one, then 100 once this one is on its way.
    action.progress = {progress(), 100};
    ++m_blockIndex;
    m_buffer.reset();
    m_state = State::Complete;
    action.close = true;
    action.complete = true;
    return action;
}

WebLoadReplyAction WebUpload::closeAfterEnd(std::string status)
{
    // Only an empty buffer reaches this state while uploading: it had nothing to send.
    m_buffer.reset();
    m_state = State::Complete;
    WebLoadReplyAction action{std::move(status), {}, {}};
    action.close = true;
    action.complete = true;
    return action;
}

int WebUpload::progress() const
{
    return static_cast<int>(m_blockIndex * protocol::WebBlockSize * 100 / m_length);
}

} // namespace tarn::webload
