/*
 * Turns the text of a YAML file into a GateConfig, or into a ConfigError for the first fault met.
 * parseGateConfig loads the text and readConfig walks it from the top; each section is wrapped in
 * a Mapping, which refuses unknown keys before it hands out typed values. A fault at any depth is
 * thrown as a Fault and caught in parseGateConfig alone, so the readers must run beneath it. The
 * top-level periods are read before the modules, which inherit poll_ms and are measured against
 * stale_ms. Secret files are opened during the walk through readSecretFile, but the configuration
 * keeps their paths, not their content.
 */
#include "gate/core/gateconfig.h"

#include "protocol/dottedaddress.h"

#include <yaml-cpp/yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>

namespace tarn::gate {

namespace {

// A fault found deep in the walk; parseGateConfig turns it back into a value.
struct Fault {
    ConfigError error;
};

int lineOf(const YAML::Node &node)
{
    return node.Mark().line < 0 ? 1 : node.Mark().line + 1;
}

// The node supplies only the line; the key is passed in because a node does not know its own path.
// As this never returns, a reader such as boolean() may end in it without a return value.
[[noreturn]] void fail(const YAML::Node &node, const std::string &key, std::string message)
{
    throw Fault{{lineOf(node), key, std::move(message)}};
}

// The top mapping has an empty path, so its keys stay bare: "poll_ms" there, but "mqtt" and "base"
// give "mqtt.base".
std::string join(const std::string &path, const std::string &key)
{
    return path.empty() ? key : path + '.' + key;
}

// How a value reads in a message: its text for a scalar, its kind otherwise.
std::string shown(const YAML::Node &node)
{
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        return '\'' + node.Scalar() + '\'';
    case YAML::NodeType::Sequence:
        return "a list";
    case YAML::NodeType::Map:
        return "a mapping";
    // A key written without a value is a null node and ends here.
    default:
        return "nothing";
    }
}

// A plain scalar: written without quotes, so a number or a truth value rather than a text.
bool plain(const YAML::Node &node)
{
    // yaml-cpp tags a quoted scalar "!", so `poll_ms: "200"` is refused as a number although its
    // text would parse.
    return node.IsScalar() && node.Tag() != "!";
}

// The keys of one mapping, each checked against those it may hold; duplicates refused.
class Mapping {
public:
    // The key list is used during construction only and is not kept. Every key is checked here,
    // before any value is read, so a misspelt optional key is an error and does not silently leave
    // its default in force.
    Mapping(const YAML::Node &node, std::string path, std::initializer_list<std::string_view> keys)
        : m_node(node)
        , m_path(std::move(path))
    {
        // Nothing written after the key is let through as an empty mapping, so a section can be
        // switched on with all its defaults.
        if (!node.IsMap() && !node.IsNull())
            fail(node, m_path, "expected a mapping, got " + shown(node));
        if (node.IsNull())
            return;
        // yaml-cpp accepts a repeated key and a lookup then yields just one of the values, so
        // repeats have to be found by walking the entries.
        std::set<std::string> seen;
        for (const auto &entry : node) {
            // A key that is itself a list or a mapping has an empty scalar text, and so is refused
            // as unknown.
            const std::string key = entry.first.Scalar();
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                fail(entry.first, join(m_path, key), "unknown key");
            if (!seen.insert(key).second)
                fail(entry.first, join(m_path, key), "given twice");
        }
    }

    // An absent key gives an undefined node; a mapping written as nothing (`metrics:`) holds none.
    YAML::Node get(const std::string &key) const
    {
        // The subscript on a const Node only looks up; on a non-const one it could add the key to
        // the tree.
        return m_node.IsMap() ? m_node[key] : YAML::Node(YAML::NodeType::Undefined);
    }
    bool has(const std::string &key) const { return get(key).IsDefined(); }
    std::string path(const std::string &key) const { return join(m_path, key); }
    int line() const { return lineOf(m_node); }
    // Falls back to the line of the mapping when the key is absent, so a fault in a defaulted
    // value still points at its section.
    int line(const std::string &key) const { return has(key) ? lineOf(get(key)) : line(); }

