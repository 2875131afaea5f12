#include "scanreply.h"

#include "protocol/device.h"
#include "protocol/dottedaddress.h"

#include <algorithm>
#include <array>

namespace tarn::discovery {

namespace {

std::uint32_t valueOf(const protocol::Item &item)
{
    return protocol::readU32(item.raw, 0);
}

protocol::MacBytes macOf(const protocol::Item &item)
{
    // The copy has no length check of its own: the item must hold at least as many bytes as a MAC.
    protocol::MacBytes mac{};
    std::copy_n(item.raw.begin(), mac.size(), mac.begin());
    return mac;
}

std::optional<protocol::Ipv4Bytes> addressBytes(std::string_view address)
{
    const auto converted = protocol::DottedAddressBytes(address);
    return converted.ok() ? *converted : std::nullopt;
}

} // namespace

ScanReply DecodeScanReply(protocol::ByteView data, std::string_view sourceAddress, ScanVariant variant)
{
    ScanReply reply;
    TModule record;
    const bool keepValues = variant == ScanVariant::Upgrader;
    if (keepValues) {
        record.VersionValue = 0;
        record.DeviceTypeValue = 0;
    }

    protocol::ItemReader reader(data, protocol::Catalogue::Discovery);
    while (const auto item = reader.next()) {
        switch (item->id) {
        case protocol::VarDeviceType:
            record.DeviceType = protocol::VersionText(valueOf(*item));
            if (keepValues)
                record.DeviceTypeValue = static_cast<std::int32_t>(valueOf(*item));
            break;
        case protocol::VarFirmwareVersion:
            record.Version = protocol::VersionText(valueOf(*item));
            if (keepValues)
                record.VersionValue = static_cast<std::int32_t>(valueOf(*item));
            break;
        case protocol::VarDeviceName:
            record.Name = protocol::TextUpToNul(item->raw);
            break;
        case protocol::VarMacAddress:
            record.MACAddress = protocol::MacText(item->raw);
            record.IPAddress = std::string(sourceAddress);
            // The record is copied, not reset: a second MAC address in the same packet adds a row
            // that repeats the type, version and name decoded so far.
            reply.rows.push_back(record);
            break;
        default:
            break;
        }
    }
    // The loop ends the same way at the end of the data and at an error, so the reader is asked
    // which it was.
    reply.error = protocol::replyErrorOf(reader);
    return reply;
}

std::string nameText(const TModule &module)
{
    return protocol::ModuleNameText(module.Name, protocol::NamePadding::Trimmed);
}

DeviceReply DecodeDeviceReply(protocol::ByteView data, std::string_view sourceAddress)
{
    DeviceReply reply;
    std::optional<TKorvanDevice> record;
    // The names arrive as 16 characters each and are appended as they stand; the row shows
    // them up to the first zero byte.
    protocol::Bytes rawName;
    const auto startRecord = [&] {
        record.emplace();
        // Without this, the next device's name would be appended to the previous one's.
        rawName.clear();
    };

    protocol::ItemReader reader(data, protocol::Catalogue::Discovery);
    while (const auto item = reader.next()) {
        // Data that opens with some other item still gets a record, so the cases below can
        // dereference it.
        if (item->id == protocol::VarDeviceType || !record)
            startRecord();
        switch (item->id) {
        case protocol::VarDeviceType:
            record->DeviceType = protocol::VersionText(valueOf(*item));
            break;
        case protocol::VarMacAddress:
            record->MACBytes = macOf(*item);
            record->MACAddress = protocol::MacText(item->raw);
            break;
        case protocol::VarFirmwareVersion:
            record->Version = protocol::VersionText(valueOf(*item));
            break;
        case protocol::VarDeviceName:
            // A second name item in one record continues the first: 16 characters without a zero
            // byte, then 16 more, give a second row with up to 32.
            rawName.insert(rawName.end(), item->raw.begin(), item->raw.end());
            record->Name = protocol::TextUpToNul(rawName);
            record->IPAddress = std::string(sourceAddress);
            record->IPBytes = addressBytes(sourceAddress);
            reply.rows.push_back(*record);
            break;
        default:
            break;
        }
    }
    reply.error = protocol::replyErrorOf(reader);
    return reply;
}

int compareCaptions(std::string_view first, std::string_view second)
{
    // Where char is signed, byte 0xE9 would count as -23 and sort before "A" (65); as unsigned it
    // is 233 and sorts after.
    const auto byte = [](char c) { return static_cast<unsigned char>(c); };
    const auto order = std::lexicographical_compare_three_way(first.begin(), first.end(), second.begin(), second.end(),
                                                              [&](char a, char b) { return byte(a) <=> byte(b); });
    if (order > 0)
        return 1;
    if (order < 0)
        return -1;
    return 0;
}

bool isSupportedDeviceType(std::string_view deviceTypeText)
{
    return protocol::isKnownDeviceTypeText(deviceTypeText);
}

} // namespace tarn::discovery
