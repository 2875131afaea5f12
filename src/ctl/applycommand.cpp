#include "backupreader.h"
#include "commandtable.h"
#include "invocation.h"
#include "settingchange.h"

#include <QFile>

namespace tarn::ctl {

namespace {

const QCommandLineOption KeepIpOption(QStringLiteral("keep-ip"),
                                      QStringLiteral("Leave the module's own address as it is."));

const QCommandLineOption ForceOption(QStringLiteral("force"),
                                     QStringLiteral("Copy the address of another module's backup (two modules will "
                                                    "answer at it until one is changed)."));

void applyOptions(QCommandLineParser &parser)
{
    parser.addOptions({KeepIpOption, ForceOption});
}

// A backup's settings written as `set` writes them.
int runApply(Invocation &invocation, const Arguments &arguments)
{
    const QString &path = arguments.rest.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return invocation.usage(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    const auto backup = backupChanges(file.readAll(), path, invocation.parser().isSet(KeepIpOption));
    if (!backup)
        return invocation.usage(backup.error());
    SettingsRun run;
    // A clone must not take the original's address unasked: checked with the MAC read.
    if (!invocation.parser().isSet(ForceOption))
        run.refuse = [&backup, &path](const QJsonObject &read) { return addressCopyRefusal(*backup, path, read); };
    return writeAndReport(invocation, arguments.address, backup->changes, run);
}

} // namespace

const CommandRegistration registered{"apply", runApply, applyOptions};

} // namespace tarn::ctl