    // Gives nothing for an absent key, so that the caller picks the default; a default therefore
    // never passes the range check here. Both limits are inclusive.
    std::optional<long long> integer(const std::string &key, long long low, long long high) const
    {
        const YAML::Node node = get(key);
        if (!node.IsDefined())
            return std::nullopt;
        long long value = 0;
        const std::string &text = node.Scalar();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must use up the whole text: "200ms" stops at the m and is refused, as is
        // "+5", since from_chars takes no plus sign. A list or an empty value has no scalar text
        // and fails here too, as does a number too large for long long.
        if (!plain(node) || text.empty() || error != std::errc() || end != text.data() + text.size())
            fail(node, path(key), "expected a whole number, got " + shown(node));
        if (value < low || value > high)
            fail(node, path(key),
                 std::to_string(value) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
        return value;
    }

    // Absent and malformed values are treated as in integer(), with zero allowed and no upper
    // limit.
    std::optional<double> nonNegative(const std::string &key) const
    {
        const YAML::Node node = get(key);
        if (!node.IsDefined())
            return std::nullopt;
        const std::string &text = node.Scalar();
        double value = 0;
        // from_chars also reads "inf" and "nan" as doubles, hence the test for a finite value
        // below.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!plain(node) || text.empty() || error != std::errc() || end != text.data() + text.size()
            || !std::isfinite(value))
            fail(node, path(key), "expected a number, got " + shown(node));
        if (value < 0)
            fail(node, path(key), text + " is negative");
        return value;
    }

    // Only the two lower-case, unquoted spellings count; "yes", "True" and a quoted "true" are all
    // refused.
    std::optional<bool> boolean(const std::string &key) const
    {
        const YAML::Node node = get(key);
        if (!node.IsDefined())
            return std::nullopt;
        if (plain(node) && (node.Scalar() == "true" || node.Scalar() == "false"))
            return node.Scalar() == "true";
        fail(node, path(key), "expected true or false, got " + shown(node));
    }

    // Quotes do not matter here: `username: 1234` gives the text "1234". A key with no value is
    // refused because a null node is not a scalar, while `""` gives an empty text.
    std::optional<std::string> text(const std::string &key) const
    {
        const YAML::Node node = get(key);
        if (!node.IsDefined())
            return std::nullopt;
        if (!node.IsScalar())
            fail(node, path(key), "expected a text, got " + shown(node));
        return node.Scalar();
    }

