#pragma once

#include "protocol/bytes.h"
#include "protocol/replyerror.h"
#include "protocol/texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decoding of the modules' answers to the discovery read on UDP 7010, and the order of the
// lists that show them. The dialogs add the rows and show the error; nothing more.
namespace tarn::discovery {

// The controller's scan keeps the texts only; the upgrader's also keeps the raw values.
enum class ScanVariant { Controller, Upgrader };

// A module found by the scan dialog.
struct TModule {
    std::string IPAddress;
    std::string MACAddress;
    std::string DeviceType;
    std::string Name; // the field's bytes up to the first NUL, Latin-1: nameText() reads it
    std::string Version;
    // Present in the upgrader's records only, 0 until the reply carries the variable.
    std::optional<std::int32_t> VersionValue;
    std::optional<std::int32_t> DeviceTypeValue;
};

// A module found by the easy-config dialog.
struct TKorvanDevice {
    std::string IPAddress;
    std::optional<protocol::Ipv4Bytes> IPBytes; // none when the source is not dotted IPv4
    std::string MACAddress;
    protocol::MacBytes MACBytes{};
    std::string DeviceType;
    std::string Name; // up to the first zero byte
    std::string Version;
};

// A reply the decoder stopped in keeps the rows decoded before its error.
struct ScanReply {
    std::vector<TModule> rows; // in the order they are added; each row owns its record
    std::optional<protocol::ReplyError> error;
};

struct DeviceReply {
    std::vector<TKorvanDevice> rows;
    std::optional<protocol::ReplyError> error;
};

// One reply packet's data to the scan dialog: a new record per packet, one row each time the
// MAC address is decoded, holding the record as it is at that moment.
ScanReply DecodeScanReply(protocol::ByteView data, std::string_view sourceAddress, ScanVariant variant);

// A found module's name as every list shows it: Latin-1 up to the first NUL, without the spaces
// a name write pads it with (UTF-8).
std::string nameText(const TModule &module);

// One reply packet's data to the easy-config dialog: each device type starts a new record, and
// one row is added each time the name is decoded.
DeviceReply DecodeDeviceReply(protocol::ByteView data, std::string_view sourceAddress);

// The lists' sort order on the row captions: 1, -1 or 0 by a byte-wise comparison.
int compareCaptions(std::string_view first, std::string_view second);

// The device type texts the controller can work with.
bool isSupportedDeviceType(std::string_view deviceTypeText);
inline constexpr std::string_view UnsupportedDeviceTypeMessage = "This application does not support this device type !";

} // namespace tarn::discovery
