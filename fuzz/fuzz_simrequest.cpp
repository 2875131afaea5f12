// The simulated module's request handling fed arbitrary bytes on each of its ports, in-process:
// every reply is a well-formed packet (or one byte of one, with the byte-by-byte fault), and
// after anything at all the module still answers the discovery request.
//
// Input: one byte choosing the device type and faults, then chunks of [port][length][bytes].
#include "sim/core/module.h"

#include "protocol/checksum.h"
#include "protocol/requests.h"

#include <cstdlib>

using namespace tarn;
using namespace tarn::sim;

namespace {

// 0xFF % 4 is 3, so this value is taken from the UART's share of port bytes and from no other
// port's.
constexpr std::uint8_t EndUpload = 0xFF; // as a port byte: the upload connection ends

void checkReplies(const Output &output, const Faults &faults)
{
    for (const protocol::Bytes &write : output.writes) {
        if (faults.byteByByte && write.size() == 1)
            continue;
        // The size test comes first, so the subtraction cannot wrap below zero on a short write.
        if (write.size() < protocol::FrameOverhead
            || protocol::readU16(write, 4) != write.size() - protocol::FrameOverhead)
            std::abort();
        const bool checksumOk = protocol::ComputeChecksum(protocol::ByteView(write).first(write.size() - 2))
            == protocol::readU16(write, write.size() - 2);
        // With the checksum fault on, a mismatch is tolerated but not demanded.
        if (!checksumOk && !faults.badChecksum)
            std::abort();
    }
}

ModuleConfig configFor(std::uint8_t selector)
{
    static constexpr std::uint32_t types[] = {0x00010003, 0x00010001, 0x00080000, 0x00010000};
    ModuleConfig config = defaultModuleConfig(0);
    config.deviceType = types[selector & 3];
    return config;
}

Faults faultsFor(std::uint8_t selector)
{
    // Bits 0-1 choose the device type, bits 2-6 a fault each. For example 0x45 gives types[1],
    // byte-by-byte replies and closeUploadAfter = 2.
    Faults faults;
    faults.byteByByte = (selector & 0x04) != 0;
    faults.badChecksum = (selector & 0x08) != 0;
    faults.unknownVariable = (selector & 0x10) != 0;
    faults.versionSwapped = (selector & 0x20) != 0;
    if ((selector & 0x40) != 0)
        faults.closeUploadAfter = 2;
    return faults;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Faults faults = faultsFor(data[0]);
    Module module(configFor(data[0]), faults);
    // Both live outside the loop, so a request may be spread over several chunks for the same
    // port.
    RequestStream main;
    auto upload = std::make_unique<WebLoadSession>();

    std::size_t at = 1;
    std::uint64_t uptime = 0;
    while (at + 2 <= size) {
        const std::uint8_t port = data[at];
        // Clamped to what is left: with size 10 and at 1, a length byte of 200 yields 7 bytes. An
        // empty chunk still moves on by 2, so the loop ends.
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const protocol::ByteView bytes(data + at + 2, length);
        at += 2 + length;
        // Time advances by chunk and not by a clock, so an input replays identically.
        uptime += 250;
        module.setUptime(uptime);

        Output output;
        if (port == EndUpload) {
            module.endWebLoad(*upload);
            upload = std::make_unique<WebLoadSession>();
            continue;
        }
        switch (port % 4) {
        case 0:
            for (const OwnedFrame &frame : Module::cutDatagram(bytes)) {
                const Output each = module.handleDiscovery(frame, (port & 0x80) != 0);
                // Checked here because only the reset flag is carried into output; the reboot
                // waits until the whole datagram is handled.
                checkReplies(each, faults);
                output.reset = output.reset || each.reset;
            }
            break;
        case 1:
            output = module.feedMain(main, bytes);
            break;
        case 2:
            output = module.feedWebLoad(*upload, bytes);
            break;
        default:
            output = module.feedUart(bytes);
            // Goes on with the while loop, so UART output skips both the packet check and the
            // reboot.
            continue;
        }
        checkReplies(output, faults);
        if (output.reset)
            module.reboot();
    }
    module.endWebLoad(*upload);
    (void)module.httpGet("/hex.hex");

    const auto frames = Module::cutDatagram(protocol::DiscoveryRequest());
    const Output answer = module.handleDiscovery(frames.at(0), false);
    // Summed over the writes, since the byte-by-byte fault splits the reply.
    std::size_t replyBytes = 0;
    for (const protocol::Bytes &write : answer.writes)
        replyBytes += write.size();
    // 42 bytes without faults, 47 with the unknown variable, 94 with the bad checksum as well,
    // whatever the device type.
    const std::size_t expected = (42 + (faults.unknownVariable ? 5 : 0)) * (faults.badChecksum ? 2 : 1);
    if (replyBytes != expected)
        std::abort();
    return 0;
}
