#include "icmpecho.h"

#include "protocol/checksum.h"

namespace tarn::netclient {

namespace {

constexpr std::uint8_t EchoReplyType = 0;
constexpr std::uint8_t EchoRequestType = 8;
constexpr std::size_t EchoHeaderSize = 8; // type, code, checksum, id, sequence
constexpr std::size_t ChecksumOffset = 2;
constexpr std::size_t MinIpv4HeaderSize = 20;

} // namespace

protocol::Bytes echoRequest(EchoIds ids, protocol::ByteView payload)
{
    protocol::Bytes message{EchoRequestType, 0, 0, 0};
    protocol::appendU16(message, ids.id);
    protocol::appendU16(message, ids.sequence);
    message.insert(message.end(), payload.begin(), payload.end());
    // The module's packet checksum is the Internet checksum, in a form that differs from the
    // usual one only in which of the two ones'-complement zeros it gives: ICMP takes either.
    const std::uint16_t checksum = protocol::ComputeChecksum(message);
    message[ChecksumOffset] = static_cast<std::uint8_t>(checksum >> 8);
    message[ChecksumOffset + 1] = static_cast<std::uint8_t>(checksum);
    return message;
}

std::optional<EchoIds> echoReplyIds(protocol::ByteView message)
{
    if (message.size() < EchoHeaderSize || message[0] != EchoReplyType || message[1] != 0)
        return std::nullopt;
    return EchoIds{protocol::readU16(message, 4), protocol::readU16(message, 6)};
}

protocol::ByteView icmpOfIpv4Packet(protocol::ByteView packet)
{
    if (packet.empty())
        return {};
    const std::size_t headerSize = std::size_t{packet[0] & 0x0Fu} * 4; // IHL counts 32-bit words
    if (headerSize < MinIpv4HeaderSize || headerSize > packet.size())
        return {};
    return packet.subspan(headerSize);
}

} // namespace tarn::netclient
