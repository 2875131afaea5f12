/*
 * Turns a snapshot of the gateway's state into one text of metric families. renderMetrics() passes
 * a single Exposition through the render functions, each of which announces a family and then
 * writes its samples, one line per sample. The loops run over families first and modules second,
 * because the format wants the lines of a family together. PollDurations gathers the histogram
 * that renderPolls() writes out, and labelValue() makes module texts fit between a label's quotes.
 */
#include "gate/core/metricstext.h"

#include "protocol/texts.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace tarn::gate {

namespace {

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// to_chars gives the shortest digits that read back as the same double, whatever the locale:
// 0.0025 becomes "0.0025". 32 characters hold any double in this form.
std::string number(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

// Builds up the text. It does not check the order of calls: family() has to come before the
// samples of that name, and another family may start only when they are all written.
class Exposition {
public:
    void family(std::string_view name, std::string_view type, std::string_view help)
    {
        m_text.append("# HELP ").append(name).append(" ").append(help).append("\n");
        m_text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }

    // Without labels the braces are left out, as in "tarn_mqtt_connected 1". Values are escaped
    // here, so callers pass them raw; label names are written as they are.
    void sample(std::string_view name, const Labels &labels, double value)
    {
        m_text.append(name);
        if (!labels.empty()) {
            m_text.push_back('{');
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i != 0)
                    m_text.push_back(',');
                m_text.append(labels[i].first).append("=\"").append(labelValue(labels[i].second)).append("\"");
            }
            m_text.push_back('}');
        }
        m_text.append(" ").append(number(value)).append("\n");
    }

    // Moves the text out, so it is the last call on the object.
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

// The families of a module's values, each from one kind of value.
struct ValueFamily {
    live::ValueKind kind;
    std::string_view name;
    std::string_view label; // the index's label; empty for a value of its own
    std::string_view help;
};
// The rows' order is the order of the output. A kind without a row is not written, since
// renderValues() looks only for the kinds named here.
inline constexpr std::array<ValueFamily, 9> ValueFamilies{{
    {live::ValueKind::Line, "tarn_line_state", "line", "State of a board's I/O line as read (1 on)."},
    {live::ValueKind::Direction, "tarn_line_is_input", "line",
     "Whether a board's I/O line is an input (1) or an output (0)."},
    {live::ValueKind::Adc, "tarn_adc_volts", "converter", "A board's A/D converter reading in volts."},
    {live::ValueKind::Analog, "tarn_analog_input_volts", "input", "A box's analog input in volts."},
    {live::ValueKind::Input, "tarn_analog_input_above_threshold", "input",
     "Whether a box's analog input is above the threshold (1) or not (0)."},
    {live::ValueKind::Output, "tarn_output_state", "output", "State of a box's output (1 on)."},
    {live::ValueKind::Threshold, "tarn_analog_threshold_volts", "", "A box's analog input threshold in volts."},
    {live::ValueKind::Supply, "tarn_supply_volts", "", "A box's supply voltage in volts."},
    {live::ValueKind::Warning, "tarn_warning", "flag", "Whether a box reports this supply warning (1) or not (0)."},
}};

// A flag becomes 1 or 0. Anything else has to be a double, or std::get throws.
double sampleOf(const live::Value &value)
{
    if (const bool *flag = std::get_if<bool>(&value))
        return *flag ? 1.0 : 0.0;
    return std::get<double>(value);
}

// A warning is labelled with its key from the protocol's table, other kinds with the index as
// forEachValue gives it. at() throws on an index outside the table.
std::string indexLabel(live::ValueKind kind, int index)
{
    if (kind == live::ValueKind::Warning)
        return std::string(protocol::SupplyWarnings.at(static_cast<std::size_t>(index)).key);
    return std::to_string(index);
}

// Walks each module's values once per family and keeps those of the family's kind; a single walk
// would mix the families' lines. The header lines are written even when no module has a value for
// them.
void renderValues(Exposition &out, const GateMetrics &metrics)
{
    for (const ValueFamily &family : ValueFamilies) {
        out.family(family.name, "gauge", family.help);
        for (const ModuleMetrics &module : metrics.modules) {
            // A module that is down has no values: the last ones read may no longer hold.
            if (!module.up || !module.values)
                continue;
            live::forEachValue(*module.values, [&](live::ValueKind kind, int index, const live::Value &value) {
                if (kind != family.kind)
                    return;
                Labels labels{{"module", module.id}};
                // The index label tells apart the samples of one module in one family; a kind with
                // an empty label is told apart by the module alone.
                if (!family.label.empty())
                    labels.emplace_back(family.label, indexLabel(kind, index));
                out.sample(family.name, labels, sampleOf(value));
            });
        }
    }
}

// Writes the poll counters and durations for modules that are down as well, since failed polls are
// what these families show.
void renderPolls(Exposition &out, const GateMetrics &metrics)
{
    out.family("tarn_polls_total", "counter", "Polls of the module that ended, well or not.");
    for (const ModuleMetrics &module : metrics.modules)
        out.sample("tarn_polls_total", {{"module", module.id}}, static_cast<double>(module.polls));
    out.family("tarn_poll_errors_total", "counter",
               "Polls that failed and connections that could not be made or broke.");
    for (const ModuleMetrics &module : metrics.modules)
        out.sample("tarn_poll_errors_total", {{"module", module.id}}, static_cast<double>(module.errors));

    out.family("tarn_poll_duration_seconds", "histogram", "Time from a poll's request to its reply.");
    for (const ModuleMetrics &module : metrics.modules) {
        // One count more than there are bounds: the index past the last bound is the "+Inf"
        // bucket.
        const auto counts = module.durations.cumulative();
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const std::string bound = i < PollDurations::Bounds.size() ? number(PollDurations::Bounds[i]) : "+Inf";
            out.sample("tarn_poll_duration_seconds_bucket", {{"module", module.id}, {"le", bound}},
                       static_cast<double>(counts[i]));
        }
        out.sample("tarn_poll_duration_seconds_sum", {{"module", module.id}}, module.durations.sum());
        // The same number as the "+Inf" bucket, as the format asks; both come from m_count.
        out.sample("tarn_poll_duration_seconds_count", {{"module", module.id}},
                   static_cast<double>(module.durations.count()));
    }

