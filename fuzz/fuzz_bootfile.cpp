#include "flasher/bootfilecheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The input is a boot file. Its first nine bytes, which the header does not cover, also give
// the module's device type, its version and the automatic-mode flag; the whole input is tried
// as a file name too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tarn::flasher;
    const tarn::protocol::ByteView input(data, size);

    const std::string_view path(reinterpret_cast<const char *>(data), size);
    (void)checkBootFileName(path, true);

    const auto parsed = ParseBootFile(tarn::protocol::Bytes(input.begin(), input.end()));
    if (!parsed)
        return 0;
    const BootFile &file = *parsed;

    const auto deviceType = static_cast<std::int32_t>(tarn::protocol::readU32(input, 0));
    const auto deviceVersion = static_cast<std::int32_t>(tarn::protocol::readU32(input, 4));
    const bool autoMode = (input[8] & 1) != 0;
    (void)CheckFileForDevice(file, deviceType, deviceVersion, autoMode);

    const auto record = BootRecord(file);
    if (record.size() != file.content.size() + 17)
        __builtin_trap();
    return 0;
}
