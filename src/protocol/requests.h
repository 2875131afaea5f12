#pragma once

#include "bytes.h"
#include "texts.h"

#include <cstdint>
#include <optional>
#include <string_view>

// Every request the tools send, as complete packets (header, data, checksum).
namespace tarn::protocol {

// Main port, reads.
Bytes SettingsReadRequest(); // 01 11 12 13 14 15 16 00: the device type last
Bytes SupplyReadRequest();   // 08 07
Bytes BoardReadRequest();    // A/D, then each direction before its state
Bytes BoxReadRequest();      // threshold, outputs, states, 16 voltages, supply, warnings
Bytes BoxRefreshRequest();   // as BoxReadRequest without supply and warnings
Bytes AdReadRequest();
Bytes IoReadRequest();

// Main port, writes of one variable each.
Bytes UartSettingsWrite(std::uint8_t settings);
Bytes TcpTimeoutWrite(std::uint8_t seconds);
Bytes IpAddressWrite(const Ipv4Bytes &address);
Bytes SubnetMaskWrite(const Ipv4Bytes &mask);
Bytes DeviceNameWrite(std::string_view name); // first 16 bytes, padded with spaces
Bytes SaveUserSettingsRequest();
Bytes RestoreUserSettingsRequest();
Bytes RestoreFactorySettingsRequest();

struct IoLines {
    std::uint8_t direction1to8 = 0;
    std::uint8_t state1to8 = 0;
    std::uint8_t direction9to16 = 0;
    std::uint8_t state9to16 = 0;
    std::uint8_t direction17to19 = 0; // bits 0 to 2
    std::uint8_t state17to19 = 0;
};
Bytes IoWriteRequest(const IoLines &lines);

// threshold: volts x 65 536 (16.16); outputs: bit k = output k + 1.
Bytes BoxWriteRequest(std::uint32_t threshold, std::uint16_t outputs);

// Main port, I2C.
Bytes I2CScanRequest();
// transferCount is this window's count of transfer requests, this one included. The count of
// bytes to write travels in one byte: more than 255 bytes cannot be described, and gives none.
std::optional<Bytes> I2CTransferRequest(std::uint16_t transferCount, std::uint8_t address, ByteView toWrite,
                                        std::uint8_t readCount);
inline constexpr std::size_t MaxI2CWriteCount = 255;

// Main port, the upgrader.
Bytes VersionReadRequest(); // 00 01
Bytes ResetRequest();       // 02: the module resets its processor

// UDP 7010.
Bytes DiscoveryRequest();  // scan dialogs: 00 01 15 11
Bytes DeviceScanRequest(); // easy-config dialog: 00 11 01 15
Bytes ChangeIpRequest(const MacBytes &mac, const Ipv4Bytes &address, const Ipv4Bytes &mask);

// Port 8004.
Bytes WebLoadStart();
// Block `blockIndex` of `buffer`: 64 bytes from blockIndex x 64, zero-filled past the end.
Bytes WebLoadBlock(std::size_t blockIndex, ByteView buffer);
// The boot file's size in 24 bits, least significant byte first.
Bytes ActivateRequest(std::uint32_t bootFileSize);

} // namespace tarn::protocol
