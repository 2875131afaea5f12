#include "backupreader.h"
#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"
#include "steps.h"

#include "common/outputfiles.h"

#include <QJsonDocument>

namespace tarn::ctl {

namespace {

const QCommandLineOption OutputOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                      QStringLiteral("Write the backup to this file (-: standard output)."),
                                      QStringLiteral("file"));

int runBackup(Invocation &invocation, const Arguments &arguments)
{
    const QString &address = arguments.address;
    const QString path = invocation.parser().value(OutputOption);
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

Command describeBackup()
{
    return {
        QStringLiteral("backup"),
        QStringLiteral("ADDR [{o}]"),
        QStringLiteral("Write every setting of a module as JSON (to FILE or standard output)."),
        QStringLiteral("The backup: {\"format\": \"tarnctl-settings\", \"formatVersion\": 1, \"mac\", \"type\",\n"
                       "\"version\", \"settings\": {\"baud\", \"flow\", \"timeout\", \"ip\", \"mask\", \"name\"}}.\n"
                       "A regular FILE is replaced whole or not at all (an earlier backup stays as it was\n"
                       "when this one cannot be written); a device or a FIFO is written into, never\n"
                       "replaced; -o - (or no -o) is standard output. A write that fails is exit 1.\n"
                       "With -o FILE, JSON: {\"address\", \"file\"}; on standard output the backup is the JSON.\n"
                       "A value the module did not report is null (a backup with a null is not applied)."),
        5000,
        oneModule("backup"),
        {OutputOption},
        runBackup};
}

} // namespace

const CommandRegistration registered{describeBackup};

} // namespace tarn::ctl
