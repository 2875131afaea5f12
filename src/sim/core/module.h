#pragma once

#include "i2cbus.h"
#include "moduleconfig.h"
#include "uploadreader.h"

#include "protocol/bytes.h"
#include "protocol/constants.h"
#include "protocol/device.h"
#include "protocol/packetreassembler.h"
#include "protocol/variables.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The module's side of every exchange, as plain functions of (module state, port, bytes in) ->
// (bytes out, state change). The Qt layer owns the sockets; the fuzzer drives this directly.
namespace tarn::sim {

struct Ports {
    std::uint16_t discovery = protocol::DiscoveryPort;
    std::uint16_t uart = protocol::UartPort;
    std::uint16_t webLoad = protocol::WebLoadPort;
    std::uint16_t main = protocol::MainPort;
    std::uint16_t http = protocol::HttpPort;
};

struct OwnedFrame {
    std::uint16_t command = 0;
    std::uint16_t packetId = 0;
    protocol::Bytes data;
};

// One connection's (or one datagram's) request stream.
class RequestStream {
public:
    RequestStream();
    std::vector<OwnedFrame> take(protocol::ByteView bytes);

private:
    std::vector<OwnedFrame> m_frames;
    protocol::PacketReassembler m_reassembler;
};

struct AddressChange {
    protocol::Ipv4Bytes address{};
    protocol::Ipv4Bytes mask{};
};

// What the transport does after handing the module some bytes.
struct Output {
    std::vector<protocol::Bytes> writes;        // in order; on UDP one datagram each
    bool close = false;                         // end this connection after the writes
    bool reset = false;                         // the processor resets after the writes
    std::optional<AddressChange> addressChange; // UDP: the module now answers at this address
};

// The settings a module keeps; Save, Restore user and Restore factory copy them as a whole.
struct Settings {
    protocol::Ipv4Bytes address{};
    protocol::Ipv4Bytes mask{};
    std::uint8_t tcpTimeout = 60; // seconds, 0 = never
    std::array<std::uint8_t, protocol::DeviceNameSize> name{};
    std::uint8_t uart = 1; // 9600 bps, no flow control
    // Board: 1 = input; states of the output lines.
    std::uint8_t direction1to8 = 0xFF;
    std::uint8_t state1to8 = 0;
    std::uint8_t direction9to16 = 0xFF;
    std::uint8_t state9to16 = 0;
    std::uint8_t direction17to19 = 0x07;
    std::uint8_t state17to19 = 0;
    // Box.
    std::int32_t threshold = 5 * protocol::Fixed16One / 2; // 2.5 V
    std::uint16_t outputs = 0;
};

// What the module's inputs measure: the levels its input lines see, its A/D converters and, on
// the box, its analog inputs, its supply and the supply's warning bits.
struct Measured {
    std::uint32_t lineLevels = 0; // bit n: the level line n + 1 sees while it is an input
    std::array<std::uint16_t, protocol::AdConverterCount> ad{};
    std::array<std::int32_t, protocol::AnalogInputCount> analog{}; // 16.16 volts
    std::int32_t supply = 0;                                       // 16.16 volts
    std::uint32_t warnings = 0;                                    // VarWarnings
    friend bool operator==(const Measured &, const Measured &) = default;
};

// The state of one upload on port 8004.
class WebLoadSession {
public:
    RequestStream requests;
    bool started = false;
    std::size_t blocks = 0;
    protocol::Bytes buffer;
    std::vector<bool> received; // per byte of `buffer`
};

class Module {
public:
    using Trace = std::function<void(std::uint16_t port, bool outgoing, protocol::ByteView bytes)>;

    Module(ModuleConfig config, Faults faults, Ports ports = {});

    // Cuts a datagram into requests; parsed once and handed to every module it reaches.
    static std::vector<OwnedFrame> cutDatagram(protocol::ByteView datagram);

    // UDP 7010. tcpBusy: a TCP connection to this module is open, which blocks an IP change.
    Output handleDiscovery(const OwnedFrame &frame, bool tcpBusy);
    Output feedMain(RequestStream &stream, protocol::ByteView bytes);
    Output feedWebLoad(WebLoadSession &session, protocol::ByteView bytes);
    // The upload connection ended: a complete bundle replaces the published files.
    void endWebLoad(WebLoadSession &session);
    // Port 8000 without a terminal: the UART's far end echoes.
    Output feedUart(protocol::ByteView bytes);

    // The body of GET path, or nothing (404).
    std::optional<protocol::Bytes> httpGet(const std::string &path) const;

    // The processor comes back: an activated image sets the firmware version, and the module
    // takes the network settings it holds.
    void reboot();

    void setUptime(std::uint64_t ms) { m_uptimeMs = ms; }