    // A text that must pass `check`, which names what is wrong with it or gives nothing.
    std::optional<std::string> text(const std::string &key,
                                    const std::function<std::optional<std::string>(const std::string &)> &check) const
    {
        // The check runs only on a text the file gives, never on a default. Its answer continues a
        // sentence that begins with the quoted value, as in "'a b' is not an id ...", so a check
        // must return a phrase that fits there.
        std::optional<std::string> value = text(key);
        if (value) {
            if (const std::optional<std::string> wrong = check(*value))
                fail(get(key), path(key), '\'' + *value + "' " + *wrong);
        }
        return value;
    }

private:
    // A Node is a handle on a shared tree, so copying a Mapping, as ModuleEntry does, does not
    // copy the YAML beneath it.
    const YAML::Node m_node;
    std::string m_path;
};

std::optional<std::uint32_t> dottedAddress(const std::string &text)
{
    // The answer has two layers, a result and an optional inside it; both must hold a value before
    // the bytes are used.
    const auto bytes = protocol::DottedAddressBytes(text);
    if (!bytes || !*bytes)
        return std::nullopt;
    return protocol::AddressWord(**bytes);
}

// The reverse of dottedAddress in the form Mapping::text expects: no value means the text is good.
std::optional<std::string> notDotted(const std::string &text)
{
    if (dottedAddress(text))
        return std::nullopt;
    return "is not a dotted IPv4 address";
}

// The range is settled in the wider type before the cast, which would otherwise turn 70000 into
// 4464. Port 0 is refused as well.
std::optional<std::uint16_t> portNumber(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "ADDRESS:PORT" for a server of ours; the broker may be a host name, with or without a port.
std::optional<Endpoint> endpoint(const std::string &text, bool hostName, std::uint16_t defaultPort)
{
    // The split is at the last colon. Without one, substr takes the whole text as the host,
    // because npos means up to the end.
    const std::size_t colon = text.rfind(':');
    Endpoint result;
    result.host = text.substr(0, colon);
    if (colon == std::string::npos) {
        // A server must name its port; only the form that allows a host name may leave it out.
        if (!hostName)
            return std::nullopt;
        result.port = defaultPort;
    } else if (const auto port = portNumber(std::string_view(text).substr(colon + 1))) {
        result.port = *port;
    } else {
        return std::nullopt;
    }
    // A colon is not among the allowed characters, so a host that still holds one after the split
    // is refused. The cast is needed because isalnum is undefined for negative char values.
    const bool nameChars = !result.host.empty() && std::all_of(result.host.begin(), result.host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    });
    if (hostName ? !nameChars : !dottedAddress(result.host))
        return std::nullopt;
    return result;
}

// Any port stands in for the default while a text is only checked.
inline constexpr std::uint16_t AnyPortWhileChecking = 1;

// The text goes through endpoint() twice: first as a check, then for its value with the real
// default port. The port argument never decides whether endpoint() succeeds, so the second call
// cannot come back empty once the first has passed. An absent key returns the whole fallback; a
// broker given as "broker.example" takes the host from the file and the port from the fallback.
Endpoint readEndpoint(const Mapping &map, const std::string &key, Endpoint fallback, bool hostName)
{
    const std::optional<std::string> text = map.text(key, [hostName](const std::string &value) {
        if (endpoint(value, hostName, AnyPortWhileChecking))
            return std::optional<std::string>();
        return std::optional<std::string>(hostName ? "is not HOST or HOST:PORT (a port 1..65535)"
                                                   : "is not ADDRESS:PORT (a dotted IPv4 address, a port 1..65535)");
    });
    return text ? *endpoint(*text, hostName, fallback.port) : fallback;
}

// Reads one list item. Items have no Mapping of their own, so the caller passes the full key, such
// as "modbus.allow[0]".
Network readNetwork(const YAML::Node &node, const std::string &key)
{
    if (!node.IsScalar())
        fail(node, key, "expected a network such as 10.0.0.0/8, got " + shown(node));
    const std::string &text = node.Scalar();
    const std::size_t slash = text.find('/');
    const std::optional<std::uint32_t> address = dottedAddress(text.substr(0, slash));
    // Stays at 32 when there is no slash, which makes a bare address a network of one host.
    int prefix = 32;
    if (slash != std::string::npos) {
        const std::string_view bits = std::string_view(text).substr(slash + 1);
        const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() || prefix < 0 || prefix > 32)
            prefix = -1;
    }
    if (!address || prefix < 0)
        fail(node, key, '\'' + text + "' is not a network (ADDRESS or ADDRESS/BITS, BITS 0..32)");
    const std::uint32_t hostBits = prefix == 0 ? ~0U : ~(~0U << (32 - prefix));
    if ((*address & hostBits) != 0)
        fail(node, key, '\'' + text + "' has host bits set");
    return Network{*address, prefix};
}

// For texts that become the front of a topic. Inner slashes pass, so "site/a" is fine, but one at
// either end would make an empty topic level. A NUL is refused too, as MQTT does not allow it in a
// topic.
std::optional<std::string> notTopicPart(const std::string &text)
{
    if (text.empty())
        return "is empty";
    if (text.find_first_of("+#") != std::string::npos || text.find('\0') != std::string::npos)
        return "holds an MQTT wildcard (+ or #)";
    if (text.front() == '/' || text.back() == '/')
        return "starts or ends with /";
    return std::nullopt;
}

// An id is one topic level and a metric label value: plain letters, digits, _ and -.
inline constexpr std::size_t MaxIdLength = 64;
std::optional<std::string> notId(const std::string &text)
{
    // all_of is true for an empty text, so emptiness needs its own test below.
    const bool plainChars = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    });
    if (text.empty() || text.size() > MaxIdLength || !plainChars)
        return "is not an id (1 to 64 letters, digits, _ or -)";
    return std::nullopt;
}

// Asks only whether the file may be read and looks at nothing inside it. errno has to be taken
// directly after the failed call.
std::optional<std::string> notReadable(const std::string &path)
{
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
}

// Reads the secret just to learn whether it would be accepted and drops the content; only the
// reason for a refusal goes into the message.
std::optional<std::string> notSecret(const std::string &path)
{
    const auto secret = readSecretFile(path);
    return secret ? std::nullopt : std::optional<std::string>(secret.error().why);
}

