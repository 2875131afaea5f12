/*
 * Feeds arbitrary bytes through the Modbus frame reader, routes each frame it yields and encodes
 * the answer, trapping when an answer breaks its size rules. The frame's unit byte alone picks
 * both the module's kind and the unit's state, so the input steers the routing; the module's other
 * values are fixed.
 */
#include "gate/core/modbusframe.h"
#include "gate/core/registermap.h"

#include <cstddef>
#include <cstdint>

namespace {

tarn::live::ModuleValues moduleOf(std::uint8_t selector)
{
    using tarn::protocol::DeviceKind;
    tarn::live::ModuleValues values;
    constexpr DeviceKind kinds[] = {DeviceKind::FullBoard, DeviceKind::ReducedBoard, DeviceKind::Box,
                                    DeviceKind::Unknown};
    // Taken modulo 4 here and modulo 3 for the state, the unit byte reaches all twelve pairs
    // within 0 to 11: 7 gives kinds[3], Unknown, with state 1.
    values.kind = kinds[selector % 4];
    values.lineInputs = 0x00050003;
    values.lineStates = 0x0002A5A5;
    values.outputs = 0x00F0;
    values.threshold.raw = 0x28000;
    values.warnings = 0x55;
    values.name = "Fuzz";
    return values;
}

} // namespace

// The input is what a client sends on a connection: frames cut out as the server does, each
// answered by a unit whose module the frame's unit byte picks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tarn::gate;
    modbus::AduReader reader;
    reader.append(tarn::protocol::ByteView(data, size));
    modbus::Adu adu;
    while (reader.next(adu) == modbus::AduReader::Outcome::Frame) {
        const tarn::live::ModuleValues values = moduleOf(adu.unit);
        const auto state = static_cast<UnitState>(adu.unit % 3);
        // Only an available unit comes with values; for the other states the routing gets null.
        const Answer answer = route(adu.pdu, state, state == UnitState::Available ? &values : nullptr);
        const auto *pdu = std::get_if<tarn::protocol::Bytes>(&answer);
        const auto *write = std::get_if<ModuleWrite>(&answer);
        if (pdu != nullptr && (pdu->empty() || pdu->size() > modbus::MaxPduSize))
            __builtin_trap();
        if (write != nullptr) {
            if (write->response.empty() || write->request.empty())
                __builtin_trap();
            (void)write->shown(values);
        }
        (void)modbus::encodeAdu(adu.transaction, adu.unit, pdu != nullptr ? *pdu : write->response);
    }
    return 0;
}
