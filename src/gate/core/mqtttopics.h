#pragma once

#include "gate/core/registermap.h"

#include "live/values.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The gateway's MQTT topics and payloads over a module's polled values, and the commands it
// takes back. Under <base>: bridge/status, and for each module <id>/availability and one topic
// per value: a board's line/<n>, line/<n>/direction and adc/<k>; a box's input/<n>, analog/<n>,
// output/<n>, threshold, supply and warning/<flag>. Output lines, box outputs and the threshold
// take commands on <state topic>/set. Bits are ON / OFF, directions input / output, volts
// decimal text with two decimals.
namespace tarn::gate::mqtt {

struct Message {
    std::string topic;
    std::string payload;
    friend bool operator==(const Message &, const Message &) = default;
};

inline constexpr std::string_view On = "ON";
inline constexpr std::string_view Off = "OFF";
inline constexpr std::string_view Online = "online";
inline constexpr std::string_view Offline = "offline";
inline constexpr std::string_view SetSuffix = "/set";

// "12.00", "0.05": always two decimals.
std::string voltsText(double volts);

std::string bridgeStatusTopic(std::string_view base);
std::string availabilityTopic(std::string_view base, std::string_view id);

// A value's place below <base>/<id>/: "line/3", "line/3/direction", "adc/0", "warning/low_voltage",
// "threshold". Empty for availability, which has its own topic.
std::string valuePath(live::ValueKind kind, int index);
std::string stateTopic(std::string_view base, std::string_view id, live::ValueKind kind, int index);
std::string statePayload(live::ValueKind kind, const live::Value &value);

// Every state of a module as its values stand, in the order forEachValue names them.
std::vector<Message> stateMessages(std::string_view base, std::string_view id, const live::ModuleValues &values);

// Whether the value takes commands on <state topic>/set: output lines (not input lines, which
// the module reports), box outputs and the threshold.
bool takesCommands(live::ValueKind kind);

// A command as its topic below <base>/<id>/ and its payload name it.
struct Command {
    live::ValueKind kind = live::ValueKind::Line;
    int index = -1;
    live::Value value; // bool for a line or an output, volts for the threshold
};

// The command of `path` ("line/4/set") with `payload`, or why it is none, in words.
std::variant<Command, std::string> parseCommand(std::string_view path, std::string_view payload);

// The write that carries a command out on a module as it last reported, with every other bit as
// it was: the same request a Modbus client's write of that coil or register makes. Why it
// cannot be carried out, in words, otherwise (a set on an input line, a threshold off the
// window's tenths, a value the module's kind does not have).
std::variant<ModuleWrite, std::string> commandWrite(const Command &command, const live::ModuleValues &values);

// Whether an analog value moved far enough from the one last published to be published again.
bool beyondDeadband(double published, double now, double deadbandVolts);

} // namespace tarn::gate::mqtt
