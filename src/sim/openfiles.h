#pragma once

#include "simoptions.h"

#include "common/openfiles.h"

#include <cstddef>

namespace tarn::sim {

// Each module holds its four TCP servers, its UDP socket unless the modules share one, and a
// terminal with --uart-pty; every connection takes one more descriptor.
inline constexpr std::size_t ServersPerModule = 4;
// The process's own: standard streams, the signal pipe, the broadcast socket, the event loop's,
// a child `ip`.
inline constexpr std::size_t ProcessDescriptors = 64;
// Room asked for, per module, beyond its sockets: connections at once.
inline constexpr std::size_t ConnectionsPerModule = 4;

using common::OpenFileLimit;
using common::raiseOpenFileLimit;

// What one module holds, what the process holds with its modules, and what is left of `limit`
// for connections (0 when the modules do not fit).
std::size_t descriptorsPerModule(const SimOptions &options);
std::size_t descriptorsFor(const SimOptions &options);
std::size_t connectionRoom(std::size_t limit, const SimOptions &options);

} // namespace tarn::sim
