#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Ports, frame sizes and limits of the module protocol, in one place.
namespace tarn::protocol {

inline constexpr std::uint16_t DiscoveryPort = 7010; // UDP: discovery and IP change by MAC
inline constexpr std::uint16_t UartPort = 8000;      // TCP: transparent UART bridge
inline constexpr std::uint16_t WebLoadPort = 8004;   // TCP: web-file loader, boot image activation
inline constexpr std::uint16_t MainPort = 8010;      // TCP: variables, I2C, version and reset
inline constexpr std::uint16_t HttpPort = 80;        // the module's web server

inline constexpr std::size_t HeaderSize = 6; // Command, PacketId, DataLength
inline constexpr std::size_t ChecksumSize = 2;
inline constexpr std::size_t FrameOverhead = HeaderSize + ChecksumSize;
inline constexpr std::size_t MaxDataLength = 0xFFFF; // what DataLength can announce

// Every receiving endpoint keeps one buffer of this size for the packet under way, so the
// largest packet it accepts carries RxBufferSize - FrameOverhead data bytes.
inline constexpr std::size_t RxBufferSize = 65000;
inline constexpr std::size_t MaxReceivableDataLength = RxBufferSize - FrameOverhead;

inline constexpr std::size_t WebBlockSize = 64; // payload of every WebLoadBlock

// A boot image travels as the one record of a web-file bundle, served afterwards under this
// path; the module takes the record as firmware only when its bytes start with this prefix.
inline constexpr std::string_view BootRecordPath = "/hex.hex";
inline constexpr std::array<std::uint8_t, 2> BootRecordPrefix{0x55, 0xAA};

} // namespace tarn::protocol
