#include "backupreader.h"
#include "commandtable.h"
#include "fleetrunner.h"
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
    const bool keepIp = invocation.parser().isSet(KeepIpOption);
    if (invocation.parser().isSet(ForceOption) && !keepIp && arguments.addresses.size() > 1)
        return invocation.usage(QStringLiteral("--force copies the backup's address to every module named: apply it to "
                                               "one module at a time, or give --keep-ip"));
    SettingsRun run;
    // A clone must not take the original's address unasked: checked with the MAC read.
    if (!invocation.parser().isSet(ForceOption))
        run.refuse = [&backup, &path](const QJsonObject &read) { return addressCopyRefusal(*backup, path, read); };
    return runOnModules(invocation, arguments.addresses, [&](Invocation &module, const QString &address) {
        return writeAndReport(module, address, backup->changes, run);
    });
}

Command describeApply()
{
    return {QStringLiteral("apply"),
            QStringLiteral("ADDR... FILE [{keep-ip} | {force}] [{parallel}]"),
            QStringLiteral("Write a backup's settings to a module (the same or a clone) and verify them."),
            severalModulesHelp()
                + QStringLiteral("\nFILE is the last argument. With several modules, the one backup goes to each (a\n"
                                 "module whose MAC it does not name is refused as below; --force needs --keep-ip).\n"
                                 "--keep-ip leaves the module's own address as it is. The backup of another module\n"
                                 "(its MAC differs from the one read, or it names none) is refused without\n"
                                 "--keep-ip (exit 2, nothing written): two modules would answer at one address.\n"
                                 "--force copies the address all the same. Addresses are checked as for set.\n"
                                 "Output as for set."),
            5000,
            modulesAnd(2, 2, QStringLiteral("apply takes module addresses and a backup file"), {}, 1),
            {KeepIpOption, ForceOption, parallelOption()},
            runApply};
}

} // namespace

const CommandRegistration registered{describeApply};

} // namespace tarn::ctl
