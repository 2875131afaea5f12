/*
 * Turns address and byte texts into I2C request packets, formats replies, and sends transfers and
 * scans through the main port. The free functions keep no state. A transfer runs from text to
 * bytes, then to a numbered request, then to send(), and a failure at an earlier step passes
 * through send() as an error without reaching the port. The bus's only changing state is the
 * transfer count, raised once per transfer request whether or not the request can be built.
 */
#include "i2cbus.h"

#include "mainport.h"

#include "protocol/requests.h"
#include "protocol/texts.h"

#include <algorithm>
#include <string_view>

namespace tarn::config {

namespace {

const QString AddressPrefix = QStringLiteral("0x");
constexpr qsizetype AddressTextLength = 4; // "0x" and two hexadecimal digits

// With the first digit held to 7, two accepted digits cannot exceed 0x7F, so the caller needs no
// range check.
bool allowedAddressDigit(qsizetype place, QChar c)
{
    if (place == 0)
        return c >= u'0' && c <= u'7';
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

SendTextError notAnAddress(const QString &text)
{
    return {SendTextError::Kind::BadAddress, text,
            QStringLiteral("'%1' is not an I2C address: give 0x00 to 0x7F, or 0 to 127.").arg(text)};
}

} // namespace

QString i2cAddressText(int address)
{
    // Limiting comes before the narrowing cast: 300 becomes 0x7F, where the cast alone would give
    // 0x2C.
    return i2cHexText(static_cast<std::uint8_t>(std::clamp(address, 0, LastI2CAddress)));
}

QString i2cHexText(std::uint8_t byte)
{
    return AddressPrefix + QString::fromStdString(protocol::HexByteText(byte));
}

I2CAddressCheck checkI2CAddressText(const QString &text)
{
    I2CAddressCheck check;
    if (!text.startsWith(AddressPrefix)) {
        check.text = AddressPrefix;
        return check;
    }
    // The cut comes before the digit check, so a third digit never moves up to replace a removed
    // one: "0x9123" is cut to "91", the 9 is removed, and "0x1" is left without an address.
    QString digits = text.mid(AddressPrefix.size(), AddressTextLength - AddressPrefix.size());
    for (qsizetype place = 0; place < digits.size();) {
        if (allowedAddressDigit(place, digits[place])) {
            ++place;
            continue;
        }
        // The next character moves into this place and is checked there.
        digits.remove(place, 1);
        check.characterRemoved = true;
    }
    check.text = AddressPrefix + digits;
    if (check.text.size() == AddressTextLength)
        check.address = protocol::ParseHexByte(digits.toStdString()).value();
    return check;
}

Outcome<std::uint8_t> parseI2CAddress(const QString &text)
{
    bool ok = false;
    // A prefixed text of more than four characters skips the conversion, so `ok` stays false and
    // it is refused below. "0x" alone fails too, having no digits.
    const int value = text.startsWith(AddressPrefix, Qt::CaseInsensitive)
        ? (text.size() <= AddressTextLength ? text.mid(AddressPrefix.size()).toInt(&ok, 16) : 0)
        : text.toInt(&ok, 10);
    // toInt() accepts spaces around a number, so the comparison with the trimmed text is what
    // refuses " 5".
    if (!ok || value < 0 || value > LastI2CAddress || text.trimmed() != text)
        return notAnAddress(text);
    return static_cast<std::uint8_t>(value);
}

Outcome<protocol::Bytes> i2cBytesToWrite(const QString &text)
{
    protocol::Bytes bytes;
    QStringView rest = text;
    // "A2  3F" with two spaces gives A2 00 3F. A space at the end adds no byte, as nothing is left
    // for the step after the loop.
    for (auto space = rest.indexOf(u' '); space >= 0; space = rest.indexOf(u' ')) {
        const auto value = hexTokenValue(rest.left(space));
        if (!value)
            return SendTextError::conversion(value.error());
        bytes.push_back(*value);
        rest = rest.mid(space + 1);
    }
    if (!rest.isEmpty()) {
        const auto value = hexTokenValue(rest.left(2));
        if (!value)
            return SendTextError::conversion(value.error());
        bytes.push_back(*value);
    }
    return bytes;
}

std::optional<QByteArray> i2cBytesRead(const QByteArray &replyData, int readCount)
{
    if (readCount == 0)
        return QByteArray();
    if (replyData.size() != readCount)
        return std::nullopt;
    return replyData;
}

QString i2cReplyLine(protocol::ByteView data)
{
    QString line;
    // Three characters per byte: two digits and the space, which also follows the last byte.
    line.reserve(static_cast<qsizetype>(data.size()) * 3);
    for (const std::uint8_t byte : data)
        line += QString::fromStdString(protocol::HexByteText(byte)) + u' ';
    return line;
}

I2CBus::I2CBus(MainPort &mainPort)
    : m_mainPort(mainPort)
{
}

Outcome<protocol::Bytes> I2CBus::transferRequest(std::uint8_t address, protocol::ByteView toWrite,
                                                 std::uint8_t readCount)
{
    ++m_transferCount;
    // The identifier is the count's low 16 bits: the 65 537th transfer carries 00 01 again.
    auto request =
        protocol::I2CTransferRequest(static_cast<std::uint16_t>(m_transferCount), address, toWrite, readCount);
    if (!request) {
        return SendTextError{SendTextError::Kind::TooManyBytes, QString(),
                             QStringLiteral("Too many bytes to write: %1 given, at most %2 in one transfer.")
                                 .arg(toWrite.size())
                                 .arg(protocol::MaxI2CWriteCount)};
    }
    return std::move(*request);
}

Outcome<protocol::Bytes> I2CBus::transferRequest(std::uint8_t address, const QString &toWrite, std::uint8_t readCount)
{
    const Outcome<protocol::Bytes> bytes = i2cBytesToWrite(toWrite);
    if (!bytes) {
        // The overload that counts is not reached on this path; on success it alone counts, so no
        // transfer is counted twice.
        ++m_transferCount; // a transfer stopped by a bad character still counts
        return bytes.error();
    }
    return transferRequest(address, *bytes, readCount);
}

Outcome<bool> I2CBus::transfer(std::uint8_t address, protocol::ByteView toWrite, std::uint8_t readCount)
{
    return send(transferRequest(address, toWrite, readCount));
}

Outcome<bool> I2CBus::transfer(std::uint8_t address, const QString &toWrite, std::uint8_t readCount)
{
    return send(transferRequest(address, toWrite, readCount));
}

bool I2CBus::scan()
{
    return m_mainPort.send(protocol::I2CScanRequest());
}

// An error means that no request could be built; a value of false means that the main port did not
// send it. Callers have to test both.
Outcome<bool> I2CBus::send(const Outcome<protocol::Bytes> &request)
{
    if (!request)
        return request.error();
    return m_mainPort.send(*request);
}

} // namespace tarn::config
