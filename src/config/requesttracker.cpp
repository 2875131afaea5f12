/*
 * Numbers the requests as they are sent and settles them as replies or connection events come in.
 * Each sent request becomes an entry in a map keyed by its number, and a reply is offered to the
 * waiting entries in that order until one takes it. A lost connection fails all that still wait.
 * Entries stay in the map once settled, so their state, reply and fault can be asked for later.
 * Callers note lastRequest() before sending and pass it as `since` to look at their own requests
 * only.
 */
#include "requesttracker.h"

namespace tarn::config {

RequestTracker::RequestTracker(MainPort &mainPort, QObject *parent)
    : QObject(parent)
{
    connect(&mainPort, &MainPort::requestSent, this, &RequestTracker::onSent);
    connect(&mainPort, &MainPort::replied, this, &RequestTracker::onReply);
    ModuleSession &session = mainPort.session();
    connect(&session, &ModuleSession::packetDropped, this, [this] { ++m_dropped; });
    connect(&session, &ModuleSession::streamCut, this, [this](std::size_t held) {
        failWaiting({Fault::Kind::StreamCut, 0, held});
    });
    connect(&session, &ModuleSession::disconnected, this, [this] { failWaiting({Fault::Kind::ConnectionLost}); });
}

// A number that was never given out reads as NoReply, the same as a request that awaits nothing.
RequestTracker::State RequestTracker::state(int request) const
{
    const auto found = m_requests.find(request);
    return found == m_requests.end() ? State::NoReply : found->second.state;
}

std::optional<MainPortReply> RequestTracker::reply(int request) const
{
    const auto found = m_requests.find(request);
    return found == m_requests.end() ? std::nullopt : found->second.reply;
}

std::optional<RequestTracker::Fault> RequestTracker::fault(int request) const
{
    const auto found = m_requests.find(request);
    return found == m_requests.end() ? std::nullopt : found->second.fault;
}

bool RequestTracker::settledSince(int since, int upTo) const
{
    // upper_bound() leaves `since` itself out: with since 3 and upTo 5, requests 4 and 5 are
    // checked. An empty range counts as settled.
    for (auto it = m_requests.upper_bound(since); it != m_requests.end() && it->first <= upTo; ++it) {
        if (it->second.state == State::Waiting)
            return false;
    }
    return true;
}

std::optional<int> RequestTracker::failedSince(int since, int upTo) const
{
    for (auto it = m_requests.upper_bound(since); it != m_requests.end() && it->first <= upTo; ++it) {
        if (it->second.state == State::Failed)
            return it->first;
    }
    return std::nullopt;
}

void RequestTracker::onSent(const protocol::Bytes &request)
{
    Entry entry;
    entry.expectation = expectationOf(request);
    entry.state = entry.expectation.kind == Expectation::Kind::None ? State::NoReply : State::Waiting;
    // Numbers only grow, so walking the map visits the requests in the order they were sent.
    m_requests.emplace(++m_last, std::move(entry));
}

void RequestTracker::onReply(const MainPortReply &reply)
{
    for (auto &[number, entry] : m_requests) {
        if (entry.state != State::Waiting)
            continue;
        switch (matchReply(entry.expectation, reply)) {
        case ReplyMatch::Completes:
            entry.state = State::Answered;
            entry.reply = reply;
            // One reply settles one request: two identical reads need two replies, and the first
            // goes to the older read.
            return;
        case ReplyMatch::Fails:
            entry.state = State::Failed;
            entry.reply = reply;
            // The reply did not reach its end, so a stop other than Truncated is taken as an
            // unknown variable; stopId names the item concerned.
            entry.fault = Fault{reply.stop == protocol::ItemReader::Stop::Truncated ? Fault::Kind::ItemCut
                                                                                    : Fault::Kind::UnknownVariable,
                                reply.stopId, 0};
            return;
        case ReplyMatch::Unrelated:
            break;
        }
    }
    Q_EMIT unmatchedReply(reply);
}

// Touches waiting entries only, so answers already in are kept, and a second call for the same
// disconnection changes nothing.
void RequestTracker::failWaiting(const Fault &fault)
{
    for (auto &[number, entry] : m_requests) {
        if (entry.state == State::Waiting) {
            entry.state = State::Failed;
            entry.fault = fault;
        }
    }
}

} // namespace tarn::config
