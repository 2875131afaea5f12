// Arbitrary bytes, cut into reads at points the input chooses, through the reassembler; every
// packet it hands on goes through the item reader in both device views and every catalogue,
// as the windows' decoders would.
#include "protocol/packetreassembler.h"
#include "protocol/variables.h"

#include <cstdlib>

using namespace tarn::protocol;

namespace {

void walk(ByteView data, Catalogue catalogue, DeviceView view)
{
    ItemReader reader(data, catalogue);
    std::size_t used = 0;
    while (const auto item = reader.next(view)) {
        // Every value lies inside the data it came from.
        if (item->raw.data() < data.data() || item->raw.data() + item->raw.size() > data.data() + data.size())
            std::abort();
        used += 1 + item->raw.size();
        if (item->id == VarDeviceType && deviceKind(std::get<std::uint32_t>(item->value)) == DeviceKind::Box)
            view = DeviceView::Box;
    }
    if (used > data.size() || (reader.stop() == ItemReader::Stop::End && used != data.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    PacketReassembler *self = nullptr;
    bool nestedOnce = false;
    PacketReassembler reassembler([&](const ReceivedPacket &packet) {
        if (packet.data.empty())
            std::abort();
        for (auto catalogue :
             {Catalogue::MainPortReply, Catalogue::Discovery, Catalogue::VersionReply, Catalogue::Module}) {
            walk(packet.data, catalogue, DeviceView::Board);
            walk(packet.data, catalogue, DeviceView::Box);
        }
        // A window's modal box lets another read in: feed the packet's own data back once.
        if (!nestedOnce && (packet.command & 1)) {
            nestedOnce = true;
            self->feed(packet.data);
        }
    });
    self = &reassembler;

    // The first byte chooses the read size, so the same stream is also cut in other places.
    const std::size_t chunk = 1 + data[0] % 64;
    ByteView rest(data + 1, size - 1);
    while (!rest.empty()) {
        const std::size_t take = std::min(chunk, rest.size());
        reassembler.feed(rest.first(take));
        if (reassembler.fillIndex() > RxBufferSize)
            std::abort();
        rest = rest.subspan(take);
    }
    return 0;
}
