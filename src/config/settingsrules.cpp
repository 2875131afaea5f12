/*
 * Checks or converts single settings on their way from typed values to the form the module takes,
 * without keeping state.
 */
#include "settingsrules.h"

#include "protocol/variables.h"

#include <QList>

namespace tarn::config {

TcpTimeoutCheck checkTcpTimeout(int seconds)
{
    // Has to come before the lower limit, which would otherwise refuse 0 as too short.
    if (seconds == 0)
        return TcpTimeoutCheck::AskDisable;
    if (seconds < ShortestTcpTimeout)
        return TcpTimeoutCheck::TooShort;
    return TcpTimeoutCheck::Accept;
}

std::string deviceNameBytes(const QString &text)
{
    std::string bytes;
    // Walks whole code points, so a character stored as a surrogate pair takes one place and gives
    // one '?', not two.
    for (const char32_t character : text.toUcs4()) {
        if (bytes.size() == protocol::DeviceNameSize)
            break;
        bytes.push_back(character <= 0xFF ? static_cast<char>(static_cast<unsigned char>(character)) : '?');
    }
    return bytes;
}

protocol::Ipv4Bytes addressFromParts(const std::array<QString, 4> &parts)
{
    protocol::Ipv4Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(protocol::ParseInt(parts[i].toStdString()).value() & 0xFF);
    return bytes;
}

} // namespace tarn::config
