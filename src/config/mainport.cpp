/*
 * Turns packets from the session into stored values and change signals, and sends the main port's
 * requests. The constructor registers a reader with the session. Each packet then reaches
 * MainPortDispatch, which hands I2C replies on as signals and passes variable replies to
 * VariableDecoder. That walks the items one by one, and the store methods keep each value and
 * announce it. The view is state shared by the walk and deviceTypeDecoded, which may switch it
 * halfway through a reply. Requests leave through send(), and their answers come back along the
 * same path. The session must outlive this object, whose destructor still calls it.
 */
#include "mainport.h"

#include "protocol/commands.h"

namespace tarn::config {

namespace {

QByteArray bytesOf(protocol::ByteView data)
{
    // This constructor copies the bytes, so the result stays valid after the packet behind the
    // view is gone.
    return QByteArray(reinterpret_cast<const char *>(data.data()), static_cast<qsizetype>(data.size()));
}

} // namespace

QString nameText(const std::string &latin1Name)
{
    // Padding is kept so that the text shows the trailing spaces the module has stored.
    return QString::fromStdString(protocol::ModuleNameText(latin1Name, protocol::NamePadding::Kept));
}

MainPort::MainPort(ModuleSession &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    // The lambda holds a bare `this`, so the reader must be removed before this object goes away.
    m_session.setReplyReader([this](const protocol::ReceivedPacket &packet) { return MainPortDispatch(packet); });
}

MainPort::~MainPort()
{
    // An empty reader replaces the lambda; otherwise the session's next packet would call into a
    // destroyed object.
    m_session.setReplyReader({});
}

std::optional<MainPortReply> MainPort::MainPortDispatch(const protocol::ReceivedPacket &packet)
{
    MainPortReply reply;
    // The windows never see a packet without data; it still answers a request.
    if (packet.data.empty()) {
        reply.command = packet.command;
        return reply;
    }
    if (protocol::isI2CTransferReply(packet.command)) {
        Q_EMIT i2cTransferReplied(bytesOf(packet.data), packet.command);
    } else if (packet.command == protocol::code(protocol::Command::I2CScanReply)) {
        Q_EMIT i2cScanReplied(bytesOf(packet.data));
    } else if (protocol::isVariableReply(packet.command)) {
        // Only variable replies depend on the reading port; the I2C branches above never ask for
        // it.
        if (m_session.readingPort() != Port::Main)
            return std::nullopt;
        // This assignment replaces the whole reply, so command and data must be filled in after
        // it.
        reply = VariableDecoder(packet.data);
    }
    reply.command = packet.command;
    reply.data = bytesOf(packet.data);
    return reply;
}

MainPortReply MainPort::VariableDecoder(protocol::ByteView items)
{
    MainPortReply walk;
    protocol::ItemReader reader(items, protocol::Catalogue::MainPortReply);
    // The view is asked again before every item: a device type earlier in the same reply may
    // have switched it.
    while (const auto item = reader.next(m_view)) {
        // The ID is listed before the item is stored, so it also appears for an item that no store
        // method takes.
        walk.ids.push_back(item->id);
        if (item->id == protocol::VarDeviceType)
            deviceTypeDecoded(std::get<std::uint32_t>(item->value));
        else
            store(*item);
    }
    walk.stop = reader.stop();
    walk.stopId = reader.stopId();
    // Reported after the loop: the items before the stop have already been stored and signalled.
    if (const auto error = protocol::replyErrorOf(reader))
        Q_EMIT replyError(*error);
    return walk;
}

// No signal goes out here, so whoever shows these values has to refresh the display itself.
void MainPort::clear()
{
    m_settings = {};
    m_board = {};
    m_box = {};
    m_supply = {};
    m_deviceType.reset();
    m_kind = protocol::DeviceKind::Unknown;
}

// The decoded type settles what an ID is: 0x20, 0x21 and 0x23 came as the board's masks and
// A/D value or as the box's threshold and masks, by the view they were read in.
void MainPort::store(const protocol::Item &item)
{
    // The first method that takes the item returns true and ends the search. An item that storeBox
    // refuses too is dropped without a signal.
    if (storeSetting(item) || storeSupply(item) || storeBoard(item))
        return;
    storeBox(item);
}

bool MainPort::storeSetting(const protocol::Item &item)
{
    using namespace protocol;
    Setting setting{};
    switch (item.id) {
    case VarFirmwareVersion:
        m_settings.version = std::get<Version>(item.value);
        setting = Setting::Version;
        break;
    case VarMacAddress:
        m_settings.mac = std::get<MacBytes>(item.value);
        setting = Setting::Mac;
        break;
    case VarIpAddress:
        m_settings.ipAddress = std::get<Ipv4Bytes>(item.value);
        setting = Setting::IpAddress;
        break;
    case VarSubnetMask:
        m_settings.subnetMask = std::get<Ipv4Bytes>(item.value);
        setting = Setting::SubnetMask;
        break;
    case VarTcpTimeout:
        m_settings.tcpTimeout = std::get<std::uint8_t>(item.value);
        setting = Setting::TcpTimeout;
        break;
    case VarDeviceName:
        // The name is cut from the item's raw bytes, not from its decoded value as the other
        // settings are.
        m_settings.name = TextUpToNul(item.raw);
        setting = Setting::Name;
        break;
    case VarUartSettings:
        m_settings.uart = decodeUartSettings(std::get<std::uint8_t>(item.value));
        setting = Setting::Uart;
        break;
    default:
        return false;
    }
    // Emitted after the assignment, so a slot that reads settings() already finds the new value.
    Q_EMIT settingChanged(setting);
    return true;
}

bool MainPort::storeSupply(const protocol::Item &item)
{
    using namespace protocol;
    if (item.id == VarSupplyVoltage) {
        m_supply.voltage = std::get<Fixed16>(item.value);
        Q_EMIT supplyChanged(SupplyValue::Voltage);
        return true;
    }
    if (item.id == VarWarnings) {
        m_supply.warnings = std::get<std::uint32_t>(item.value);
        Q_EMIT supplyChanged(SupplyValue::Warnings);
        return true;
    }
    return false;
}

bool MainPort::storeBoard(const protocol::Item &item)
{
    using namespace protocol;
    if (const auto *ad = std::get_if<AdRaw>(&item.value)) {
        if (item.id < VarAd0 || item.id > VarAd4)
            return false;
        // The distance from VarAd0 is the array index: VarAd0 itself gives 0, an ID two above it
        // gives 2. The range check above keeps the subtraction from wrapping below zero.
        const std::size_t converter = std::size_t{item.id} - VarAd0;
        m_board.ad[converter] = *ad;
        Q_EMIT boardValuesChanged({BoardChange::Part::Ad, converter});
        return true;
    }
    // Board masks are 8 bits wide and box masks 16, so the value's type keeps a box's mask out of
    // the board even where the two share an ID.
    const auto *mask = std::get_if<std::uint8_t>(&item.value);
    if (!mask)
        return false;
    // The position in LineGroups is also the index into directions and states, and the one the
    // signal carries.
    for (std::size_t group = 0; group < LineGroups.size(); ++group) {
        if (LineGroups[group].directionId == item.id) {
            m_board.directions[group] = *mask;
            Q_EMIT boardValuesChanged({BoardChange::Part::Directions, group});
            return true;
        }
        if (LineGroups[group].stateId == item.id) {
            m_board.states[group] = *mask;
            Q_EMIT boardValuesChanged({BoardChange::Part::States, group});
            return true;
        }
    }
    return false;
}

bool MainPort::storeBox(const protocol::Item &item)
{
    using namespace protocol;
    if (const auto *volts = std::get_if<Fixed16>(&item.value)) {
        if (item.id == VarAnalogThreshold) {
            m_box.threshold = *volts;
            Q_EMIT boxValuesChanged({BoxChange::Part::Threshold, 0});
            return true;
        }
        if (item.id < VarAnalogVoltage1 || item.id > VarAnalogVoltage16)
            return false;
        // Counted from zero: VarAnalogVoltage1 is stored at index 0, the next ID at index 1.
        const std::size_t input = std::size_t{item.id} - VarAnalogVoltage1;
        m_box.voltages[input] = *volts;
        Q_EMIT boxValuesChanged({BoxChange::Part::Voltage, input});
        return true;
    }
    const auto *mask = std::get_if<std::uint16_t>(&item.value);
    if (!mask)
        return false;
    if (item.id == VarOutputs) {
        m_box.outputs = *mask;
        Q_EMIT boxValuesChanged({BoxChange::Part::Outputs, 0});
    } else if (item.id == VarAnalogStates) {
        m_box.inputStates = *mask;
        Q_EMIT boxValuesChanged({BoxChange::Part::InputStates, 0});
    } else {
        return false;
    }
    return true;
}

void MainPort::deviceTypeDecoded(std::uint32_t deviceType)
{
    const protocol::DeviceKind kind = protocol::deviceKind(deviceType);
    // A type the tools do not know changes nothing: the view and its values stay as they are.
    if (kind == protocol::DeviceKind::Unknown)
        return;
    m_deviceType = deviceType;
    m_kind = kind;
    m_view = protocol::viewOf(kind);
    // Kind and view are set before this signal, so slots see the new ones. Directly connected
    // slots run before the read below is requested.
    Q_EMIT viewSwitched(kind);
    // Sent for every known type, even when the view was already the right one.
    send(kind == protocol::DeviceKind::Box ? protocol::BoxReadRequest() : protocol::BoardReadRequest());
}

bool MainPort::send(const protocol::Bytes &request)
{
    // True means only that the request was not refused for want of a connection. A later failure
    // or timeout shows in the session's reply object, which is not kept here.
    return m_session.request(request)->error() != ModuleReply::Error::NotConnected;
}

bool MainPort::readSettings()
{
    return send(protocol::SettingsReadRequest());
}

bool MainPort::readSupply()
{
    return send(protocol::SupplyReadRequest());
}

bool MainPort::readAd()
{
    return send(protocol::AdReadRequest());
}

bool MainPort::readIo()
{
    return send(protocol::IoReadRequest());
}

bool MainPort::readBox()
{
    return send(protocol::BoxRefreshRequest());
}

// Like the writes below, this leaves the stored values alone; settings(), board() and box() change
// only when a reply carries the variable.
bool MainPort::writeUartSettings(protocol::UartSettings settings)
{
    return send(protocol::UartSettingsWrite(protocol::encodeUartSettings(settings)));
}

bool MainPort::writeTcpTimeout(std::uint8_t seconds)
{
    return send(protocol::TcpTimeoutWrite(seconds));
}

bool MainPort::writeIpAddress(const protocol::Ipv4Bytes &address)
{
    return send(protocol::IpAddressWrite(address));
}

bool MainPort::writeSubnetMask(const protocol::Ipv4Bytes &mask)
{
    return send(protocol::SubnetMaskWrite(mask));
}

bool MainPort::writeName(const std::string &latin1Name)
{
    return send(protocol::DeviceNameWrite(latin1Name));
}

bool MainPort::saveUserSettings()
{
    return send(protocol::SaveUserSettingsRequest());
}

bool MainPort::restoreUserSettings()
{
    return send(protocol::RestoreUserSettingsRequest());
}

bool MainPort::restoreFactorySettings()
{
    return send(protocol::RestoreFactorySettingsRequest());
}

bool MainPort::writeIo(const protocol::IoLines &lines)
{
    return send(protocol::IoWriteRequest(lines));
}

// Threshold and outputs travel in one request, so a caller changing just one must pass the current
// value of the other.
bool MainPort::writeBox(std::uint32_t threshold, std::uint16_t outputs)
{
    return send(protocol::BoxWriteRequest(threshold, outputs));
}

} // namespace tarn::config
