#pragma once

#include "settingchange.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace tarn::ctl {

// The settings backup: {"format": "tarnctl-settings", "formatVersion": 1, "mac", "type",
// "version", "settings": {KEY: VALUE}}.
inline const QString BackupFormatName = QStringLiteral("tarnctl-settings");
inline constexpr int BackupFormatVersion = 1;

// The backup of the settings as read (settingsJson).
QJsonObject backupOf(const QJsonObject &read);

// A backup's settings as the changes `set` would make (without the module's own address when
// `keepIp`); a message naming the file (`path`) otherwise. Any bytes are read safely.
protocol::Result<std::vector<SettingChange>, QString> backupChanges(const QByteArray &content, const QString &path,
                                                                    bool keepIp);

} // namespace tarn::ctl
