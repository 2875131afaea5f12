#include "backupreader.h"
#include "commandtable.h"
#include "fleetrunner.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"
#include "steps.h"

#include "common/outputfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace tarn::ctl {

namespace {

const QCommandLineOption OutputOption(
    QStringList{QStringLiteral("o"), QStringLiteral("output")},
    QStringLiteral("Write the backup to this file (-: standard output), or into this folder."), QStringLiteral("file"));

int backupTo(Invocation &invocation, const QString &address, const QString &path)
{
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const QByteArray backup = QJsonDocument(backupOf(settingsJson(link.mainPort()))).toJson(QJsonDocument::Indented);
    const bool toStandardOutput = path.isEmpty() || path == common::StandardOutputName;
    // Whole or not at all: an earlier backup stays as it was when this one cannot be written;
    // a device or a FIFO is written into.
    if (const auto written = common::writeOutput(toStandardOutput ? common::StandardOutputName : path, backup);
        !written)
        return invocation.fail({written.error().message, steps::WriteFile},
                               {{QStringLiteral("file"), toStandardOutput ? QJsonValue() : QJsonValue(path)}});
    // On standard output the backup is the result, in JSON already.
    if (toStandardOutput)
        return ExitOk;
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), address}, {QStringLiteral("file"), path}});
    else
        invocation.result(QStringLiteral("%1: settings written to %2").arg(address, path));
    return ExitOk;
}

int runBackup(Invocation &invocation, const Arguments &arguments)
{
    const QString path = invocation.parser().value(OutputOption);
    const bool toFolder = !path.isEmpty() && path != common::StandardOutputName && QFileInfo(path).isDir();
    if (arguments.addresses.size() > 1 && !toFolder)
        return invocation.usage(
            QStringLiteral("the backups of several modules go into a folder, one file each: -o takes an existing "
                           "folder"));
    // ADDR.json: the address the backup is applied to again.
    return runOnModules(invocation, arguments.addresses, [&](Invocation &module, const QString &address) {
        return backupTo(module, address, toFolder ? QDir(path).filePath(address + QStringLiteral(".json")) : path);
    });
}

Command describeBackup()
{
    return {QStringLiteral("backup"),
            QStringLiteral("ADDR... [{o}] [{parallel}]"),
            QStringLiteral("Write every setting of a module as JSON (to FILE or standard output)."),
            severalModulesHelp()
                + QStringLiteral(
                      "\nThe backup: {\"format\": \"tarnctl-settings\", \"formatVersion\": 1, \"mac\", \"type\",\n"
                      "\"version\", \"settings\": {\"baud\", \"flow\", \"timeout\", \"ip\", \"mask\", \"name\"}}.\n"
                      "A regular FILE is replaced whole or not at all (an earlier backup stays as it was\n"
                      "when this one cannot be written); a device or a FIFO is written into, never\n"
                      "replaced; -o - (or no -o) is standard output. A write that fails is exit 1.\n"
                      "With -o FILE, JSON: {\"address\", \"file\"}; on standard output the backup is the JSON.\n"
                      "A value the module did not report is null (a backup with a null is not applied).\n"
                      "-o FOLDER (an existing folder; required for several modules): each module's backup\n"
                      "is FOLDER/ADDR.json, the address it was read at, replaced whole as above (JSON as for\n"
                      "-o FILE). Restore one with '%1 apply ADDR FOLDER/ADDR.json', every one with\n"
                      "  for f in FOLDER/*.json; do %1 apply \"$(basename \"$f\" .json)\" \"$f\"; done")
                      .arg(ProgramName),
            5000,
            moduleList("backup"),
            {OutputOption, parallelOption()},
            runBackup};
}

} // namespace

const CommandRegistration registered{describeBackup};

} // namespace tarn::ctl
