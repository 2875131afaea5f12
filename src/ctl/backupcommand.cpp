#include "backupreader.h"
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
    if (const auto written = webload::writeWholeFile(path, backup); !written)
        return invocation.fail({written.error().message, QStringLiteral("write file")},
                               {{QStringLiteral("file"), path}});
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
    QFile file(arguments[1]);
    if (!file.open(QIODevice::ReadOnly))
        return invocation.usage(QStringLiteral("cannot read '%1': %2").arg(arguments[1], file.errorString()));
    const auto changes = backupChanges(file.readAll(), arguments[1], invocation.parser().isSet(KeepIpOption));
    if (!changes)
        return invocation.usage(changes.error());
    return writeAndReport(invocation, *address, *changes, false);
}

} // namespace tarn::ctl
