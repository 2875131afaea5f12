#pragma once

#include "protocol/result.h"
#include "protocol/texts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

// What one simulated module is (address, identity) and what it does wrong on purpose.
namespace tarn::sim {

struct ModuleConfig {
    protocol::Ipv4Bytes address{192, 168, 16, 100};
    protocol::Ipv4Bytes mask{255, 255, 255, 0};
    std::uint32_t deviceType = 0x00010003;
    std::uint32_t firmwareVersion = 0x00010009;
    protocol::MacBytes mac{0x00, 0x0A, 0x1B, 0x00, 0x00, 0x01};
    std::string name; // up to 16 characters
    // The address its settings hold, taken at the next reset (as after a write of 0x12); the
    // running address unless given.
    std::optional<protocol::Ipv4Bytes> storedAddress;
};

// The defaults of the index-th module of a process (0-based): 192.168.16.100 + index, a MAC
// ending in index + 1, "Tarn sim <index + 1>".
ModuleConfig defaultModuleConfig(std::size_t index);

struct ConfigError {
    std::string message;
};

// "ip=192.168.16.100,mask=255.255.255.0,type=1.3,version=1.9,mac=00-0A-1B-00-00-01,name=Bench",
// and stored-ip=A.B.C.D;
// every key is optional and starts from defaultModuleConfig(index).
protocol::Result<ModuleConfig, ConfigError> parseModuleOption(std::string_view text, std::size_t index);

// "1.9" as a version-form value (major in the upper, minor in the lower 16 bits).
std::optional<std::uint32_t> parseVersionValue(std::string_view text);

// Faults a test can switch on, each one a way a real module or network may misbehave.
struct Faults {
    std::set<std::uint16_t> silentPorts;         // accept (TCP) or receive, never answer
    std::optional<std::size_t> closeUploadAfter; // close port 8004 after this many blocks
    bool corruptHex = false;                     // HTTP serves /hex.hex with one byte changed
    bool hex404 = false;                         // HTTP answers 404 for /hex.hex
    bool noReturn = false;                       // stays silent for ever after a reset
    bool versionSwapped = false;                 // a read of 0x00 and 0x01 answers 0x01 first
    bool badChecksum = false;                    // every packet reply is preceded by a copy with a bad checksum
    bool byteByByte = false;                     // packet replies leave one byte at a time
    bool unknownVariable = false;                // variable replies end with an item the tools do not know
    bool keepFirmware = false;                   // a reset keeps the old firmware, activated image or not
    bool endlessUart = false;                    // port 8000 sends lines without end to every connection
    // Replies on 8010 that a careful tool must not take for an answer.
    bool i2cEmptyBus = false;             // no slave on the bus: empty scans, every transfer 0x0004
    bool i2cWriteAnswer = false;          // a write-only transfer is answered with one data byte
    std::optional<std::uint8_t> uartByte; // the UART settings byte starts at this value
    std::uint32_t supplyWarnings = 0;     // a box's warning bits (variable 0x08)
    bool answerActions = false;           // save/restore/factory answered with the action's ID echoed
    bool unansweredWrites = false;        // writes are carried out, never answered
    bool corruptReplies = false;          // every reply on 8010 has a wrong checksum
    bool cutReply = false;                // the first variable reply on 8010 stops halfway, then the close
    bool shortItem = false;               // the last item of each variable reply is one byte short

    bool silent(std::uint16_t port) const { return silentPorts.count(port) != 0; }
};

// One fault a user can switch on with --fault: parsed, listed by --help and in the manual page
// from this one entry.
struct FaultSpec {
    std::string_view name;        // "close-upload"
    std::string_view argument;    // the value's form, "N" or "PORT"; empty: the fault takes no value
    std::string_view description; // one line, wrapped where it is shown
    std::string_view valueNeeded; // what a value that does not parse is told it needs
    bool (*apply)(Faults &faults, std::string_view value); // false: the value does not parse
};

// Every fault, in the order --help and the manual page list them.
std::span<const FaultSpec> faultTable();

// One --fault value ("silent=8010", "close-upload=3", "corrupt-hex", ...) added to `faults`.
protocol::Result<void, ConfigError> addFault(Faults &faults, std::string_view text);

// The accepted --fault values, one per entry with what each does, wrapped for --help.
std::string faultHelp();

} // namespace tarn::sim
