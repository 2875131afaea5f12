#pragma once

#include "protocol/bytes.h"

#include <cstddef>
#include <cstdint>

namespace tarn::test {

// A boot file as the upgrader takes it: 16 bytes of image, the header (the signature, then the
// device type, the firmware version and the least module version it needs, each 32 bits), then
// `imageBytes` more bytes of image.
protocol::Bytes bootFileBytes(std::uint32_t type, std::uint32_t version, std::uint32_t minimum, std::size_t imageBytes);

} // namespace tarn::test
