#include "backupreader.h"

#include <QJsonDocument>

#include <algorithm>

namespace tarn::ctl {

// A key that `read` lacks gives an undefined value, which QJsonObject does not store: it is then
// absent from the backup, and backupChanges refuses that backup.
QJsonObject backupOf(const QJsonObject &read)
{
    QJsonObject settings;
    for (const QString &key : SettingKeys)
        settings.insert(key, read.value(key));
    return {{QStringLiteral("format"), BackupFormatName},
            {QStringLiteral("formatVersion"), BackupFormatVersion},
            {QStringLiteral("mac"), read.value(QStringLiteral("mac"))},
            {QStringLiteral("type"), read.value(QStringLiteral("type"))},
            {QStringLiteral("version"), read.value(QStringLiteral("version"))},
            {QStringLiteral("settings"), settings}};
}

protocol::Result<Backup, QString> backupChanges(const QByteArray &content, const QString &path, bool keepIp)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("'%1' is not JSON: %2").arg(path, error.errorString());
    const QJsonObject backup = document.object();
    if (backup.value(QStringLiteral("format")).toString() != BackupFormatName
        || backup.value(QStringLiteral("formatVersion")).toInt() != BackupFormatVersion)
        return QStringLiteral("'%1' is not a tarnctl settings backup (format %2, version %3)")
            .arg(path, BackupFormatName)
            .arg(BackupFormatVersion);
    const QJsonObject settings = backup.value(QStringLiteral("settings")).toObject();
    QStringList assignments;
    for (const QString &key : SettingKeys) {
        if (keepIp && key == QLatin1String("ip"))
            continue;
        const QJsonValue value = settings.value(key);
        if (value.isUndefined() || value.isNull())
            return QStringLiteral("'%1' has no value for '%2'").arg(path, key);
        if (value.isBool())
            assignments.append(key + (value.toBool() ? QStringLiteral("=on") : QStringLiteral("=off")));
        else if (value.isDouble())
            assignments.append(QStringLiteral("%1=%2").arg(key).arg(value.toInteger()));
        else
            assignments.append(QStringLiteral("%1=%2").arg(key, value.toString()));
    }
    auto parsed = parseSettings(assignments);
    if (!parsed)
        return QStringLiteral("'%1': %2").arg(path, parsed.error());
    return Backup{*std::move(parsed), backup.value(QStringLiteral("mac")).toString()};
}

std::optional<QString> addressCopyRefusal(const Backup &backup, const QString &path, const QJsonObject &read)
{
    const bool copiesAddress =
        std::any_of(backup.changes.begin(), backup.changes.end(),
                    [](const SettingChange &change) { return change.key == QLatin1String("ip"); });
    // Written by backup, in the one form MAC addresses take in tarnctl; ':' and case are forgiven.
    const auto normal = [](QString mac) { return mac.replace(QLatin1Char(':'), QLatin1Char('-')).toUpper(); };
    const QString own = read.value(QStringLiteral("mac")).toString();
    if (!copiesAddress || (!backup.mac.isEmpty() && normal(backup.mac) == normal(own)))
        return std::nullopt;
    const QString source = backup.mac.isEmpty() ? QStringLiteral("names no module")
                                                : QStringLiteral("is the backup of %1").arg(backup.mac);
    return QStringLiteral("'%1' %2, not of this module (%3): its address would answer for two modules "
                          "(--keep-ip keeps this module's own, --force copies it)")
        .arg(path, source, own.isEmpty() ? QStringLiteral("MAC not reported") : own);
}

} // namespace tarn::ctl
