#pragma once

#include "protocol/constants.h"
#include "sim/core/module.h"
#include "sim/simmodule.h"
#include "sim/simulator.h"
#include "support/hex.h"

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
        sim::SimOptions options;
        options.listenForBroadcast = false;
        options.ports = sim::Ports{protocol::DiscoveryPort, 0, 0, 0, 0};
        sim::ModuleConfig config = sim::defaultModuleConfig(0);
        const quint32 value = address.toIPv4Address();
        config.address = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        config.name = "Loop";
        options.modules.push_back(config);
        simulator = std::make_unique<sim::Simulator>(options);
        QString error;
        [&] { QVERIFY2(simulator->start(&error), qPrintable(error)); }();
        simulator->modules().front()->core().setTrace([this](std::uint16_t, bool outgoing, protocol::ByteView bytes) {
            if (!outgoing && bytes.size() > 1 && bytes[1] == 0x2A)
                changeFrames << hexText(bytes);
        });
    }
};

} // namespace tarn::test