// The index counts from 0, so the second module in the file is "modules[1]".
std::string moduleKey(std::size_t index, const std::string &key)
{
    return "modules[" + std::to_string(index) + "]." + key;
}

// The Mapping is kept beside the values so that checks made after all modules are read can still
// name the line of a single key.
struct ModuleEntry {
    ModuleConfig config;
    Mapping map;
};

ModuleEntry readModule(const YAML::Node &node, std::size_t index, int pollMs)
{
    const Mapping map(node, "modules[" + std::to_string(index) + "]", {"address", "id", "unit", "poll_ms"});
    // Mapping has already refused scalars and lists, so only an entry written as nothing, a lone
    // dash, fails here.
    if (!node.IsMap())
        fail(node, moduleKey(index, "address"), "required");
    ModuleConfig module;
    module.line = map.line();
    const std::optional<std::string> address = map.text("address", notDotted);
    if (!address)
        fail(node, moduleKey(index, "address"), "required");
    module.address = *address;
    module.id = map.text("id", notId);
    // The default unit follows the position in the list: the first module gets 1, the second 2. It
    // does not skip units given explicitly, so such a clash is left to refuseDuplicates.
    module.unit =
        static_cast<int>(map.integer("unit", FirstUnit, LastUnit).value_or(static_cast<long long>(index) + 1));
    // The module's own period wins over the top-level one passed in, which the caller has already
    // range-checked.
    module.pollMs = static_cast<int>(map.integer("poll_ms", MinimumPollMs, 3'600'000).value_or(pollMs));
    return {module, map};
}

// Two modules with the same unit, id or address: the later one is named.
void refuseDuplicates(const std::vector<ModuleEntry> &entries)
{
    // Each module is compared with all those before it, so the first clash reported belongs to the
    // earliest module that repeats something.
    for (std::size_t later = 1; later < entries.size(); ++later) {
        const ModuleConfig &b = entries[later].config;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const ModuleConfig &a = entries[earlier].config;
            // Throws directly because it has a line, not a node. If the first module sets `unit:
            // 2` and the second sets none, the second defaults to 2 and is blamed as
            // "modules[1].unit" at the line of its entry.
            const auto clash = [&](const std::string &key, const std::string &value) {
                throw Fault{{entries[later].map.line(key), moduleKey(later, key),
                             value + " is also the " + key + " of modules[" + std::to_string(earlier) + "] (line "
                                 + std::to_string(a.line) + ")"}};
            };
            if (a.address == b.address)
                clash("address", b.address);
            if (a.unit == b.unit)
                clash("unit", std::to_string(b.unit));
            // Only ids written in the file can be compared; a module without one has no id yet at
            // this stage.
            if (a.id && b.id && *a.id == *b.id)
                clash("id", *b.id);
        }
    }
}

// Reads all the entries before comparing them, because both later checks need the finished values,
// with defaults filled in.
std::vector<ModuleConfig> readModules(const Mapping &top, int pollMs, int staleMs)
{
    const YAML::Node modules = top.get("modules");
    if (!modules.IsDefined())
        fail(YAML::Node(), "modules", "required (a list of at least one module)");
    if (!modules.IsSequence() || modules.size() == 0)
        fail(modules, "modules", "expected a list of at least one module, got " + shown(modules));
    std::vector<ModuleEntry> entries;
    for (std::size_t i = 0; i < modules.size(); ++i)
        entries.push_back(readModule(modules[i], i, pollMs));
    refuseDuplicates(entries);
    std::vector<ModuleConfig> result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ModuleEntry &entry = entries[i];
        // A module that cannot be polled once within stale_ms would be reported unavailable always.
        if (staleMs != 0 && entry.config.pollMs > staleMs) {
            // Blames the setting that can be changed. With `stale_ms: 100` and no poll_ms
            // anywhere, the module polls every 200 ms and stale_ms is named; a module with its own
            // poll_ms is named itself. A staleMs of 0 means the key was not given, and skips the
            // check.
            const bool own = entry.map.has("poll_ms");
            throw Fault{{own ? entry.map.line("poll_ms") : top.line("stale_ms"),
                         own ? moduleKey(i, "poll_ms") : std::string("stale_ms"),
                         "the poll period (" + std::to_string(entry.config.pollMs) + " ms) is longer than stale_ms ("
                             + std::to_string(staleMs) + " ms)"}};
        }
        result.push_back(entry.config);
    }
    return result;
}

