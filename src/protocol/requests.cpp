/*
 * Turns a caller's values into complete packets ready to send; nothing is kept between calls, so
 * they can be made in any order. A read lists variable IDs as its data, while a write carries
 * items of an ID followed by its value. The helpers in the unnamed namespace lay out that data,
 * taking value widths from the variable table, so a width changed there changes the writes too.
 * I2C, address change and upload requests carry no variable IDs and lay out their own bytes. Each
 * path that yields a packet ends in buildPacket, which adds the header and checksum.
 */
#include "requests.h"

#include "commands.h"
#include "constants.h"
#include "packet.h"
#include "variables.h"

#include <algorithm>
#include <initializer_list>

namespace tarn::protocol {

namespace {

Bytes readOf(std::initializer_list<std::uint8_t> ids)
{
    // The IDs go out in the order the caller lists them, one byte each. The packet ID is 0.
    return buildPacket(Command::ReadRequest, 0, Bytes(ids));
}

// One item of a write: the ID, then `value` in as many bytes as the table gives the variable in
// that view, most significant first.
void appendItem(Bytes &data, std::uint8_t id, std::uint32_t value, DeviceView view = DeviceView::Board)
{
    data.push_back(id);
    // The test comes before the decrement, so a size of 2 runs with byte 1 and then 0: 0x1234 is
    // appended as 12 34. Bits above the variable's size are dropped without notice, and a size
    // above 4 would shift a 32-bit value too far.
    for (std::size_t byte = variableRow(id).form(view).size; byte-- > 0;)
        data.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

// An item whose value is a byte field (an address, the name): exactly the variable's size.
void appendField(Bytes &data, std::uint8_t id, ByteView field)
{
    data.push_back(id);
    const std::size_t size = variableRow(id).board.size;
    // A field that is too long is cut and one that is too short is filled with zeros, so the next
    // item starts where a reader expects it. Two bytes for a 4-byte variable are copied and
    // followed by two zeros.
    data.insert(data.end(), field.begin(), field.begin() + static_cast<std::ptrdiff_t>(std::min(size, field.size())));
    data.resize(data.size() + size - std::min(size, field.size()), 0x00);
}

// Uses the board's width for the value, the default view of appendItem; a variable whose box form
// differs has to be appended with DeviceView::Box instead, as BoxWriteRequest does.
Bytes writeOf(std::uint8_t id, std::uint32_t value)
{
    Bytes data;
    appendItem(data, id, value);
    return buildPacket(Command::WriteRequest, 0, data);
}

Bytes fieldWriteOf(std::uint8_t id, ByteView field)
{
    Bytes data;
    appendField(data, id, field);
    return buildPacket(Command::WriteRequest, 0, data);
}

Bytes boxVariables(bool withSupply)
{
    Bytes ids{VarAnalogThreshold, VarOutputs, VarAnalogStates};
    // Relies on the voltage variables having consecutive IDs from VarAnalogVoltage1 on, one for
    // each input. The sum is an int, hence the cast back to one byte.
    for (std::size_t input = 0; input < AnalogInputCount; ++input)
        ids.push_back(static_cast<std::uint8_t>(VarAnalogVoltage1 + input));
    if (withSupply) {
        ids.push_back(VarSupplyVoltage);
        ids.push_back(VarWarnings);
    }
    return buildPacket(Command::ReadRequest, 0, ids);
}

} // namespace

Bytes SettingsReadRequest()
{
    return readOf({VarFirmwareVersion, VarMacAddress, VarIpAddress, VarSubnetMask, VarTcpTimeout, VarDeviceName,
                   VarUartSettings, VarDeviceType});
}

Bytes SupplyReadRequest()
{
    return readOf({VarWarnings, VarSupplyVoltage});
}

Bytes BoardReadRequest()
{
    return readOf({VarAd0, VarAd1, VarAd2, VarAd3, VarAd4, VarIoDirection1to8, VarIoState1to8, VarIoDirection9to16,
                   VarIoState9to16, VarIoDirection17to19, VarIoState17to19});
}

Bytes BoxReadRequest()
{
    return boxVariables(true);
}

Bytes BoxRefreshRequest()
{
    return boxVariables(false);
}

Bytes AdReadRequest()
{
    return readOf({VarAd0, VarAd1, VarAd2, VarAd3, VarAd4});
}

Bytes IoReadRequest()
{
    return readOf({VarIoDirection1to8, VarIoState1to8, VarIoDirection9to16, VarIoState9to16, VarIoDirection17to19,
                   VarIoState17to19});
}

Bytes UartSettingsWrite(std::uint8_t settings)
{
    return writeOf(VarUartSettings, settings);
}

Bytes TcpTimeoutWrite(std::uint8_t seconds)
{
    return writeOf(VarTcpTimeout, seconds);
}

Bytes IpAddressWrite(const Ipv4Bytes &address)
{
    return fieldWriteOf(VarIpAddress, address);
}

Bytes SubnetMaskWrite(const Ipv4Bytes &mask)
{
    return fieldWriteOf(VarSubnetMask, mask);
}

Bytes DeviceNameWrite(std::string_view name)
{
    // Filled with spaces first and then overwritten from the left: "ABC" leaves 13 spaces behind
    // it, and an empty name sends spaces only. The parentheses matter, since braces would make a
    // field of two bytes.
    Bytes field(DeviceNameSize, ' ');
    std::copy_n(name.begin(), std::min(name.size(), DeviceNameSize), field.begin());
    return fieldWriteOf(VarDeviceName, field);
}

Bytes SaveUserSettingsRequest()
{
    // The value is 0 here and in the two restore requests; the ID alone tells the module which
    // action is meant.
    return writeOf(VarSaveUserSettings, 0);
}

Bytes RestoreUserSettingsRequest()
{
    return writeOf(VarRestoreUserSettings, 0);
}

Bytes RestoreFactorySettingsRequest()
{
    return writeOf(VarRestoreFactorySettings, 0);
}

Bytes IoWriteRequest(const IoLines &lines)
{
    Bytes data;
    // The values are sent as they come, with no masking, so the caller keeps the unused upper bits
    // of the 17 to 19 pair as it wants them sent.
    appendItem(data, VarIoDirection1to8, lines.direction1to8);
    appendItem(data, VarIoState1to8, lines.state1to8);
    appendItem(data, VarIoDirection9to16, lines.direction9to16);
    appendItem(data, VarIoState9to16, lines.state9to16);
    appendItem(data, VarIoDirection17to19, lines.direction17to19);
    appendItem(data, VarIoState17to19, lines.state17to19);
    return buildPacket(Command::WriteRequest, 0, data);
}

Bytes BoxWriteRequest(std::uint32_t threshold, std::uint16_t outputs)
{
    Bytes data;
    // The box view has to be named for both items, or their widths would follow the board's form
    // of these variables. A threshold of 2.5 V arrives here as 163840, which is 0x00028000.
    appendItem(data, VarAnalogThreshold, threshold, DeviceView::Box);
    appendItem(data, VarOutputs, outputs, DeviceView::Box);
    return buildPacket(Command::WriteRequest, 0, data);
}

Bytes I2CScanRequest()
{
    // Header and checksum with no data between them; a receiver that drops empty packets would
    // never act on it.
    return buildPacket(Command::I2CScanRequest, 0, {});
}

std::optional<Bytes> I2CTransferRequest(std::uint16_t transferCount, std::uint8_t address, ByteView toWrite,
                                        std::uint8_t readCount)
{
    // Checked before the count is narrowed to a byte: 256 would otherwise be sent as a count of 0,
    // with the bytes still following it.
    if (toWrite.size() > MaxI2CWriteCount)
        return std::nullopt;
    // The data is the address, the write count, the bytes to write and the read count. Writing 00
    // 10 to address 0x50 and reading 4 bytes gives 50 02 00 10 04. With nothing to write, the read
    // count follows a zero count directly.
    Bytes data{address, static_cast<std::uint8_t>(toWrite.size())};
    data.insert(data.end(), toWrite.begin(), toWrite.end());
    data.push_back(readCount);
    return buildPacket(Command::I2CTransferRequest, transferCount, data);
}

Bytes VersionReadRequest()
{
    return readOf({VarDeviceType, VarFirmwareVersion});
}

Bytes ResetRequest()
{
    // Sent as a read, unlike the save and restore actions, which are writes.
    return readOf({VarProcessorReset});
}

Bytes DiscoveryRequest()
{
    return readOf({VarDeviceType, VarFirmwareVersion, VarDeviceName, VarMacAddress});
}

Bytes DeviceScanRequest()
{
    return readOf({VarDeviceType, VarMacAddress, VarFirmwareVersion, VarDeviceName});
}

Bytes ChangeIpRequest(const MacBytes &mac, const Ipv4Bytes &address, const Ipv4Bytes &mask)
{
    // Fourteen bytes with no IDs between them: six of MAC, four of address, four of mask. Their
    // positions alone tell them apart.
    Bytes data(mac.begin(), mac.end());
    data.insert(data.end(), address.begin(), address.end());
    data.insert(data.end(), mask.begin(), mask.end());
    return buildPacket(Command::ChangeIpRequest, 0x0001, data);
}

Bytes WebLoadStart()
{
    return buildPacket(Command::WebLoadStart, 0, {});
}

Bytes WebLoadBlock(std::size_t blockIndex, ByteView buffer)
{
    // Block 3 starts at byte 192. The offset travels in 24 bits, which limits the block index to
    // 262143.
    const std::size_t offset = blockIndex * WebBlockSize;
    Bytes data;
    data.reserve(6 + WebBlockSize);
    appendU24(data, static_cast<std::uint32_t>(offset));
    appendU24(data, static_cast<std::uint32_t>(WebBlockSize)); // the same in every block, the last one included
    // For a 150-byte buffer, block 2 starts at 128 and has 22 bytes left to copy; the comparison
    // keeps the unsigned subtraction from wrapping.
    const std::size_t available = offset < buffer.size() ? std::min(WebBlockSize, buffer.size() - offset) : 0;
    data.insert(data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                buffer.begin() + static_cast<std::ptrdiff_t>(offset + available));
    // Zeros bring a short last block up to the announced size, 42 of them in that example, so the
    // data is 70 bytes long in each block.
    data.resize(6 + WebBlockSize, 0x00);
    return buildPacket(Command::WebLoadBlock, 0x0001, data);
}

Bytes ActivateRequest(std::uint32_t bootFileSize)
{
    // Written out by hand because this size goes low byte first, unlike the big-endian packet
    // header: 0x012345 becomes 45 23 01. Bits above the 24th are lost.
    const Bytes data{static_cast<std::uint8_t>(bootFileSize), static_cast<std::uint8_t>(bootFileSize >> 8),
                     static_cast<std::uint8_t>(bootFileSize >> 16)};
    return buildPacket(Command::ActivateRequest, 0, data);
}

} // namespace tarn::protocol
