#pragma once

#include "protocol/bytes.h"

#include <cstdint>
#include <optional>

// ICMP echo messages (RFC 792) as bytes, for the pinger's sockets.
namespace tarn::netclient {

struct EchoIds {
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
};

// An echo request (type 8, code 0) with its checksum.
protocol::Bytes echoRequest(EchoIds ids, protocol::ByteView payload);

// The ids of the echo reply (type 0, code 0) that `message` starts with; nothing for any other
// message or one too short for its header.
std::optional<EchoIds> echoReplyIds(protocol::ByteView message);

// The ICMP message inside an IPv4 packet as a raw socket hands it over (header included);
// empty when the header's length does not fit the packet.
protocol::ByteView icmpOfIpv4Packet(protocol::ByteView packet);

} // namespace tarn::netclient
