#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace tarn::netclient {

// The IPv4 address of a text that passes the windows' address check, its four parts read as
// decimal numbers: "192.168.001.050" is 192.168.1.50. (The system's own parser would read a
// leading zero as octal and reach 192.168.1.40, a module the operator never named.)
// No address for any other text.
std::optional<QHostAddress> dottedIPv4(const QString &text);

} // namespace tarn::netclient
