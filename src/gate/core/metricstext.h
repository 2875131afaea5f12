#pragma once

#include "live/values.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The gateway's metrics in the Prometheus text exposition format (version 0.0.4): every module's
// values while it is up, its poll counters and durations always.
namespace tarn::gate {

// Poll durations as a histogram; bounds in seconds, from a poll on loopback to a module at the
// end of a slow link.
class PollDurations {
public:
    static constexpr std::array<double, 10> Bounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0};

    void observe(double seconds);
    // Polls at or below each bound, then all of them (the +Inf bucket).
    std::array<std::uint64_t, Bounds.size() + 1> cumulative() const;
    double sum() const { return m_sum; }
    std::uint64_t count() const { return m_count; }

private:
    std::array<std::uint64_t, Bounds.size()> m_buckets{};
    double m_sum = 0;
    std::uint64_t m_count = 0;
};

struct ModuleMetrics {
    std::string id; // the `module` label
    bool up = false;
    std::optional<live::ModuleValues> values; // as of the last good poll, if there was one
    std::uint64_t polls = 0;
    std::uint64_t errors = 0;
    PollDurations durations;
    std::optional<double> lastSuccessSeconds; // Unix time
};

// Requests answered, by unit, function and exception (none: 0).
using ModbusRequestKey = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;

struct GateMetrics {
    std::vector<ModuleMetrics> modules;
    std::optional<bool> mqttConnected;                               // none: no MQTT configured
    std::optional<std::map<ModbusRequestKey, std::uint64_t>> modbus; // none: no Modbus server
};

std::string renderMetrics(const GateMetrics &metrics);

// A label value as the format writes it between its quotes: backslash, quote and newline
// escaped; the module's Latin-1 text turned into UTF-8.
std::string labelValue(std::string_view latin1);

} // namespace tarn::gate
