#pragma once

#include "bootfile.h"

#include "protocol/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What the upgrader decides about a boot file before it holds it. The rules decide; the
// downgrade question and a refusal reach the operator through an UpgradePolicy
// (acceptBootFileFor in upgradepolicy.h), which the window answers with boxes and tarnctl with
// its flags.
namespace tarn::flasher {

// The checks made before the file is read: it must exist, and the extension of its name
// (from the last dot, dot included) must be exactly ".bin".
protocol::Result<void, BootFileRejection> checkBootFileName(std::string_view path, bool exists);

// The message for a file that exists but cannot be read.
BootFileRejection unreadableBootFile(std::string_view path);

struct AcceptBootFile { };

// A downgrade within the same major number: the operator decides (UpgradePolicy::acceptDowngrade).
struct AskDowngrade {
    static constexpr std::string_view question = "You are downgrading ! Continue?";
    static constexpr std::string_view caption = "Warning";
    static constexpr MessageIcon icon = MessageIcon::Warning;
};

using DeviceCheck = std::variant<AcceptBootFile, BootFileRejection, AskDowngrade>;

// The boot file against a module's device type and firmware version; the first rule that
// matches decides. Types and versions compare as whole signed 32-bit values.
DeviceCheck CheckFileForDevice(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion,
                               bool autoMode);

} // namespace tarn::flasher
