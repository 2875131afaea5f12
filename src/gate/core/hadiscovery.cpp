/*
 * Builds the MQTT discovery messages that tell Home Assistant which entities the gateway and its
 * modules offer. Nothing is published here: each function returns topics with JSON payloads for
 * the caller to send. Discovery topics and unique ids are formed from the module's MAC, while
 * state topics are formed from its id. gatewayConfig describes the bridge, moduleConfigs a whole
 * module, and directionChangeConfigs only those lines that have turned from input to output or
 * back.
 */
#include "gate/core/hadiscovery.h"

#include "protocol/device.h"
#include "protocol/texts.h"
#include "protocol/variables.h"

#include <algorithm>
#include <cstdio>

namespace tarn::gate::mqtt {

namespace {

using live::ValueKind;

inline constexpr std::string_view Manufacturer = "Tarn";

// The entity types of Home Assistant used here; the type is a level of the discovery topic, so
// changing it moves the entity to another topic.
enum class Component { Switch, BinarySensor, Sensor };

std::string_view componentName(Component component)
{
    switch (component) {
    case Component::Switch:
        return "switch";
    case Component::BinarySensor:
        return "binary_sensor";
    case Component::Sensor:
        break;
    }
    return "sensor";
}

// `input` matters for a Line only: an input can just be read, an output can be switched. Kinds not
// named here become sensors, which entityConfig describes as voltages.
Component componentOf(ValueKind kind, bool input)
{
    switch (kind) {
    case ValueKind::Line:
        return input ? Component::BinarySensor : Component::Switch;
    case ValueKind::Output:
        return Component::Switch;
    case ValueKind::Input:
    case ValueKind::Warning:
        return Component::BinarySensor;
    default:
        break;
    }
    return Component::Sensor;
}

// "line/3" as one topic level and the tail of a unique id: "line_3".
std::string objectOf(ValueKind kind, int index)
{
    // A discovery topic has a fixed number of levels, so a slash inside the object part would
    // break it.
    std::string object = valuePath(kind, index);
    std::replace(object.begin(), object.end(), '/', '_');
    return object;
}

// Threshold and Supply ignore the index, as their names carry no number.
std::string entityName(ValueKind kind, int index)
{
    const std::string n = std::to_string(index);
    switch (kind) {
    case ValueKind::Line:
        return "Line " + n;
    case ValueKind::Adc:
        return "A/D " + n;
    case ValueKind::Input:
        return "Input " + n;
    case ValueKind::Analog:
        return "Analog " + n;
    case ValueKind::Output:
        return "Output " + n;
    case ValueKind::Threshold:
        return "Threshold";
    case ValueKind::Supply:
        return "Supply";
    case ValueKind::Warning:
        // Here the index is a position in the warning table, counted from 0, and must lie within
        // it.
        return std::string(protocol::SupplyWarnings[static_cast<std::size_t>(index)].text);
    default:
        break;
    }
    return {};
}

// A JSON object written field by field, compact.
class Json {
public:
    Json &text(std::string_view key, std::string_view value) { return raw(key, jsonString(value)); }
    // The value goes in as it is, so it must already be valid JSON: a number, a list or a finished
    // object. Keys are not checked for repeats.
    Json &raw(std::string_view key, std::string_view json)
    {
        // An empty text means that no field has been written, so the opening brace comes with the
        // first field and a comma with each later one.
        m_text += m_text.empty() ? "{" : ",";
        m_text += jsonString(key);
        m_text += ':';
        m_text += json;
        return *this;
    }
    // The closing brace goes into the returned copy, not into the object.
    std::string done() const { return m_text.empty() ? "{}" : m_text + "}"; }

private:
    std::string m_text;
};

// Gives for example "homeassistant/switch/tarn_0a1b2c3d4e5f/line_3/config".
std::string configTopic(const Discovery &discovery, Component component, std::string_view node, std::string_view object)
{
    std::string topic = discovery.prefix;
    topic.append("/").append(componentName(component)).append("/").append(node).append("/").append(object);
    return topic + "/config";
}

// Built on the MAC, so a module given another id in the configuration keeps its identity in Home
// Assistant.
std::string moduleNode(const protocol::MacBytes &mac)
{
    return "tarn_" + macText(mac);
}

// The device block repeated in every entity of a module; the shared identifier is what groups them
// into one device. A module without a name appears under its id. via_device must equal the
// identifier used in gatewayConfig for the link to the gateway to hold.
std::string moduleDevice(const Discovery &discovery, std::string_view id, const live::ModuleValues &values)
{
    return Json()
        .raw("identifiers", "[" + jsonString(moduleNode(values.mac)) + "]")
        .text("name", values.name.empty() ? id : std::string_view(values.name))
        .text("manufacturer", Manufacturer)
        .text("model", protocol::VersionText(values.deviceType))
        .text("sw_version", values.version.text())
        .text("via_device", discovery.gatewayId)
        .done();
}

// `device` is the finished JSON from moduleDevice, built once by the caller and shared by all
// entities of the module.
Message entityConfig(const Discovery &discovery, std::string_view id, const live::ModuleValues &values,
                     std::string_view device, ValueKind kind, int index, bool input)
{
    const Component component = componentOf(kind, input);
    const std::string object = objectOf(kind, index);
    const std::string node = moduleNode(values.mac);
    const std::string state = stateTopic(discovery.base, id, kind, index);
    Json json;
    json.text("name", entityName(kind, index))
        .text("unique_id", node + "_" + object)
        .text("state_topic", state)
        .raw("qos", "1");
    switch (component) {
    case Component::Switch:
        // Commands go to the state topic with SetSuffix appended, so the two cannot drift apart.
        json.text("command_topic", state + std::string(SetSuffix)).text("payload_on", On).text("payload_off", Off);
        break;
    case Component::BinarySensor:
        json.text("payload_on", On).text("payload_off", Off);
        // For the class "problem", Home Assistant reads the on payload as a problem being present.
        if (kind == ValueKind::Warning)
            json.text("device_class", "problem");
        break;
    case Component::Sensor:
        json.text("device_class", "voltage").text("unit_of_measurement", "V").text("state_class", "measurement");
        break;
    }
    // With mode "all" the entity is available only while both topics say so: the bridge's status
    // and the module's own availability.
    json.raw("availability",
             "[" + Json().text("topic", bridgeStatusTopic(discovery.base)).done() + ","
                 + Json().text("topic", availabilityTopic(discovery.base, id)).done() + "]")
        .text("availability_mode", "all")
        .raw("device", device);
    return {configTopic(discovery, component, node, object), json.done()};
}

bool lineIsInput(const live::ModuleValues &values, int line)
{
    return ((values.lineInputs >> (line - 1)) & 1U) != 0;
}

} // namespace

std::string macText(const protocol::MacBytes &mac)
{
    // Twelve hex digits and the terminator; the returned string leaves the terminator out.
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return std::string(text, 12);
}

// Takes each byte as one Latin-1 character and writes UTF-8, which JSON requires. The surrounding
// quotes are part of the result.
std::string jsonString(std::string_view latin1)
{
    std::string json = "\"";
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else if (byte >= 0x80) {
            // Latin-1 codes equal the Unicode ones, so two bytes are enough: 0xE9 becomes 0xC3
            // 0xA9.
            json += static_cast<char>(0xC0 | (byte >> 6));
            json += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// Home Assistant announces on this topic that it has come up or is going down.
std::string assistantStatusTopic(const Discovery &discovery)
{
    return discovery.prefix + "/status";
}

// There is no availability entry, because the state topic is the bridge's status itself; when the
// bridge goes offline the entity reads as disconnected.
Message gatewayConfig(const Discovery &discovery)
{
    const std::string device = Json()
                                   .raw("identifiers", "[" + jsonString(discovery.gatewayId) + "]")
                                   .text("name", discovery.gatewayId)
                                   .text("manufacturer", Manufacturer)
                                   .text("model", "tarngate")
                                   .text("sw_version", discovery.gatewayVersion)
                                   .done();
    const std::string payload = Json()
                                    .text("name", "Bridge")
                                    .text("unique_id", discovery.gatewayId + "_bridge")
                                    .text("state_topic", bridgeStatusTopic(discovery.base))
                                    .raw("qos", "1")
                                    .text("payload_on", Online)
                                    .text("payload_off", Offline)
                                    .text("device_class", "connectivity")
                                    .raw("device", device)
                                    .done();
    return {configTopic(discovery, Component::BinarySensor, discovery.gatewayId, "bridge"), payload};
}

std::vector<Message> moduleConfigs(const Discovery &discovery, std::string_view id, const live::ModuleValues &values)
{
    std::vector<Message> configs;
    const std::string device = moduleDevice(discovery, id, values);
    live::forEachValue(values, [&](ValueKind kind, int index, const live::Value &) {
        // A direction has no entity of its own; it decides whether its line appears as a switch or
        // a binary sensor.
        if (kind == ValueKind::Direction)
            return;
        const bool input = kind == ValueKind::Line && lineIsInput(values, index);
        configs.push_back(entityConfig(discovery, id, values, device, kind, index, input));
    });
    return configs;
}

// Uses the same helpers as entityConfig, so the topic matches the one the line was announced
// under. That match is what lets an old entry be cleared.
std::string lineConfigTopic(const Discovery &discovery, const protocol::MacBytes &mac, int line, bool input)
{
    return configTopic(discovery, componentOf(ValueKind::Line, input), moduleNode(mac),
                       objectOf(ValueKind::Line, line));
}

std::vector<Message> directionChangeConfigs(const Discovery &discovery, std::string_view id,
                                            const live::ModuleValues &values, std::uint32_t before)
{
    std::vector<Message> configs;
    const std::string device = moduleDevice(discovery, id, values);
    for (std::size_t bit = 0; bit < protocol::BoardLineCount; ++bit) {
        const int line = static_cast<int>(bit) + 1;
        const bool was = ((before >> bit) & 1U) != 0;
        // Lines the board lacks are passed over even if their bits differ.
        if (!protocol::boardHasLine(values.kind, bit) || was == lineIsInput(values, line))
            continue;
        // An empty payload on a discovery topic makes Home Assistant remove the entity, so the
        // line does not stay listed under both types.
        configs.push_back({lineConfigTopic(discovery, values.mac, line, was), {}});
        // Only changed lines get this far, so the new direction is simply the opposite of the old.
        configs.push_back(entityConfig(discovery, id, values, device, ValueKind::Line, line, !was));
    }
    return configs;
}

} // namespace tarn::gate::mqtt
