/*
 * Turns what the operator typed into the bytes of one UART send, or into an error with no bytes.
 * uartSendBytes picks the converter for the mode, adds the chosen end bytes to its result and then
 * checks the size of a value send. No state is kept between calls, and errors travel back as the
 * Outcome.
 */
#include "uartsend.h"

#include "protocol/checksum.h"

namespace tarn::config {

namespace {

constexpr std::uint8_t NullByte = 0x00;
constexpr std::uint8_t CarriageReturn = 0x0D;
constexpr std::uint8_t LineFeed = 0x0A;
constexpr char16_t LastLatin1 = 0xFF;

Outcome<protocol::Bytes> textBytes(const QString &text)
{
    for (const QChar c : text) {
        // The UART carries the 8-bit character set: a character outside it would go out as
        // another one.
        if (c.unicode() > LastLatin1) {
            return SendTextError{SendTextError::Kind::OutsideCharacterSet, QString(c),
                                 QStringLiteral("The text holds the character '%1', which the UART's 8-bit "
                                                "character set does not have. Nothing was sent.")
                                     .arg(c)};
        }
    }
    // toLatin1 gives one byte per character here, since the loop has turned away everything above
    // 0xFF.
    const QByteArray latin1 = text.toLatin1();
    return protocol::Bytes(latin1.begin(), latin1.end());
}

template <typename Convert>
Outcome<protocol::Bytes> tokenBytes(const QString &text, Convert convert)
{
    const QStringList tokens = uartSendTokens(text);
    protocol::Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(tokens.size()) + 5);
    for (const QString &token : tokens) {
        const protocol::Converted<std::uint8_t> value = convert(token);
        // The first token that does not convert ends the send, and the bytes gathered so far are
        // dropped.
        if (!value)
            return SendTextError::conversion(value.error());
        bytes.push_back(*value);
    }
    return bytes;
}

void appendEndBytes(protocol::Bytes &bytes, UartEndBytes endBytes)
{
    if (endBytes.null)
        bytes.push_back(NullByte);
    if (endBytes.cr)
        bytes.push_back(CarriageReturn);
    if (endBytes.lf)
        bytes.push_back(LineFeed);
    // Has to stay last: the checksum also covers the NUL, CR and LF added above.
    if (endBytes.checksum)
        protocol::AppendChecksum(bytes);
}

} // namespace

QStringList uartSendTokens(const QString &text)
{
    // split keeps empty parts and returns at least one, so last() is valid. "41 " gives "41"; "41
    // " with two spaces gives "41" and one empty token.
    QStringList tokens = text.split(u' ');
    if (tokens.last().isEmpty())
        tokens.removeLast();
    return tokens;
}

Outcome<protocol::Bytes> uartSendBytes(UartSendMode mode, const QString &text, UartEndBytes endBytes)
{
    if (text.isEmpty())
        return protocol::Bytes();
    Outcome<protocol::Bytes> data = mode == UartSendMode::Text ? textBytes(text)
        : mode == UartSendMode::Hex                            ? tokenBytes(text, hexTokenValue)
                                                               : tokenBytes(text, decimalTokenValue);
    if (!data)
        return data;
    protocol::Bytes bytes = *data;
    // Added before the size check, so 64999 values plus a checksum make 65001 bytes and are
    // refused, while exactly 65000 bytes pass.
    appendEndBytes(bytes, endBytes);
    // The text send writes the edit's text as it stands; the value sends fill a buffer of
    // UartSendBufferSize bytes, and a cut would send data the operator did not ask for.
    if (mode != UartSendMode::Text && bytes.size() > UartSendBufferSize) {
        return SendTextError{SendTextError::Kind::TooManyBytes, QString(),
                             QStringLiteral("The data makes %1 bytes with its end bytes and checksum; at most %2 "
                                            "bytes are sent at once. Nothing was sent.")
                                 .arg(bytes.size())
                                 .arg(UartSendBufferSize)};
    }
    return bytes;
}

} // namespace tarn::config
