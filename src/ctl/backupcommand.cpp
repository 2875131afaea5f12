#include "backupreader.h"
#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"
#include "steps.h"

#include "webload/webfilelist.h"

#include <QJsonDocument>

namespace tarn::ctl {

namespace {

const QCommandLineOption OutputOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                      QStringLiteral("Write the backup to this file."), QStringLiteral("file"));

void backupOptions(QCommandLineParser &parser)
{
    parser.addOption(OutputOption);
}

int runBackup(Invocation &invocation, const Arguments &arguments)
{
    const QString &address = arguments.address;
    const QString path = invocation.parser().value(OutputOption);
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const QByteArray backup = QJsonDocument(backupOf(settingsJson(link.mainPort()))).toJson(QJsonDocument::Indented);
    if (path.isEmpty()) {
        std::fwrite(backup.constData(), 1, static_cast<std::size_t>(backup.size()), stdout);
        return ExitOk;
    }
    // Whole or not at all: an earlier backup stays as it was when this one cannot be written.
    if (const auto written = webload::writeWholeFile(path, backup); !written)
        return invocation.fail({written.error().message, steps::WriteFile}, {{QStringLiteral("file"), path}});
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), address}, {QStringLiteral("file"), path}});
    else
        invocation.result(QStringLiteral("%1: settings written to %2").arg(address, path));
    return ExitOk;
}

} // namespace

const CommandRegistration registered{"backup", runBackup, backupOptions};

} // namespace tarn::ctl
