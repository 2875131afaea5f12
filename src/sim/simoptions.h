#pragma once

#include "core/module.h"
#include "core/moduleconfig.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::sim {

// Everything one tarnsim process is told: its modules and how they behave.
struct SimOptions {
    std::vector<ModuleConfig> modules;
    Faults faults;
    Ports ports;
    int rebootMs = 5000;            // silence after a reset
    QString labInterface;           // the interface whose addresses the modules own, or empty
    bool uartPty = false;           // port 8000 bridges to a pseudo-terminal instead of echoing
    bool trace = false;             // every packet in and out as hex on standard output
    bool listenForBroadcast = true; // a 0.0.0.0 socket for broadcast discovery
    // The control channel's Unix socket, or empty for none.
    QString controlPath;
    // Input lines and A/D and analog values wander from this seed; without one they hold still.
    std::optional<std::uint64_t> wanderSeed;
    // Every module receives and answers on that one socket instead of one of its own: a
    // descriptor fewer per module, for fleets beyond the open-file limit. Only for a host (or a
    // network namespace) where no other program serves the discovery port on 0.0.0.0.
    bool sharedUdp = false;
    int threads = 1; // event loops the modules are spread over; 1: all in the caller's thread
};

} // namespace tarn::sim
