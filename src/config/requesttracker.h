#pragma once

#include "mainport.h"
#include "replymatch.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

namespace tarn::config {

// Follows the requests of one main port and the replies that answer them: each request that
// waits for a reply (expectationOf) is completed only by a reply that matches it (matchReply),
// the oldest such request first; a reply that answers none is reported, never counted. What
// can go wrong on the way is kept as values for the waiting side to word.
class RequestTracker : public QObject {
    Q_OBJECT

public:
    explicit RequestTracker(MainPort &mainPort, QObject *parent = nullptr);

    enum class State {
        NoReply,  // a write or an action: nothing is awaited
        Waiting,  // sent, not yet answered
        Answered, // the matching reply came: reply()
        Failed,   // the matching reply could not be read, or the stream ended: fault()
    };

    struct Fault {
        enum class Kind {
            UnknownVariable, // the reply held a variable the tools do not know (id)
            ItemCut,         // an item of the reply ran past its data (id)
            StreamCut,       // the connection ended in the middle of a packet (bytes of it held)
            ConnectionLost,  // the connection ended before the reply came
        };
        Kind kind = Kind::ConnectionLost;
        std::uint8_t id = 0;
        std::size_t bytes = 0;
    };

    // Every request sent on the main port gets the next number; 0 before the first.
    int lastRequest() const { return m_last; }
    State state(int request) const;
    // The answering reply of an Answered request.
    std::optional<MainPortReply> reply(int request) const;
    std::optional<Fault> fault(int request) const;
    // True when every request after `since` (up to `upTo`) that waits for a reply has an answer
    // or a fault.
    bool settledSince(int since, int upTo = std::numeric_limits<int>::max()) const;
    // The first request after `since` (up to `upTo`) that failed, if any.
    std::optional<int> failedSince(int since, int upTo = std::numeric_limits<int>::max()) const;

    // Packets dropped for a wrong checksum (or a length that does not fit) since the start.
    std::size_t droppedPackets() const { return m_dropped; }

Q_SIGNALS:
    // A reply that answers no request waiting for one; `reply` says what it held.
    void unmatchedReply(const tarn::config::MainPortReply &reply);

private:
    struct Entry {
        Expectation expectation;
        State state = State::NoReply;
        std::optional<MainPortReply> reply;
        std::optional<Fault> fault;
    };

    void onSent(const protocol::Bytes &request);
    void onReply(const MainPortReply &reply);
    void failWaiting(const Fault &fault);

    std::map<int, Entry> m_requests;
    int m_last = 0;
    std::size_t m_dropped = 0;
};

} // namespace tarn::config
