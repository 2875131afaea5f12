#pragma once

#include "gate/core/mqtttopics.h"

#include "live/values.h"

#include <string>
#include <string_view>
#include <vector>

// Home Assistant's MQTT discovery for the gateway's modules: one device per module, reached
// through the gateway's own device, and one entity per value under
// <prefix>/<component>/tarn_<mac>/<object>/config, retained. An output line or a box output is
// a switch; an input line, a box input or a warning a binary_sensor; every voltage a sensor.
// Each entity is available while both the bridge and its module are.
namespace tarn::gate::mqtt {

// Where the configs go and what the gateway calls itself.
struct Discovery {
    std::string prefix = "homeassistant";
    std::string base = "tarn"; // the state topics' base
    std::string gatewayId;     // one topic level: the gateway's device and node id
    std::string gatewayVersion;
};

// The 12 lower-case hex digits of a MAC.
std::string macText(const protocol::MacBytes &mac);

// The text as a JSON string, quotes included; bytes from 0x80 up are Latin-1 characters.
std::string jsonString(std::string_view latin1);

// The topic <prefix>/status Home Assistant announces itself on.
std::string assistantStatusTopic(const Discovery &discovery);

// The gateway's own device: an entity for the bridge's connection, the device every module's
// device names as its way in.
Message gatewayConfig(const Discovery &discovery);

// A config for every value of the module that is an entity (not the directions), in the order
// forEachValue names them. `id` is the module's topic level below the base.
std::vector<Message> moduleConfigs(const Discovery &discovery, std::string_view id, const live::ModuleValues &values);

// The config topic of line `line` (1-based) as an input (binary_sensor) or an output (switch).
std::string lineConfigTopic(const Discovery &discovery, const protocol::MacBytes &mac, int line, bool input);

// When line directions change from `before` to the module's now (values.lineInputs): for each
// line that turned, its old config removed (an empty payload) and its new one.
std::vector<Message> directionChangeConfigs(const Discovery &discovery, std::string_view id,
                                            const live::ModuleValues &values, std::uint32_t before);

} // namespace tarn::gate::mqtt
