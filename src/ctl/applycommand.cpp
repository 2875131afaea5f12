/*
 * Turns a backup file into setting changes and hands them to writeAndReport for the module at the
 * given address. The static object at the end enters the command in the registry before the
 * command table is built.
 */
#include "backupreader.h"
#include "commandtable.h"
#include "invocation.h"
#include "settingchange.h"

#include <QFile>

namespace tarn::ctl {

namespace {

const QCommandLineOption KeepIpOption(QStringLiteral("keep-ip"),
                                      QStringLiteral("Leave the module's own address as it is."));

void applyOptions(QCommandLineParser &parser)
{
    parser.addOption(KeepIpOption);
}

// A backup's settings written as `set` writes them.
int runApply(Invocation &invocation, const Arguments &arguments)
{
    // The table's shape for "apply" demands exactly an address and a file, so rest holds one entry
    // here and first() is valid.
    const QString &path = arguments.rest.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return invocation.usage(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    // The whole backup is checked before writeAndReport is reached, so a bad value in it changes
    // no setting.
    const auto changes = backupChanges(file.readAll(), path, invocation.parser().isSet(KeepIpOption));
    if (!changes)
        return invocation.usage(changes.error());
    return writeAndReport(invocation, arguments.address, *changes, false);
}

} // namespace

const CommandRegistration registered{"apply", runApply, applyOptions};

} // namespace tarn::ctl
