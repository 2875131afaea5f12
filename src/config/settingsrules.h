#pragma once

#include "protocol/texts.h"
#include "protocol/variabletable.h"

#include <QString>

#include <array>
#include <string>

// The rules the controller applies to a setting before it writes it, for every front end.
namespace tarn::config {

// Seconds of silence after which the module drops a TCP connection; 0 means never.
inline constexpr int ShortestTcpTimeout = protocol::variableRow(protocol::VarTcpTimeout).limits.lowest;
inline constexpr int LongestTcpTimeout = protocol::variableRow(protocol::VarTcpTimeout).limits.highest;

enum class TcpTimeoutCheck {
    Accept,
    TooShort,   // 1 to 29: refused with "Timeout must be > 30[s]", the value becomes 30
    AskDisable, // 0: only once the operator has confirmed "Do you really want to disable TCP timeout?"
};
TcpTimeoutCheck checkTcpTimeout(int seconds);

// The module stores the name as 16 8-bit characters: the first 16 characters of the text, each
// as its Latin-1 code, '?' for a character Latin-1 does not have. The request pads with spaces.
std::string deviceNameBytes(const QString &text);

// The four parts of an address or mask as the module takes them: the lowest 8 bits of each
// decimal number, with no range check (300 gives 0x2C). A part that is not a number throws the
// conversion error naming it.
protocol::Ipv4Bytes addressFromParts(const std::array<QString, 4> &parts);

} // namespace tarn::config
