#include "discovery/scanreply.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The input is the data part of a reply packet, as the reassembler hands it over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tarn::discovery;
    const tarn::protocol::ByteView input(data, size);
    constexpr std::string_view source = "192.168.16.100";

    const auto controller = DecodeScanReply(input, source, ScanVariant::Controller);
    const auto upgrader = DecodeScanReply(input, source, ScanVariant::Upgrader);
    if (controller.rows.size() != upgrader.rows.size())
        __builtin_trap();
    for (std::size_t i = 1; i < controller.rows.size(); ++i)
        (void)compareCaptions(controller.rows[i - 1].MACAddress, controller.rows[i].MACAddress);

    (void)DecodeDeviceReply(input, source);
    return 0;
}
