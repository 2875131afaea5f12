/*
 * Turns a module's polled values into MQTT topics and payload text, and text received on a command
 * topic back into a module write. Outgoing, stateMessages walks the values and pairs stateTopic
 * with statePayload for each. Incoming, parseCommand checks the form of path and payload alone;
 * commandWrite then holds the command against the module's last values and passes it to the same
 * answer() that serves Modbus, so both protocols follow one set of write rules. Nothing here keeps
 * state between calls.
 */
#include "gate/core/mqtttopics.h"

#include "gate/core/modbusrequest.h"

#include "protocol/device.h"
#include "protocol/variables.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarn::gate::mqtt {

namespace {

using live::ValueKind;

std::string joined(std::string_view base, std::string_view id, std::string_view rest)
{
    std::string topic;
    topic.reserve(base.size() + id.size() + rest.size() + 2);
    topic.append(base).append("/").append(id);
    // An empty rest leaves out its slash as well, so no topic ends in one.
    if (!rest.empty())
        topic.append("/").append(rest);
    return topic;
}

// A decimal index of 1 to 3 digits, nothing else.
std::optional<int> indexOf(std::string_view text)
{
    int index = 0;
    // Refusing a leading zero leaves one spelling for an index: "4" is taken, "04" and "0" are
    // not.
    if (text.empty() || text.size() > 3 || text.front() == '0')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    // from_chars stops at the first character it cannot use without reporting an error, so only
    // the end check refuses "4x".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return index;
}

// Cuts the first segment off the caller's view and returns it: "line/4" returns "line" and leaves
// "4". A path without a slash is returned whole and leaves an empty view.
std::string_view dirname(std::string_view &path)
{
    const auto slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    // npos needs its own case: npos + 1 wraps to 0 and would leave the whole path in place.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return first;
}

} // namespace

std::string voltsText(double volts)
{
    char text[32];
    // -0.00 reads as a fault to a person; a value that rounds to nothing is 0.00.
    const double shown = std::abs(volts) < 0.005 ? 0.0 : volts;
    const int length = std::snprintf(text, sizeof text, "%.2f", shown);
    return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string bridgeStatusTopic(std::string_view base)
{
    return joined(base, "bridge", "status");
}

std::string availabilityTopic(std::string_view base, std::string_view id)
{
    return joined(base, id, "availability");
}

std::string valuePath(ValueKind kind, int index)
{
    const std::string n = std::to_string(index);
    switch (kind) {
    case ValueKind::Line:
        return "line/" + n;
    case ValueKind::Direction:
        return "line/" + n + "/direction";
    case ValueKind::Adc:
        return "adc/" + n;
    case ValueKind::Input:
        return "input/" + n;
    case ValueKind::Analog:
        return "analog/" + n;
    case ValueKind::Output:
        return "output/" + n;
    case ValueKind::Threshold:
        return "threshold";
    case ValueKind::Supply:
        return "supply";
    case ValueKind::Warning:
        // The index picks a key from SupplyWarnings, so one outside the table gives an empty path
        // instead of a read past its end.
        if (index >= 0 && static_cast<std::size_t>(index) < protocol::SupplyWarnings.size())
            return "warning/" + std::string(protocol::SupplyWarnings[static_cast<std::size_t>(index)].key);
        return {};
    case ValueKind::Availability:
        break;
    }
    return {};
}

std::string stateTopic(std::string_view base, std::string_view id, ValueKind kind, int index)
{
    // Availability has to branch off first: valuePath is empty for it, and joined would then give
    // the bare base/id.
    if (kind == ValueKind::Availability)
        return availabilityTopic(base, id);
    return joined(base, id, valuePath(kind, index));
}

std::string statePayload(ValueKind kind, const live::Value &value)
{
    // A double prints as volts whatever its kind. Otherwise the value must hold a bool, or
    // std::get throws.
    if (const double *volts = std::get_if<double>(&value))
        return voltsText(*volts);
    const bool on = std::get<bool>(value);
    if (kind == ValueKind::Direction)
        return on ? "input" : "output";
    if (kind == ValueKind::Availability)
        return std::string(on ? Online : Offline);
    return std::string(on ? On : Off);
}

std::vector<Message> stateMessages(std::string_view base, std::string_view id, const live::ModuleValues &values)
{
    std::vector<Message> messages;
    messages.reserve(live::MaxValueCount);
    live::forEachValue(values, [&](ValueKind kind, int index, const live::Value &value) {
        messages.push_back({stateTopic(base, id, kind, index), statePayload(kind, value)});
    });
    return messages;
}

bool takesCommands(ValueKind kind)
{
    // This goes by kind alone. Whether a given line is an output at the moment depends on the
    // module's values, and commandWrite settles that.
    return kind == ValueKind::Line || kind == ValueKind::Output || kind == ValueKind::Threshold;
}

std::variant<Command, std::string> parseCommand(std::string_view path, std::string_view payload)
{
    // The path must be longer than the suffix, so "/set" alone names nothing. "line/4/set" becomes
    // "line/4", which splits into "line" and "4".
    if (path.size() <= SetSuffix.size() || path.substr(path.size() - SetSuffix.size()) != SetSuffix)
        return std::string("is not a command topic");
    std::string_view rest = path.substr(0, path.size() - SetSuffix.size());
    const std::string_view what = dirname(rest);
    Command command;
    if (what == "threshold" && rest.empty()) {
        command.kind = ValueKind::Threshold;
        double volts = 0;
        const auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), volts);
        // from_chars accepts "inf" and "nan", hence the finite check; the end check refuses
        // trailing text such as "2.5V".
        if (payload.empty() || error != std::errc() || end != payload.data() + payload.size() || !std::isfinite(volts))
            return std::string("a threshold is volts as a decimal number, such as 2.5");
        command.value = volts;
        return command;
    }
    if (what == "line")
        command.kind = ValueKind::Line;
    else if (what == "output")
        command.kind = ValueKind::Output;
    else
        return std::string("is not a command topic");
    const auto index = indexOf(rest);
    if (!index)
        return std::string("is not a command topic");
    command.index = *index;
    // The match is exact, so "on" or "1" is refused. The value is set to a bool here, which
    // commandWrite later takes out with std::get<bool>.
    if (payload == On)
        command.value = true;
    else if (payload == Off)
        command.value = false;
    else
        return std::string("takes ON or OFF");
    return command;
}

