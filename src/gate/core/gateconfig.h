#pragma once

#include "protocol/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// tarngate's configuration: the YAML file read into plain values, every key checked at start so
// that a mistake is named by its line and key before anything is served.
namespace tarn::gate {

inline constexpr const char *DefaultConfigPath = "/etc/tarn/tarngate.yaml";
inline constexpr int MinimumPollMs = 20;
inline constexpr int DefaultPollMs = 200;
inline constexpr int FirstUnit = 1;
inline constexpr int LastUnit = 247;

// A TCP address: a dotted IPv4 address (the servers) or a host name (the broker), and a port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint &, const Endpoint &) = default;
};

// An IPv4 network, "10.1.0.0/16"; a bare address is its own /32.
struct Network {
    std::uint32_t address = 0;
    int prefix = 32;
    bool contains(std::uint32_t host) const;
    friend bool operator==(const Network &, const Network &) = default;
};

struct ModuleConfig {
    std::string address;           // dotted IPv4
    std::optional<std::string> id; // none: the module's MAC, known after its first good poll
    int unit = 0;                  // Modbus unit
    int pollMs = DefaultPollMs;
    int line = 0; // where the module's entry starts in the file, for later messages
};

struct ModbusConfig {
    Endpoint listen{"127.0.0.1", 502};
    std::vector<Network> allow{{0x7F000000U, 8}}; // loopback only unless the file says otherwise
    int listenLine = 0; // of `listen`, or of the section when it is absent, for a bind that fails
};

struct MqttConfig {
    Endpoint broker{"127.0.0.1", 1883};
    std::string base = "tarn";
    std::string clientId = "tarngate";
    std::string username;
    std::string passwordFile; // the password's only source; checked to be readable by its owner only
    std::string caFile;       // TLS when set
    std::string certFile;
    std::string keyFile; // checked like the password file
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    double deadbandVolts = 0.05;
    int heartbeatS = 300;
};

struct MetricsConfig {
    Endpoint listen{"127.0.0.1", 9707};
    int listenLine = 0; // as ModbusConfig's
};

struct GateConfig {
    int pollMs = DefaultPollMs;
    int staleMs = 0; // 0: three poll periods of each module
    std::vector<ModuleConfig> modules;
    std::optional<ModbusConfig> modbus;
    std::optional<MqttConfig> mqtt;
    std::optional<MetricsConfig> metrics;
};

// What is wrong, where: line 1-based (0 when the file could not be read at all), key as a path
// ("modules[1].unit", empty for a syntax error).
struct ConfigError {
    int line = 0;
    std::string key;
    std::string message;
    // "FILE:LINE: KEY: MESSAGE"
    std::string text(std::string_view file) const;
};

// The text of a configuration file. Files it names (the password file, a client key) are
// checked on the file system here too, relative to the working directory.
protocol::Result<GateConfig, ConfigError> parseGateConfig(std::string_view yaml);
protocol::Result<GateConfig, ConfigError> loadGateConfig(const std::string &path);

// Why a secret file is not taken: a sentence that never holds the secret.
struct SecretFault {
    std::string why;
};
// The content of a secret file without a trailing newline, refused when its group or others
// may read or change it.
protocol::Result<std::string, SecretFault> readSecretFile(const std::string &path);

} // namespace tarn::gate
