#include "commands.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"

#include "webload/webfilelist.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace tarn::ctl {

namespace {

const QCommandLineOption OutputOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                      QStringLiteral("Write the backup to this file."), QStringLiteral("file"));
const QCommandLineOption KeepIpOption(QStringLiteral("keep-ip"),
                                      QStringLiteral("Leave the module's own address as it is."));
const QString FormatName = QStringLiteral("tarnctl-settings");
constexpr int FormatVersion = 1;

QJsonObject backupOf(const QJsonObject &read)
{
    QJsonObject settings;
    for (const QString &key : SettingKeys)
        settings.insert(key, read.value(key));
    return {{QStringLiteral("format"), FormatName},
            {QStringLiteral("formatVersion"), FormatVersion},
            {QStringLiteral("mac"), read.value(QStringLiteral("mac"))},
            {QStringLiteral("type"), read.value(QStringLiteral("type"))},
            {QStringLiteral("version"), read.value(QStringLiteral("version"))},
            {QStringLiteral("settings"), settings}};
}

// A backup's settings as the changes `set` would make; a message naming the file otherwise.
std::variant<std::vector<SettingChange>, QString> changesOf(const QString &path, bool keepIp)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("'%1' is not JSON: %2").arg(path, error.errorString());
    const QJsonObject backup = document.object();
    if (backup.value(QStringLiteral("format")).toString() != FormatName
        || backup.value(QStringLiteral("formatVersion")).toInt() != FormatVersion)
        return QStringLiteral("'%1' is not a tarnctl settings backup (format %2, version %3)")
            .arg(path, FormatName)
            .arg(FormatVersion);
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
    if (const auto *message = std::get_if<QString>(&parsed))
        return QStringLiteral("'%1': %2").arg(path, *message);
    return parsed;
}

} // namespace

void backupOptions(QCommandLineParser &parser)
{
    parser.addOption(OutputOption);
}

int runBackup(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 1)
        return invocation.usage(QStringLiteral("backup takes one module address"));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    invocation.setAddress(*address);
    const QString path = invocation.parser().value(OutputOption);
    ModuleLink link(invocation, *address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const QByteArray backup = QJsonDocument(backupOf(settingsJson(link.mainPort()))).toJson(QJsonDocument::Indented);
    if (path.isEmpty()) {
        std::fwrite(backup.constData(), 1, static_cast<std::size_t>(backup.size()), stdout);
        return ExitOk;
    }
    // Whole or not at all: an earlier backup stays as it was when this one cannot be written.
    if (const auto error = webload::writeWholeFile(path, backup))
        return invocation.fail({error->message, QStringLiteral("write file")}, {{QStringLiteral("file"), path}});
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), *address}, {QStringLiteral("file"), path}});
    else
        invocation.result(QStringLiteral("%1: settings written to %2").arg(*address, path));
    return ExitOk;
}

void applyOptions(QCommandLineParser &parser)
{
    parser.addOption(KeepIpOption);
}

int runApply(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 2)
        return invocation.usage(QStringLiteral("apply takes a module address and a backup file"));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    auto changes = changesOf(arguments[1], invocation.parser().isSet(KeepIpOption));
    if (const auto *error = std::get_if<QString>(&changes))
        return invocation.usage(*error);
    return writeAndReport(invocation, *address, std::get<std::vector<SettingChange>>(changes), false);
}

} // namespace tarn::ctl