    // The world around the module, as the control channel sets it: each value stays as set, and
    // a value set here no longer wanders. Indexes count from 0 and must suit the module's kind
    // (hasLine, adConverters, isBox).
    bool isBox() const;
    bool hasLine(std::size_t line) const;
    std::size_t adConverters() const;
    void setLine(std::size_t line, bool on); // the level an input sees, an output's state
    void setDirection(std::size_t line, bool input);
    void setAdRaw(std::size_t converter, std::uint16_t raw);
    void setAnalog(std::size_t input, std::int32_t fixed16);
    void setSupply(std::int32_t fixed16);
    void setWarning(std::uint32_t mask, bool on);
    void setOutput(std::size_t output, bool on);
    void setThreshold(std::int32_t fixed16);
    // The main port stops answering (connections stay open): a module that vanishes.
    void setMainSilent(bool silent) { m_mainSilent = silent; }
    bool isMainSilent() const { return m_mainSilent; }
    // Input lines and A/D and analog values move in a bounded pattern that depends on the seed
    // and the uptime alone; without a seed they hold still.
    void setWander(std::optional<std::uint64_t> seed) { m_wanderSeed = seed; }
    // What the module measures at the uptime last set.
    Measured measured() const;
    void setTrace(Trace trace) { m_trace = std::move(trace); }

    const ModuleConfig &config() const { return m_config; }
    const Faults &faults() const { return m_faults; }
    const Ports &ports() const { return m_ports; }
    const Settings &settings() const { return m_settings; }
    protocol::Ipv4Bytes runningAddress() const { return m_runningAddress; }
    protocol::Ipv4Bytes runningMask() const { return m_runningMask; }
    std::uint32_t firmwareVersion() const { return m_firmwareVersion; }
    bool imageActivated() const { return m_activatedImage.has_value(); }
    const std::map<std::string, protocol::Bytes> &files() const { return m_files; }

private:
    protocol::DeviceView view() const;
    protocol::Bytes valueOf(std::uint8_t id) const;
    std::optional<protocol::Bytes> settingValue(std::uint8_t id) const;
    std::optional<protocol::Bytes> boxValue(std::uint8_t id) const;
    protocol::Bytes boardValue(std::uint8_t id) const;
    protocol::Bytes directionValue(std::size_t group, std::uint8_t direction) const;
    protocol::Bytes stateValue(std::size_t group, std::uint8_t direction, std::uint8_t state) const;
    double seconds() const; // since the start, for the measured values
    protocol::Bytes readItems(protocol::ByteView ids, bool &reset) const;
    protocol::Bytes itemsOf(const std::vector<std::uint8_t> &ids) const;
    bool applyItem(const protocol::Item &item);
    std::uint8_t inputLevels(std::size_t group) const;
    std::uint32_t lineLevelsNow() const;
    std::uint16_t adNow(std::size_t converter) const;
    std::int32_t analogNow(std::size_t input) const;
    std::uint8_t &directionOf(std::size_t group);
    std::uint8_t &stateOf(std::size_t group);
    std::uint8_t lineMask(std::size_t group) const;

    void handleMainFrame(const OwnedFrame &frame, Output &out);
    void handleWebLoadFrame(WebLoadSession &session, const OwnedFrame &frame, Output &out);
    void storeBlock(WebLoadSession &session, protocol::ByteView data, Output &out);
    std::string activate(protocol::ByteView data);

    // Adds a reply packet to `out`, with the faults that concern packet replies.
    void reply(std::uint16_t port, std::uint16_t command, std::uint16_t packetId, protocol::ByteView data,
               Output &out) const;
    void webLoadReply(const std::string &status, std::size_t stored, Output &out) const;
    void trace(std::uint16_t port, bool outgoing, protocol::ByteView bytes) const;

    ModuleConfig m_config;
    Faults m_faults;
    Ports m_ports;
    Settings m_settings;
    Settings m_userSettings;
    Settings m_factorySettings;
    protocol::Ipv4Bytes m_runningAddress{};
    protocol::Ipv4Bytes m_runningMask{};
    std::uint32_t m_firmwareVersion = 0;
    std::uint64_t m_uptimeMs = 0;
    Measured m_measured;
    // Bit n: value n was set by the control channel and no longer wanders.
    std::uint32_t m_heldLines = 0;
    std::uint32_t m_heldAd = 0;
    std::uint32_t m_heldAnalog = 0;
    std::optional<std::uint64_t> m_wanderSeed;
    bool m_mainSilent = false;
    I2CBus m_i2c;
    std::map<std::string, protocol::Bytes> m_files;
    std::optional<BootImage> m_activatedImage;
    Trace m_trace;
};

} // namespace tarn::sim