std::variant<ModuleWrite, std::string> commandWrite(const Command &command, const live::ModuleValues &values)
{
    using protocol::DeviceKind;
    const bool box = values.kind == DeviceKind::Box;
    const bool board = values.kind == DeviceKind::FullBoard || values.kind == DeviceKind::ReducedBoard;
    const std::string path = valuePath(command.kind, command.index);
    modbus::WriteRequest write;
    // The address stays at its default 0, so the two words fill holding registers 0 and 1, the
    // pair writeBoxThreshold insists on.
    if (command.kind == ValueKind::Threshold && box) {
        const auto volts = static_cast<float>(std::get<double>(command.value));
        write.table = modbus::Table::HoldingRegisters;
        write.values = {modbus::floatHighWord(volts), modbus::floatLowWord(volts)};
    } else if ((command.kind == ValueKind::Line && board) || (command.kind == ValueKind::Output && box)) {
        // The bounds keep the bit within 0 to 31 for the shift below; an index such as 33 gets
        // past parseCommand and stops here.
        if (command.index < 1 || command.index > 32)
            return "the module has no " + path;
        const auto bit = static_cast<unsigned>(command.index - 1);
        // Checked ahead of answer(), which could only give an exception code, so that the reason
        // can name the line. A line the board lacks skips this and ends in the text for a missing
        // one.
        if (board && ((values.lineInputs >> bit) & 1U) != 0 && protocol::boardHasLine(values.kind, bit))
            return "line " + std::to_string(command.index) + " is an input: its state is the module's to report";
        write.address = static_cast<std::uint16_t>(bit);
        write.values = {std::get<bool>(command.value) ? std::uint16_t{1} : std::uint16_t{0}};
        write.single = true;
    } else {
        return "the module has no " + path;
    }
    Answer answered = answer(modbus::Request(write), values);
    if (auto *made = std::get_if<ModuleWrite>(&answered))
        return std::move(*made);
    // An exception PDU is the function byte followed by the exception code, so byte 1 tells why
    // the write was refused.
    const protocol::Bytes &refusal = std::get<protocol::Bytes>(answered);
    if (refusal.size() > 1 && refusal[1] == static_cast<std::uint8_t>(modbus::Exception::IllegalDataValue)
        && command.kind == ValueKind::Threshold)
        return std::string("a threshold is one of the window's tenths of a volt, 0.0 to 12.0");
    return "the module has no " + path;
}

bool beyondDeadband(double published, double now, double deadbandVolts)
{
    // Without a deadband any change counts. With one, the move must exceed it: from 12.0 with 0.5,
    // 12.5 is held back and 12.6 passes.
    if (deadbandVolts <= 0)
        return now != published;
    return std::abs(now - published) > deadbandVolts;
}

} // namespace tarn::gate::mqtt
