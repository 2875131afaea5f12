#include "variables.h"

#include <algorithm>

namespace tarn::protocol {

namespace {

std::optional<VariableInfo> boardOrBox(std::uint8_t id, DeviceView view)
{
    const bool box = view == DeviceView::Box;
    switch (id) {
    case VarIoDirection1to8: // the box's VarAnalogThreshold
        return box ? VariableInfo{id, 4, Encoding::Fixed16_16} : VariableInfo{id, 1, Encoding::U8};
    case VarIoState1to8: // the box's VarOutputs
        return box ? VariableInfo{id, 2, Encoding::U16} : VariableInfo{id, 1, Encoding::U8};
    case VarAd1: // the box's VarAnalogStates
        return box ? VariableInfo{id, 2, Encoding::U16} : VariableInfo{id, 2, Encoding::AdRaw};
    default:
        return std::nullopt;
    }
}

std::optional<VariableInfo> readable(std::uint8_t id, DeviceView view)
{
    switch (id) {
    case VarDeviceType:
        return VariableInfo{id, 4, Encoding::U32};
    case VarFirmwareVersion:
        return VariableInfo{id, 4, Encoding::Version};
    case VarSupplyVoltage:
        return VariableInfo{id, 4, Encoding::Fixed16_16};
    case VarWarnings:
        return VariableInfo{id, 4, Encoding::U32};
    case VarMacAddress:
        return VariableInfo{id, 6, Encoding::Mac};
    case VarIpAddress:
    case VarSubnetMask:
        return VariableInfo{id, 4, Encoding::Address};
    case VarTcpTimeout:
    case VarUartSettings:
    case VarIoDirection9to16:
    case VarIoState9to16:
    case VarIoDirection17to19:
    case VarIoState17to19:
        return VariableInfo{id, 1, Encoding::U8};
    case VarDeviceName:
        return VariableInfo{id, DeviceNameSize, Encoding::Text};
    case VarAd0:
    case VarAd2:
    case VarAd3:
    case VarAd4:
        return VariableInfo{id, 2, Encoding::AdRaw};
    default:
        break;
    }
    if (id >= VarAnalogVoltage1 && id <= VarAnalogVoltage16)
        return VariableInfo{id, 4, Encoding::Fixed16_16};
    return boardOrBox(id, view);
}

} // namespace

DeviceKind deviceKind(std::uint32_t deviceType)
{
    switch (deviceType) {
    case DeviceTypeBoard10:
    case DeviceTypeBoard11:
        return DeviceKind::ReducedBoard;
    case DeviceTypeBoard12:
    case DeviceTypeBoard13:
        return DeviceKind::FullBoard;
    case DeviceTypeBox:
        return DeviceKind::Box;
    default:
        return DeviceKind::Unknown;
    }
}

std::optional<VariableInfo> lookupVariable(std::uint8_t id, DeviceView view, Catalogue catalogue)
{
    switch (catalogue) {
    case Catalogue::MainPortReply:
        return readable(id, view);
    case Catalogue::Discovery:
        if (id == VarDeviceType || id == VarFirmwareVersion || id == VarMacAddress || id == VarDeviceName)
            return readable(id, view);
        return std::nullopt;
    case Catalogue::VersionReply:
        if (id == VarDeviceType || id == VarFirmwareVersion)
            return readable(id, view);
        return std::nullopt;
    case Catalogue::Module:
        if (id >= VarProcessorReset && id <= VarRestoreFactorySettings)
            return VariableInfo{id, 0, Encoding::Action};
        return readable(id, view);
    }
    return std::nullopt;
}

Value decodeValue(Encoding encoding, ByteView raw)
{
    switch (encoding) {
    case Encoding::Action:
        return std::monostate{};
    case Encoding::U8:
        return raw[0];
    case Encoding::U16:
        return readU16(raw, 0);
    case Encoding::U32:
        return readU32(raw, 0);
    case Encoding::Version:
        return Version{readU32(raw, 0)};
    case Encoding::Fixed16_16:
        return Fixed16{static_cast<std::int32_t>(readU32(raw, 0))};
    case Encoding::AdRaw:
        return AdRaw{readU16(raw, 0)};
    case Encoding::Address: {
        Ipv4Bytes bytes{};
        std::copy_n(raw.begin(), bytes.size(), bytes.begin());
        return bytes;
    }
    case Encoding::Mac: {
        MacBytes bytes{};
        std::copy_n(raw.begin(), bytes.size(), bytes.begin());
        return bytes;
    }
    case Encoding::Text:
        return std::string(raw.begin(), raw.end());
    }
    return std::monostate{};
}

ItemReader::ItemReader(ByteView data, Catalogue catalogue)
    : m_data(data)
    , m_catalogue(catalogue)
{
}

std::optional<Item> ItemReader::next(DeviceView view)
{
    if (m_stop != Stop::Reading)
        return std::nullopt;
    if (m_position >= m_data.size()) {
        m_stop = Stop::End;
        return std::nullopt;
    }
    const std::uint8_t id = m_data[m_position];
    const auto info = lookupVariable(id, view, m_catalogue);
    if (!info) {
        m_stop = Stop::UnknownVariable;
        m_stopId = id;
        return std::nullopt;
    }
    const std::size_t valueStart = m_position + 1;
    if (info->size > m_data.size() - valueStart) {
        m_stop = Stop::Truncated;
        m_stopId = id;
        return std::nullopt;
    }
    const ByteView raw = m_data.subspan(valueStart, info->size);
    m_position = valueStart + info->size;
    return Item{id, info->encoding, raw, decodeValue(info->encoding, raw)};
}

std::string WarningsText(std::uint32_t warnings)
{
    std::string text;
    for (const SupplyWarning &warning : SupplyWarnings) {
        if (warnings & warning.mask)
            text.append(" ").append(warning.text).append(" .");
    }
    return text.empty() ? "None" : text;
}

} // namespace tarn::protocol
