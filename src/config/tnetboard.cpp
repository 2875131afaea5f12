#include "tnetboard.h"

#include "discovery/localadapters.h"
#include "protocol/dottedaddress.h"

#include <algorithm>
#include <optional>

namespace tarn::config {

namespace {

// Adapter addresses and masks are four dotted numbers; a text that is not gives no bytes.
protocol::Ipv4Bytes bytesOfDotted(const QString &text)
{
    const protocol::Converted<std::optional<protocol::Ipv4Bytes>> bytes =
        protocol::DottedAddressBytes(text.toStdString());
    return bytes.ok() && bytes.value() ? *bytes.value() : protocol::Ipv4Bytes{};
}

protocol::MacBytes macBytesOf(const QString &hardwareAddress)
{
    protocol::MacBytes mac{};
    const QStringList parts = hardwareAddress.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Bounds the loop by both sides: a longer hardware address is cut, and an empty one leaves all
    // bytes 0.
    const std::size_t count = std::min(mac.size(), static_cast<std::size_t>(parts.size()));
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = protocol::ParseHexByte(parts[static_cast<qsizetype>(i)].toStdString());
        // An unreadable part becomes 0 in its own place, so the bytes after it do not shift.
        mac[i] = value.ok() ? value.value() : std::uint8_t{0};
    }
    return mac;
}

} // namespace

TNetBoard makeNetBoard(const QString &description, const QString &address, const QString &mask,
                       const QString &hardwareAddress)
{
    TNetBoard board;
    board.Description = description;
    board.IPAddress = address;
    board.IPBytes = bytesOfDotted(address);
    board.MACBytes = macBytesOf(hardwareAddress);
    // Written from the bytes, not copied from the system's text, so that both fields agree and the
    // separators are uniform.
    board.MACAddress = QString::fromStdString(protocol::MacText(board.MACBytes));
    board.SubnetMask = mask;
    board.MaskBytes = bytesOfDotted(mask);
    return board;
}

std::vector<TNetBoard> systemNetBoards()
{
    std::vector<TNetBoard> boards;
    for (const discovery::LocalAdapter &adapter : discovery::localAdapters(discovery::AdapterUse::AddressChange)) {
        boards.push_back(makeNetBoard(adapter.description, adapter.address.toString(), adapter.netmask.toString(),
                                      adapter.hardwareAddress));
    }
    return boards;
}

} // namespace tarn::config
