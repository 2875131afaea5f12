#pragma once

#include "protocol/constants.h"
#include "sim/core/module.h"
#include "sim/simmodule.h"
#include "sim/simulator.h"
#include "support/hex.h"
#include "support/simulatedmodules.h"

#include <QHostAddress>
#include <QStringList>
#include <QTest>

#include <memory>

namespace tarn::test {

// One simulated module named "Loop" with the MAC address 00-0A-1B-00-00-01, on the real discovery
// port of a loopback address (nothing on the host's own network); it records the IP-change
// frames it receives as hex text.
struct LoopbackModule {
    std::unique_ptr<sim::Simulator> simulator;
    QStringList changeFrames;

    explicit LoopbackModule(const QHostAddress &address)
    {
        sim::SimOptions options = inProcessOptions(sim::Ports{protocol::DiscoveryPort, 0, 0, 0, 0});
        sim::ModuleConfig config = moduleAt(address);
        config.name = "Loop";
        options.modules.push_back(config);
        simulator = startSimulator(options);
        [&] { QVERIFY(simulator); }();
        if (!simulator)
            return;
        simulator->modules().front()->core().setTrace([this](std::uint16_t, bool outgoing, protocol::ByteView bytes) {
            if (!outgoing && bytes.size() > 1 && bytes[1] == 0x2A)
                changeFrames << hexText(bytes);
        });
    }
};

} // namespace tarn::test
