#pragma once

#include "protocol/texts.h"
#include "sim/simoptions.h"
#include "sim/simulator.h"

#include <QHostAddress>
#include <QStringList>

#include <cstddef>
#include <memory>

// tarnsim in the test's own process, the way every test that talks to a simulated module
// starts one.
namespace tarn::test {

// The four bytes of an IPv4 address, as a module's configuration holds them.
protocol::Ipv4Bytes ipv4Bytes(const QHostAddress &address);

// Options without the 0.0.0.0 socket for broadcasts, so that nothing of the test reaches the
// host's own network; the services on `ports`.
sim::SimOptions inProcessOptions(const sim::Ports &ports = sim::Ports{});

// tarnsim's defaults for its index-th module (what a bare --module gives), at `address`.
sim::ModuleConfig moduleAt(const QHostAddress &address, std::size_t index = 0);

// Each of `names` ("silent=8010", "close-upload=3", ...) added as tarnsim's --fault takes it;
// false, with tarnsim's words as a warning, at the first one it refuses.
bool addFaults(sim::Faults &faults, const QStringList &names);

// The simulator started; nullptr, with tarnsim's reason as a warning, when it could not start.
std::unique_ptr<sim::Simulator> startSimulator(const sim::SimOptions &options);

} // namespace tarn::test
