/*
 * Decides whether a main-port reply settles a request by comparing what both carry.
 * expectationOf() reduces the request's bytes to a kind and, for a read, a list of IDs;
 * matchReply() later holds each reply against that. Transfers and scans are matched by command
 * code alone, variable reads by their IDs. Neither function keeps any state, so the caller has to
 * store the expectation.
 */
#include "replymatch.h"

#include "protocol/commands.h"
#include "protocol/constants.h"

#include <algorithm>

namespace tarn::config {

namespace {

bool holds(protocol::ByteView ids, std::uint8_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

Expectation expectationOf(protocol::ByteView request)
{
    Expectation expectation;
    // A shorter request has no complete frame, and the subtraction below would wrap around to a
    // huge length.
    if (request.size() < protocol::FrameOverhead)
        return expectation;
    const std::uint16_t command = protocol::readU16(request, 0);
    const protocol::ByteView data = request.subspan(protocol::HeaderSize, request.size() - protocol::FrameOverhead);
    switch (command) {
    case protocol::code(protocol::Command::ReadRequest):
        for (const std::uint8_t id : data) {
            // The reset is left out because waiting for it would keep the read open for good, and
            // a repeated ID is kept once. A request listing only resets ends with no IDs and stays
            // at Kind::None.
            if (id != protocol::VarProcessorReset && !holds(expectation.ids, id))
                expectation.ids.push_back(id);
        }
        if (!expectation.ids.empty())
            expectation.kind = Expectation::Kind::Variables;
        break;
    case protocol::code(protocol::Command::I2CTransferRequest):
        expectation.kind = Expectation::Kind::I2CTransfer;
        break;
    case protocol::code(protocol::Command::I2CScanRequest):
        expectation.kind = Expectation::Kind::I2CScan;
        break;
    default:
        break;
    }
    return expectation;
}

ReplyMatch matchReply(const Expectation &expectation, const MainPortReply &reply)
{
    switch (expectation.kind) {
    case Expectation::Kind::None:
        return ReplyMatch::Unrelated;
    case Expectation::Kind::I2CTransfer:
        return protocol::isI2CTransferReply(reply.command) ? ReplyMatch::Completes : ReplyMatch::Unrelated;
    case Expectation::Kind::I2CScan:
        return reply.command == protocol::code(protocol::Command::I2CScanReply) ? ReplyMatch::Completes
                                                                                : ReplyMatch::Unrelated;
    case Expectation::Kind::Variables:
        break;
    }
    // all_of() is true for an empty list, so without this test a reply that stopped at its first
    // item would fail a read it may not belong to.
    if (!protocol::isVariableReply(reply.command) || reply.ids.empty())
        return ReplyMatch::Unrelated;
    const protocol::ByteView asked(expectation.ids);
    if (!std::all_of(reply.ids.begin(), reply.ids.end(), [&](std::uint8_t id) { return holds(asked, id); }))
        return ReplyMatch::Unrelated;
    // Tested only after the IDs, so that a spoiled reply to something else does not fail this
    // request.
    if (reply.stop != protocol::ItemReader::Stop::End)
        return ReplyMatch::Fails;
    const protocol::ByteView got(reply.ids);
    // With IDs 1 and 2 asked, a reply holding 2, 1 completes the read, one holding only 1 does
    // not, and one holding 1, 3 was already turned away above.
    const bool all = std::all_of(asked.begin(), asked.end(), [&](std::uint8_t id) { return holds(got, id); });
    return all ? ReplyMatch::Completes : ReplyMatch::Unrelated;
}

} // namespace tarn::config
