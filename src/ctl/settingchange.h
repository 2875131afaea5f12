#pragma once

#include "protocol/device.h"
#include "protocol/result.h"
#include "protocol/texts.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn::config {
class MainPort;
struct ModuleSettings;
} // namespace tarn::config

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
// characters), and refuses an address or mask that would cut the module off (0.0.0.0, a
// broadcast, multicast and above, a mask that is not contiguous or leaves no host; with both an
// address and a mask, the network's or broadcast address). A message naming the key and value
// when it fails.
protocol::Result<SettingChange, QString> parseSetting(const QString &key, const QString &value);
protocol::Result<std::vector<SettingChange>, QString> parseSettings(const QStringList &assignments);

// An address or a mask as tarnctl shows it: plain dotted numbers.
QString addressText(const protocol::Ipv4Bytes &bytes);

// What the changes would do with the settings read: an address without a mask checked with the
// module's mask, a mask without an address with the module's address. A usage error's message
// when they would cut the module off; nothing is sent before this has passed.
std::optional<QString> refusalAgainst(const config::ModuleSettings &read, const std::vector<SettingChange> &changes);

// Writes each change, one request each, reads everything back and checks that each value is
// shown; with `save`, stores them as the user settings after. The settings must have been read
// (the UART byte's other half is kept as read). False with the link's error, or with
// `mismatches` naming each value the module did not take.
bool writeSettings(ModuleLink &link, const std::vector<SettingChange> &changes, bool save, QStringList &mismatches);

// What `set` and `apply` are asked beyond the changes.
struct SettingsRun {
    bool save = false; // store them as the user settings after
    bool plan = false; // read and check as a real run, write nothing, list what would change
    // A further check of the settings read (SETTINGS as settingsJson gives them) before anything
    // is written: a usage error's message when it refuses.
    std::function<std::optional<QString>(const QJsonObject &read)> refuse;
    // When above zero, the module is then reset and waited for that long (resetAndWait).
    int resetTimeoutMs = 0;
};

// Connects, reads, checks, writes the changes as above and reports them (`set` and `apply`);
// the exit status.
int writeAndReport(Invocation &invocation, const QString &address, const std::vector<SettingChange> &changes,
                   const SettingsRun &run);

// The plan of `set --plan`: each change whose value differs from the one read, in the form the
// read-back shows ({"key", "from", "to"}), and the report of it; the exit status.
int reportPlan(Invocation &invocation, const QString &address, const config::MainPort &port,
               const std::vector<SettingChange> &changes);

// "next-reset" when the changes hold the module's address or mask (it keeps answering at its
// present address until then), "now" otherwise.
QString takesEffect(const std::vector<SettingChange> &changes);

// The settings as text values under the keys above, plus the module's identity.
QJsonObject settingsJson(const config::MainPort &port);

} // namespace tarn::ctl
