#pragma once

#include "i2cbus.h"
#include "iorules.h"
#include "modulesession.h"
#include "replymatch.h"

#include "protocol/device.h"
#include "protocol/replyerror.h"
#include "protocol/requests.h"
#include "protocol/variables.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarn::config {

// The module's settings as last read; a value stays absent until a reply has carried it.
struct ModuleSettings {
    std::optional<protocol::Version> version;
    std::optional<protocol::MacBytes> mac;
    std::optional<protocol::Ipv4Bytes> ipAddress;
    std::optional<protocol::Ipv4Bytes> subnetMask;
    std::optional<std::uint8_t> tcpTimeout;
    std::optional<std::string> name; // up to the first NUL, trailing spaces kept, Latin-1
    std::optional<protocol::UartSettings> uart;
};

// A board's A/D converters and I/O lines.
struct BoardIo {
    std::array<protocol::AdRaw, protocol::AdConverterCount> ad{};
    LineMasks directions{}; // bit set: the line is an input
    LineMasks states{};
};

// A box's analog inputs (bit k = input k + 1), outputs and threshold.
struct BoxIo {
    protocol::Fixed16 threshold;
    std::uint16_t outputs = 0;
    std::uint16_t inputStates = 0;
    std::array<protocol::Fixed16, protocol::AnalogInputCount> voltages{};
};

struct SupplyReport {
    std::optional<protocol::Fixed16> voltage;
    std::optional<std::uint32_t> warnings;
};

// Which value of the main port changed; its new value is in settings(), board(), box() or supply().
enum class Setting { Version, Mac, IpAddress, SubnetMask, TcpTimeout, Name, Uart };
enum class SupplyValue { Voltage, Warnings };
struct BoardChange {
    enum class Part { Ad, Directions, States };
    Part part;
    std::size_t index; // the converter, or the group of LineGroups
    friend bool operator==(const BoardChange &, const BoardChange &) = default;
};
struct BoxChange {
    enum class Part { Threshold, Voltage, Outputs, InputStates };
    Part part;
    std::size_t index; // the analog input of a voltage, else 0
    friend bool operator==(const BoxChange &, const BoxChange &) = default;
};

// The main port (8010) of the session's module as plain values: every packet the session
// delivers is dispatched here, variable replies decoded into the values below (a signal names each one
// as it changes, 0x20, 0x21 and 0x23 as the view they were read in gives them), I2C replies handed on. The requests of
// the main port are made here too, and go out only on a connection made for the main port.
class MainPort : public QObject {
    Q_OBJECT

public:
    // Reads the session's main-port packets from now on (ModuleSession::setReplyReader).
    explicit MainPort(ModuleSession &session, QObject *parent = nullptr);
    ~MainPort() override;

    // One complete packet: I2C replies always go on; variable replies are decoded only while
    // the session still reads its blocks as the main port's. The value: the packet as the
    // session matches it to its request, nothing for a variable reply left undecoded.
    std::optional<MainPortReply> MainPortDispatch(const protocol::ReceivedPacket &packet);
    // Walks the items of one variable reply in order. A device type switches the view before the
    // next item is read and sends the read of that view's variables. The value: the IDs decoded
    // and where the walk stopped (command left 0, data empty).
    MainPortReply VariableDecoder(protocol::ByteView items);

    const ModuleSettings &settings() const { return m_settings; }
    const BoardIo &board() const { return m_board; }
    const BoxIo &box() const { return m_box; }
    const SupplyReport &supply() const { return m_supply; }
    std::optional<std::uint32_t> deviceType() const { return m_deviceType; }
    // The kind of the last known device type; Unknown until one is read.
    protocol::DeviceKind kind() const { return m_kind; }
    // The form in which 0x20, 0x21 and 0x23 are read: the board's until a box is met.
    protocol::DeviceView view() const { return m_view; }
    // Forgets every value (a new module); the view stays.
    void clear();

    // Requests, each through the session's request() (its reply is the session's requested());
    // each returns false when no connection for the main port stands.
    bool readSettings();
    bool readSupply();
    bool readAd();
    bool readIo();
    bool readBox(); // the box's inputs, outputs and threshold, without supply and warnings
    bool writeUartSettings(protocol::UartSettings settings);
    bool writeTcpTimeout(std::uint8_t seconds);
    bool writeIpAddress(const protocol::Ipv4Bytes &address);
    bool writeSubnetMask(const protocol::Ipv4Bytes &mask);
    bool writeName(const std::string &latin1Name);
    bool saveUserSettings();
    bool restoreUserSettings();
    bool restoreFactorySettings();
    bool writeIo(const protocol::IoLines &lines);
    bool writeBox(std::uint32_t threshold, std::uint16_t outputs);
    bool send(const protocol::Bytes &request);

    ModuleSession &session() { return m_session; }
    // The I2C bus master on this port: one transfer count for every window and script of it.
    I2CBus &i2cBus() { return m_i2cBus; }

Q_SIGNALS:
    // A value was stored, in the order of the reply.
    void settingChanged(tarn::config::Setting setting);
    void supplyChanged(tarn::config::SupplyValue value);
    void boardValuesChanged(tarn::config::BoardChange change);
    void boxValuesChanged(tarn::config::BoxChange change);
    // A device type of a known kind was read; the read of its view's variables has been sent.
    void viewSwitched(tarn::protocol::DeviceKind kind);
    // A variable reply that could not be read to its end: what came before it was stored.
    void replyError(const tarn::protocol::ReplyError &error);
    // A transfer reply with data, and its code (0x0003, 0x0004 or 0x0008), which the windows
    // show alike.
    void i2cTransferReplied(const QByteArray &data, std::uint16_t code);
    void i2cScanReplied(const QByteArray &data);

private:
    void store(const protocol::Item &item);
    bool storeSetting(const protocol::Item &item);
    bool storeSupply(const protocol::Item &item);
    bool storeBoard(const protocol::Item &item);
    bool storeBox(const protocol::Item &item);
    void deviceTypeDecoded(std::uint32_t deviceType);

    ModuleSession &m_session;
    ModuleSettings m_settings;
    BoardIo m_board;
    BoxIo m_box;
    SupplyReport m_supply;
    std::optional<std::uint32_t> m_deviceType;
    protocol::DeviceKind m_kind = protocol::DeviceKind::Unknown;
    protocol::DeviceView m_view = protocol::DeviceView::Board;
    I2CBus m_i2cBus{*this};
};

// Latin-1 text of a name as the module stores it (bytes up to the first NUL).
QString nameText(const std::string &latin1Name);

} // namespace tarn::config