    out.family("tarn_last_poll_success_timestamp_seconds", "gauge", "Unix time of the module's last good poll.");
    for (const ModuleMetrics &module : metrics.modules) {
        // A module without a good poll so far gets no sample, as a 0 would read as a success in
        // 1970.
        if (module.lastSuccessSeconds)
            out.sample("tarn_last_poll_success_timestamp_seconds", {{"module", module.id}}, *module.lastSuccessSeconds);
    }
}

// The descriptive texts travel as labels on a constant 1. They stay while a module is down, unlike
// its values, because they depend on the last good poll and not on `up`.
void renderModules(Exposition &out, const GateMetrics &metrics)
{
    out.family("tarn_up", "gauge", "Whether the module answers its polls (1) or is unavailable (0).");
    for (const ModuleMetrics &module : metrics.modules)
        out.sample("tarn_up", {{"module", module.id}}, module.up ? 1 : 0);
    out.family("tarn_module_info", "gauge", "The module as its last good poll described it; always 1.");
    for (const ModuleMetrics &module : metrics.modules) {
        if (!module.values)
            continue;
        const live::ModuleValues &v = *module.values;
        out.sample("tarn_module_info",
                   {{"module", module.id},
                    {"mac", protocol::MacText(v.mac)},
                    {"type", protocol::VersionText(v.deviceType)},
                    {"version", v.version.text()},
                    {"name", v.name}},
                   1);
    }
}

void renderServers(Exposition &out, const GateMetrics &metrics)
{
    // An absent optional leaves out the whole family, so "not configured" differs from a 0 for
    // "not connected".
    if (metrics.mqttConnected) {
        out.family("tarn_mqtt_connected", "gauge", "Whether the gateway is connected to its MQTT broker.");
        out.sample("tarn_mqtt_connected", {}, *metrics.mqttConnected ? 1 : 0);
    }
    if (metrics.modbus) {
        out.family("tarn_modbus_requests_total", "counter",
                   "Modbus requests answered, by unit, function code and exception code (none: answered); unit 0 "
                   "counts units without a module, function 0 the function codes not served.");
        // The map is ordered by its key, so the samples come out sorted by unit, function and
        // exception.
        for (const auto &[key, count] : *metrics.modbus) {
            const auto [unit, function, exception] = key;
            out.sample("tarn_modbus_requests_total",
                       {{"unit", std::to_string(unit)},
                        {"function", std::to_string(function)},
                        {"exception", exception == 0 ? std::string("none") : std::to_string(exception)}},
                       static_cast<double>(count));
        }
    }
}

} // namespace

// Counts a duration in the first bucket whose bound it does not exceed: 0.03 goes to the one for
// 0.05. One above 1.0 lands in no bucket and shows only in the sum and the count.
void PollDurations::observe(double seconds)
{
    for (std::size_t i = 0; i < Bounds.size(); ++i) {
        if (seconds <= Bounds[i]) {
            ++m_buckets[i];
            break;
        }
    }
    m_sum += seconds;
    ++m_count;
}

// Adds up the separate buckets. After polls of 0.002, 0.03 and 2.0 seconds the count at 0.0025 is
// 1, at 0.05 and at 1.0 it is 2, and the last is 3. The last comes from m_count because durations
// beyond the top bound are in no bucket.
std::array<std::uint64_t, PollDurations::Bounds.size() + 1> PollDurations::cumulative() const
{
    std::array<std::uint64_t, Bounds.size() + 1> counts{};
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < Bounds.size(); ++i) {
        running += m_buckets[i];
        counts[i] = running;
    }
    counts.back() = m_count;
    return counts;
}

// A Latin-1 byte is its own code point, so from 0x80 up it always takes two UTF-8 bytes: 0xE9
// becomes 0xC3 0xA9.
std::string labelValue(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        // Taken as unsigned, since a plain char may be negative and would then fail the test
        // against 0x80.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (byte >= 0x80) {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string renderMetrics(const GateMetrics &metrics)
{
    Exposition out;
    renderModules(out, metrics);
    renderValues(out, metrics);
    renderPolls(out, metrics);
    renderServers(out, metrics);
    return out.take();
}

} // namespace tarn::gate
