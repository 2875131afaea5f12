#include "commandtable.h"
#include "infotext.h"
#include "invocation.h"
#include "iovalues.h"
#include "modulelink.h"
#include "settingchange.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

int runInfo(Invocation &invocation, const Arguments &arguments)
{
    const QString &address = arguments.address;
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const config::MainPort &port = link.mainPort();
    const QJsonObject settings = settingsJson(port);
    const QJsonValue supply = supplyJson(port);
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("address"), address},
                               {QStringLiteral("settings"), settings},
                               {QStringLiteral("io"), ioJson(port)},
                               {QStringLiteral("supply"), supply}});
        return ExitOk;
    }
    for (const QString &line : settingsLines(settings))
        invocation.result(line);
    if (supply.isObject())
        invocation.result(supplyLine(supply.toObject()));
    for (const QString &line : ioLines(port))
        invocation.result(line);
    return ExitOk;
}

} // namespace

const CommandRegistration registered{"info", runInfo};

} // namespace tarn::ctl
