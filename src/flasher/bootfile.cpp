#include "bootfile.h"

#include "protocol/constants.h"
#include "webload/webbundle.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace tarn::flasher {

namespace {

constexpr std::array<std::uint8_t, 6> Signature{'K', 'o', 'r', 'v', 'a', 'n'};
constexpr std::size_t DeviceTypeOffset = 22;
constexpr std::size_t FirmwareVersionOffset = 26;
constexpr std::size_t MinDeviceVersionOffset = 30;

// A bundle names its records without the "/" the module serves them under.
constexpr std::string_view RecordName = protocol::BootRecordPath.substr(1);

std::int32_t readI32(protocol::ByteView bytes, std::size_t at)
{
    return static_cast<std::int32_t>(protocol::readU32(bytes, at));
}

} // namespace

protocol::Result<BootFile, BootFileRejection> ParseBootFile(protocol::Bytes content)
{
    if (content.size() > MaxBootFileSize)
        return BootFileRejection{"This file is too long: a boot file can hold at most "
                                     + std::to_string(MaxBootFileSize) + " bytes !",
                                 "Error", MessageIcon::Warning};
    // The length test must come first: it keeps the signature comparison and the field reads
    // inside the buffer. The last field starts at offset 30 and takes 4 bytes, which ends exactly
    // at BootHeaderEnd, 34.
    if (content.size() < BootHeaderEnd
        || !std::equal(Signature.begin(), Signature.end(), content.begin() + BootHeaderOffset))
        return BootFileRejection{"This file is not valid !", "Error", MessageIcon::Warning};

    BootFile file;
    file.FileDeviceType = readI32(content, DeviceTypeOffset);
    file.FileFirmwareVersion = readI32(content, FirmwareVersionOffset);
    file.FileMinDeviceVersion = readI32(content, MinDeviceVersionOffset);
    // Moved only after the three fields have been read from it.
    file.content = std::move(content);
    return file;
}

protocol::Bytes BootRecord(const BootFile &file)
{
    if (file.content.size() > MaxBootFileSize)
        throw std::length_error("a boot file of more than 65533 bytes does not fit one bundle record");

    protocol::Bytes record(protocol::BootRecordPrefix.begin(), protocol::BootRecordPrefix.end());
    record.insert(record.end(), file.content.begin(), file.content.end());
    auto bundle = webload::BuildWebBundle({webload::WebFileRef{RecordName, record}});
    if (!bundle)
        throw std::length_error(bundle.error().message);
    return *std::move(bundle);
}

} // namespace tarn::flasher
