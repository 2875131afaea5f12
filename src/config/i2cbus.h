#pragma once

#include "texttobytes.h"

#include "protocol/bytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The I2C bus master of the module's main port (8010): addresses, the bytes to write, the
// requests and the texts their replies are shown as.
namespace tarn::config {

class MainPort;

// 7-bit addresses.
inline constexpr int LastI2CAddress = 0x7F;
// The most bytes the tools ask one transfer to read back.
inline constexpr int MostI2CBytesRead = 50;

// "0x" and two upper-case hexadecimal digits, the value limited to 0 to 0x7F: how the address
// edit shows the spin edit's value.
QString i2cAddressText(int address);
// "0x" and the byte's two upper-case hexadecimal digits: an address as a scan reply lists it.
QString i2cHexText(std::uint8_t byte);

// The address edit's rules applied to a text until it stands: a text without "0x" becomes
// "0x" alone; more than two digits are cut; a digit not allowed in its place (the first 0 to 7,
// the second 0 to 9 or A to F, upper case only) is removed and what remains is checked again in
// its new place. A complete text gives its address.
struct I2CAddressCheck {
    QString text;
    bool characterRemoved = false;
    std::optional<std::uint8_t> address;
};
I2CAddressCheck checkI2CAddressText(const QString &text);

// An address as a script writes it: "0x" and one or two hexadecimal digits in either case, or a
// decimal number; 0 to 0x7F.
Outcome<std::uint8_t> parseI2CAddress(const QString &text);

// The bytes to write from a text such as "A2 3F": each part before a space is one byte (the
// value of its last two characters; an empty part, as between two spaces, gives 0x00); the rest
// after the last space gives one more byte from its first two characters, if it is not empty.
// A character read that is not a hexadecimal digit is the conversion error naming it.
Outcome<protocol::Bytes> i2cBytesToWrite(const QString &text);

// The bytes a completed transfer (reply 0x0003) read, `readCount` having been asked. A
// write-only transfer read nothing, whatever its reply carries: a module may answer one with a
// byte, as a reply without data is never passed on, and that byte is not data from the slave.
// No value: the reply holds another count of bytes than was asked.
std::optional<QByteArray> i2cBytesRead(const QByteArray &replyData, int readCount);

// A transfer reply as one line: every byte as two upper-case hexadecimal digits and a space.
QString i2cReplyLine(protocol::ByteView data);

// The transfers and scans over one main port. Each transfer request carries the count of
// transfer requests made so far, this one included, as its packet identifier; the main port
// holds its bus (MainPort::i2cBus()), so every window and script of the session shares the count.
class I2CBus {
public:
    explicit I2CBus(MainPort &mainPort);

    // Transfer requests made so far, sent or not.
    std::uint32_t transferCount() const { return m_transferCount; }

    // Counts one transfer, then builds its request: the count of bytes to write travels in one
    // byte, so more than 255 bytes give an error. A refused transfer still counts.
    Outcome<protocol::Bytes> transferRequest(std::uint8_t address, protocol::ByteView toWrite, std::uint8_t readCount);
    // The same with the bytes to write as typed (i2cBytesToWrite): a conversion error counts too.
    Outcome<protocol::Bytes> transferRequest(std::uint8_t address, const QString &toWrite, std::uint8_t readCount);

    // Counts, builds and sends one transfer. The value: whether it went out (a connection for the
    // main port stands). The reply comes as MainPort::i2cTransferReplied.
    Outcome<bool> transfer(std::uint8_t address, protocol::ByteView toWrite, std::uint8_t readCount);
    Outcome<bool> transfer(std::uint8_t address, const QString &toWrite, std::uint8_t readCount);

    // Sends I2CScanRequest; false when no connection for the main port stands. The reply, the
    // addresses that answered, comes as MainPort::i2cScanReplied.
    bool scan();

private:
    Outcome<bool> send(const Outcome<protocol::Bytes> &request);

    MainPort &m_mainPort;
    std::uint32_t m_transferCount = 0;
};

} // namespace tarn::config
