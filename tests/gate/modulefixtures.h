#pragma once

#include "live/values.h"

// Polled values of one module of each kind (and of a module not known yet), for the tests of
// the gateway's faces over them.
namespace tarn::test::gate {

enum class Fixture { FullBoard, ReducedBoard, Box, Unknown };

inline live::ModuleValues fixture(Fixture which)
{
    using protocol::DeviceKind;
    live::ModuleValues values;
    values.version.raw = 0x00010009; // 1.9
    values.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xEF};
    values.name = "Press 1";
    switch (which) {
    case Fixture::FullBoard:
        values.kind = DeviceKind::FullBoard;
        values.deviceType = 0x00010003;
        values.lineInputs = 0x00010003; // lines 1, 2 and 17
        values.lineStates = 0x00020205; // lines 1, 3, 10 and 18
        values.ad = {{{0}, {65535}, {13107}, {100}, {200}}};
        break;
    case Fixture::ReducedBoard:
        values.kind = DeviceKind::ReducedBoard;
        values.deviceType = 0x00010001;
        values.lineInputs = 0x00000201; // line 1, and line 10 which this board lacks
        values.lineStates = 0x00001002; // lines 2 and 13
        values.ad[0].raw = 0x1234;
        break;
    case Fixture::Box:
        values.kind = DeviceKind::Box;
        values.deviceType = 0x00080000;
        values.inputs = 0x8001;          // inputs 1 and 16
        values.outputs = 0x0003;         // outputs 1 and 2
        values.analog[0].raw = 0x28000;  // 2.5 V
        values.analog[15].raw = 0xC0000; // 12 V
        values.threshold.raw = 0x28000;  // 2.5 V
        values.supply.raw = 0x180000;    // 24 V
        values.warnings = 0x11;          // temperature and low voltage
        break;
    case Fixture::Unknown:
        break;
    }
    return values;
}

} // namespace tarn::test::gate
