#pragma once

#include "protocol/bytes.h"
#include "protocol/messageicon.h"
#include "protocol/result.h"

#include <cstdint>
#include <string>

// The boot file: an opaque firmware image with an 18-byte header at offset 16.
namespace tarn::flasher {

inline constexpr std::size_t BootHeaderOffset = 16;
inline constexpr std::size_t BootHeaderEnd = 34;      // shortest valid file
inline constexpr std::size_t MaxBootFileSize = 65533; // + 2 prefix bytes must fit 16 bits

struct BootFile {
    protocol::Bytes content; // the whole file, header included: what gets uploaded
    std::int32_t FileDeviceType = 0;
    std::int32_t FileFirmwareVersion = 0;
    std::int32_t FileMinDeviceVersion = 0;
};

using protocol::MessageIcon;

struct BootFileRejection {
    std::string message; // "This file is not valid !" or the too-long message
    std::string caption; // "Error"
    MessageIcon icon = MessageIcon::Warning;
};

protocol::Result<BootFile, BootFileRejection> ParseBootFile(protocol::Bytes content);

// The one-record bundle that carries the boot file to the module: protocol::BootRecordPath
// holding protocol::BootRecordPrefix followed by the whole file. The file must be one that ParseBootFile accepted:
// a longer one cannot be described and throws std::length_error.
protocol::Bytes BootRecord(const BootFile &file);

} // namespace tarn::flasher