ModbusConfig readModbus(const YAML::Node &node)
{
    const Mapping map(node, "modbus", {"listen", "allow"});
    ModbusConfig modbus;
    // The struct's initial value doubles as the fallback, so the defaults stand in the header
    // alone. The other sections do the same.
    modbus.listen = readEndpoint(map, "listen", modbus.listen, false);
    modbus.listenLine = map.line("listen");
    if (map.has("allow")) {
        const YAML::Node allow = map.get("allow");
        if (!allow.IsSequence())
            fail(allow, "modbus.allow", "expected a list of networks, got " + shown(allow));
        // The list in the file replaces the loopback default and does not add to it: loopback must
        // be listed to be kept, and `allow: []` leaves no network at all.
        modbus.allow.clear();
        for (std::size_t i = 0; i < allow.size(); ++i)
            modbus.allow.push_back(readNetwork(allow[i], "modbus.allow[" + std::to_string(i) + "]"));
    }
    return modbus;
}

MqttConfig readMqtt(const YAML::Node &node)
{
    const Mapping map(node, "mqtt",
                      {"broker", "base", "client_id", "username", "password_file", "ca_file", "cert_file", "key_file",
                       "discovery", "discovery_prefix", "deadband_volts", "heartbeat_s"});
    MqttConfig mqtt;
    // The only endpoint that may be a host name; without a port it takes the default one.
    mqtt.broker = readEndpoint(map, "broker", mqtt.broker, true);
    mqtt.base = map.text("base", notTopicPart).value_or(mqtt.base);
    mqtt.clientId = map.text("client_id",
                             [](const std::string &value) {
                                 return value.empty() ? std::optional<std::string>("is empty") : std::nullopt;
                             })
                        .value_or(mqtt.clientId);
    // An empty user name counts the same as none, which matters for the password_file rule below.
    mqtt.username = map.text("username").value_or("");
    // An empty path cannot be opened and fails its check, so after this point an empty file field
    // means that the key was absent.
    mqtt.passwordFile = map.text("password_file", notSecret).value_or("");
    mqtt.caFile = map.text("ca_file", notReadable).value_or("");
    mqtt.certFile = map.text("cert_file", notReadable).value_or("");
    mqtt.keyFile = map.text("key_file", notSecret).value_or("");
    mqtt.discovery = map.boolean("discovery").value_or(mqtt.discovery);
    mqtt.discoveryPrefix = map.text("discovery_prefix", notTopicPart).value_or(mqtt.discoveryPrefix);
    mqtt.deadbandVolts = map.nonNegative("deadband_volts").value_or(mqtt.deadbandVolts);
    mqtt.heartbeatS = static_cast<int>(map.integer("heartbeat_s", 0, 86'400).value_or(mqtt.heartbeatS));

    // These rules span several keys, so they wait until all are read; the order of the keys in the
    // file then makes no difference.
    const auto needs = [&map](const std::string &key, const std::string &other) {
        fail(map.get(key), map.path(key), "needs " + other + " as well");
    };
    if (!mqtt.passwordFile.empty() && mqtt.username.empty())
        needs("password_file", "username");
    if (!mqtt.certFile.empty() && mqtt.keyFile.empty())
        needs("cert_file", "key_file");
    if (!mqtt.keyFile.empty() && mqtt.certFile.empty())
        needs("key_file", "cert_file");
    // Together with the two tests above, this makes a client certificate require its key and a CA
    // file, while ca_file may stand alone.
    if (!mqtt.certFile.empty() && mqtt.caFile.empty())
        needs("cert_file", "ca_file (a client certificate is for TLS)");
    return mqtt;
}

GateConfig readConfig(const YAML::Node &root)
{
    // Comes before Mapping so that the message can describe the whole file. An empty file has a
    // null root and passes, then fails in readModules for want of modules.
    if (!root.IsMap() && !root.IsNull())
        fail(root, "", "expected a mapping of keys (poll_ms, modules, ...), got " + shown(root));
    const Mapping top(root, "", {"poll_ms", "stale_ms", "modules", "modbus", "mqtt", "metrics"});
    GateConfig config;
    config.pollMs = static_cast<int>(top.integer("poll_ms", MinimumPollMs, 3'600'000).value_or(config.pollMs));
    // 0 stands for a key that is absent. It cannot be written in the file, as the lowest value
    // accepted is MinimumPollMs.
    config.staleMs = static_cast<int>(top.integer("stale_ms", MinimumPollMs, 86'400'000).value_or(0));
    config.modules = readModules(top, config.pollMs, config.staleMs);
    // Presence alone turns a section on: `modbus:` with nothing after it is defined and gives all
    // the defaults, while leaving it out keeps the optional empty.
    if (top.has("modbus"))
        config.modbus = readModbus(top.get("modbus"));
    if (top.has("mqtt"))
        config.mqtt = readMqtt(top.get("mqtt"));
    if (top.has("metrics")) {
        const Mapping map(top.get("metrics"), "metrics", {"listen"});
        config.metrics = MetricsConfig{};
        config.metrics->listen = readEndpoint(map, "listen", config.metrics->listen, false);
        config.metrics->listenLine = map.line("listen");
    }
    return config;
}

} // namespace

bool Network::contains(std::uint32_t host) const
{
    const std::uint32_t mask = prefix == 0 ? 0U : ~0U << (32 - prefix);
    return (host & mask) == (address & mask);
}

std::string ConfigError::text(std::string_view file) const
{
    std::ostringstream out;
    out << file;
    // A line of 0 and an empty key are left out with their colons, so an unreadable file gives
    // just "FILE: MESSAGE".
    if (line > 0)
        out << ':' << line;
    out << ": ";
    if (!key.empty())
        out << key << ": ";
    out << message;
    return out.str();
}

// Exceptions of both kinds end here and become values. YAML::Exception covers syntax errors, which
// have no key to name, and its mark is turned into a 1-based line just as in lineOf.
protocol::Result<GateConfig, ConfigError> parseGateConfig(std::string_view yaml)
{
    try {
        return readConfig(YAML::Load(std::string(yaml)));
    } catch (const Fault &fault) {
        return fault.error;
    } catch (const YAML::Exception &e) {
        return ConfigError{e.mark.line < 0 ? 1 : e.mark.line + 1, {}, e.msg};
    }
}

protocol::Result<GateConfig, ConfigError> loadGateConfig(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return ConfigError{0, {}, std::string("cannot read the file: ") + std::strerror(errno)};
    std::ostringstream text;
    text << file.rdbuf();
    return parseGateConfig(text.str());
}

// Once the file is open, a failure is noted in `error` and does not return at once, so every path
// passes the single close().
protocol::Result<std::string, SecretFault> readSecretFile(const std::string &path)
{
    // The mode is read from the open file, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return SecretFault{std::string("cannot be read: ") + std::strerror(errno)};
    struct stat status { };
    std::string content;
    std::string error;
    if (::fstat(fd, &status) != 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        // A directory can be opened for reading, so it is turned away here.
        error = "is not a regular file";
    } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Any permission bit for group or others is enough: 0640 leaves 040 after the mask and is
        // refused. Four octal digits and the terminator fit the buffer.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = std::string("may be read or changed by its group or others (mode ") + mode + "): chmod 600 it";
    } else {
        // A secret is short; a file of megabytes is not one.
        constexpr std::size_t MaxSecretBytes = 64 * 1024;
        char buffer[4096];
        ssize_t count = 0;
        // The limit is tested before each read, so content can overshoot it by at most one buffer
        // and is then refused below. A file of exactly 65536 bytes gets one more read, which finds
        // the end, and is accepted.
        while (content.size() <= MaxSecretBytes && (count = ::read(fd, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(count));
        // A negative count is a failed read; after the limit stops the loop the count is still
        // positive.
        if (count < 0)
            error = std::string("cannot be read: ") + std::strerror(errno);
        else if (content.size() > MaxSecretBytes)
            error = "is too long for a secret";
    }
    ::close(fd);
    if (!error.empty())
        return SecretFault{error};
    // Takes off one newline, the one an editor adds; any other white space is part of the secret.
    if (!content.empty() && content.back() == '\n')
        content.pop_back();
    return content;
}

} // namespace tarn::gate
