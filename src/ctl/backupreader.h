#pragma once

#include "settingchange.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tarn::ctl {

// The settings backup: {"format": "tarnctl-settings", "formatVersion": 1, "mac", "type",
// "version", "settings": {KEY: VALUE}}.
inline const QString BackupFormatName = QStringLiteral("tarnctl-settings");
inline constexpr int BackupFormatVersion = 1;

// The backup of the settings as read (settingsJson).
QJsonObject backupOf(const QJsonObject &read);

// What a backup gives to apply: the changes `set` would make (without the module's own address
// when `keepIp`), and the MAC of the module it was taken from (empty when it names none).
struct Backup {
    std::vector<SettingChange> changes;
    QString mac;
};

// A backup read; a message naming the file (`path`) otherwise. Any bytes are read safely.
protocol::Result<Backup, QString> backupChanges(const QByteArray &content, const QString &path, bool keepIp);

// Why a backup's address may not be given to the module read (`read`, SETTINGS): it was taken
// from another module, or names none, and two modules would answer at one address. Nothing when
// the backup keeps the module's address, or is the module's own.
std::optional<QString> addressCopyRefusal(const Backup &backup, const QString &path, const QJsonObject &read);

} // namespace tarn::ctl
