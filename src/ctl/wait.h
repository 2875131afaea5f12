#pragma once

#include <functional>

namespace tarn::ctl {

// Runs the event loop until `done` holds or `timeoutMs` milliseconds have passed; true when it
// holds. A subcommand reads as the steps it takes, while sockets and timers keep running.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

} // namespace tarn::ctl
