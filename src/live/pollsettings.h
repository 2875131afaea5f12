#pragma once

#include "protocol/constants.h"

#include <QtGlobal>

#include <algorithm>

namespace tarn::live {

// A module answers within milliseconds; a poll more often than this only loads it.
inline constexpr int MinimumPeriodMs = 20;
inline constexpr int DefaultPeriodMs = 200;
// A module counts as stale after this many periods without a good poll, unless told.
inline constexpr int DefaultStalePeriods = 3;

// How one module is polled.
struct PollSettings {
    int periodMs = DefaultPeriodMs;    // >= MinimumPeriodMs (20)
    int staleMs = 0;                   // 0: 3 periods
    double deadbandVolts = 0.0;        // analog values (adc, analog, supply) change only beyond it
    int heartbeatS = 0;                // 0: none; else every value re-emitted after N s without a change
    quint16 port = protocol::MainPort; // tests use other numbers
    int connectTimeoutMs = 2000;
};

// The period actually used: never below MinimumPeriodMs.
constexpr int effectivePeriodMs(const PollSettings &settings)
{
    return std::max(settings.periodMs, MinimumPeriodMs);
}

// The stale time actually used: 3 periods unless told, and never below 2 periods, since a good
// poll's answer may come at any moment up to the next period.
constexpr int effectiveStaleMs(const PollSettings &settings)
{
    const int period = effectivePeriodMs(settings);
    if (settings.staleMs <= 0)
        return DefaultStalePeriods * period;
    return std::max(settings.staleMs, 2 * period);
}

} // namespace tarn::live
