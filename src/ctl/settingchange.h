#pragma once

#include "protocol/device.h"
#include "protocol/result.h"
#include "protocol/texts.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarn::config {
class MainPort;
}

namespace tarn::ctl {

class Invocation;
class ModuleLink;

// The settings `set` and `apply` write, by the keys of the command line and of a backup file.
inline const QStringList SettingKeys{QStringLiteral("baud"), QStringLiteral("flow"), QStringLiteral("timeout"),
                                     QStringLiteral("ip"),   QStringLiteral("mask"), QStringLiteral("name")};

// One validated setting, ready to be written: the text as given (for messages) and its value.
struct SettingChange {
    QString key;
    QString text;
    std::variant<std::uint32_t, bool, std::uint8_t, protocol::Ipv4Bytes, std::string> value;
};

// Validates KEY=VALUE by the windows' rules (a rate of the module's list, flow on/off, time-out
// 0 or 30 to 255 seconds, a dotted IPv4 address and mask, a name of up to 16 Latin-1
// characters). A message naming the key and value when it fails.
protocol::Result<SettingChange, QString> parseSetting(const QString &key, const QString &value);
protocol::Result<std::vector<SettingChange>, QString> parseSettings(const QStringList &assignments);

// Writes each change, one request each, reads everything back and checks that each value is
// shown; with `save`, stores them as the user settings after. False with the link's error, or
// with `mismatches` naming each value the module did not take.
bool writeSettings(ModuleLink &link, const std::vector<SettingChange> &changes, bool save, QStringList &mismatches);

// Connects, writes the changes as above and reports them (`set` and `apply`); the exit status.
// With `resetTimeoutMs`, the module is then reset and waited for that long (resetAndWait).
int writeAndReport(Invocation &invocation, const QString &address, const std::vector<SettingChange> &changes, bool save,
                   int resetTimeoutMs = 0);

// The settings as text values under the keys above, plus the module's identity.
QJsonObject settingsJson(const config::MainPort &port);

} // namespace tarn::ctl
