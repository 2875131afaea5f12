/*
 * Decides whether a boot file may be used, first by its name, then by its header against a
 * module's type and version. The functions only return a decision; showing it or asking about a
 * downgrade is left to the caller.
 */
#include "bootfilecheck.h"

#include "protocol/texts.h"

namespace tarn::flasher {

namespace {

constexpr std::string_view BootFileExtension = ".bin";

BootFileRejection rejection(std::string message, MessageIcon icon = MessageIcon::Warning)
{
    return BootFileRejection{std::move(message), "Error", icon};
}

// Searches only what follows the last slash, so "/a.bin/boot" has an empty extension while
// "/a/boot.bin" has ".bin".
std::string_view extensionOf(std::string_view path)
{
    const auto nameStart = path.find_last_of('/');
    const std::string_view name = nameStart == std::string_view::npos ? path : path.substr(nameStart + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// The upper 16 bits, taken as signed: 0x00020005 gives 2 and 0xFFFF0000 gives -1.
std::int32_t majorOf(std::int32_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(value) >> 16);
}

} // namespace

protocol::Result<void, BootFileRejection> checkBootFileName(std::string_view path, bool exists)
{
    if (!exists)
        return rejection("The *.bin file does not exist.", MessageIcon::Error);
    if (extensionOf(path) != BootFileExtension)
        return rejection("Wrong extension file: *.bin", MessageIcon::Error);
    return {};
}

BootFileRejection unreadableBootFile(std::string_view path)
{
    return rejection("The file " + std::string(path) + " cannot be read !", MessageIcon::Error);
}

DeviceCheck CheckFileForDevice(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion, bool autoMode)
{
    if (deviceType != file.FileDeviceType)
        return rejection("This file is not for this device !");
    if (file.FileMinDeviceVersion > deviceVersion)
        return rejection("This file need at least a device with version "
                         + protocol::VersionText(file.FileMinDeviceVersion) + " !");
    // An equal version is no downgrade, so flashing the same one again needs no question.
    if (deviceVersion <= file.FileFirmwareVersion)
        return AcceptBootFile{};
    // Only downgrades get here. From 0x00020005, a file with 0x00010009 is refused even in
    // automatic mode, while 0x00020003 goes on to the next rule.
    if (majorOf(deviceVersion) != majorOf(file.FileFirmwareVersion))
        return rejection("You can not downgrade to this version !");
    if (autoMode)
        return AcceptBootFile{};
    return AskDowngrade{};
}

} // namespace tarn::flasher
