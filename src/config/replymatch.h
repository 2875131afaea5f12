#pragma once

#include "protocol/bytes.h"
#include "protocol/variables.h"

#include <QByteArray>

#include <cstdint>

// Which reply answers which main-port request. A module answers in its own way: a write may be
// echoed or not, an action may be answered or not, a reply may come late or twice. A request
// is therefore completed only by the reply that carries what it asked for, never by the next
// packet to arrive.
namespace tarn::config {

// What a request waits for, read from the request's own bytes.
struct Expectation {
    enum class Kind {
        None,        // a write or an action: whatever the module answers is its own; a settings
                     // read confirms it
        Variables,   // a variable reply carrying every ID asked
        I2CTransfer, // a transfer reply (0x0003, 0x0004 or 0x0008)
        I2CScan,     // a scan reply
    };
    Kind kind = Kind::None;
    protocol::Bytes ids; // Variables: the IDs asked, in the order asked
};

// A ReadRequest waits for the readable IDs it lists (the reset action listed there is not
// answered); an I2C transfer or scan for its reply; anything else for nothing.
Expectation expectationOf(protocol::ByteView request);

// One valid main-port packet as the main port read it: its code, its data, and for a variable
// reply the IDs decoded before the walk stopped and why it stopped.
struct MainPortReply {
    std::uint16_t command = 0;
    QByteArray data;
    protocol::Bytes ids;
    protocol::ItemReader::Stop stop = protocol::ItemReader::Stop::End;
    std::uint8_t stopId = 0;
};

enum class ReplyMatch {
    Completes, // the reply answers the request
    Fails,     // the reply answers it but cannot be read to its end (unknown variable, item cut)
    Unrelated, // the reply answers something else: an echo, an action, another request
};

// A variable reply answers a read when every item it holds is one the read asked for and it
// holds them all. Items of the read followed by an unknown variable or an item cut short are
// that read's answer spoiled; a reply that starts with anything not asked is not its answer.
ReplyMatch matchReply(const Expectation &expectation, const MainPortReply &reply);

} // namespace tarn::config
