#include "commands.h"
#include "invocation.h"
#include "wait.h"

#include "discovery/interfacescan.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

const QCommandLineOption InterfaceOption(QStringLiteral("interface"),
                                         QStringLiteral("Scan out of this interface only (repeatable)."),
                                         QStringLiteral("if"));

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

QJsonObject moduleJson(const discovery::FoundModule &found)
{
    const discovery::TModule &module = found.module;
    return {{QStringLiteral("ip"), text(module.IPAddress)},    {QStringLiteral("mac"), text(module.MACAddress)},
            {QStringLiteral("type"), text(module.DeviceType)}, {QStringLiteral("version"), text(module.Version)},
            {QStringLiteral("name"), text(module.Name)},       {QStringLiteral("interface"), found.interfaceName}};
}

} // namespace

void scanOptions(QCommandLineParser &parser)
{
    parser.addOption(InterfaceOption);
}

int runScan(Invocation &invocation)
{
    if (!invocation.positional().isEmpty())
        return invocation.usage(QStringLiteral("unexpected argument '%1'").arg(invocation.positional().first()));
    const discovery::InterfaceChoice choice = discovery::scanInterfaces(invocation.parser().values(InterfaceOption));
    if (!choice.error.isEmpty())
        return invocation.usage(choice.error);
    if (choice.interfaces.empty())
        return invocation.fail(QStringLiteral("no IPv4 interface is up to scan from"), QStringLiteral("interfaces"));

    discovery::InterfaceScan scan;
    bool done = false;
    QObject::connect(&scan, &discovery::InterfaceScan::finished, &scan, [&done] { done = true; });
    QObject::connect(&scan, &discovery::InterfaceScan::moduleFound, &scan,
                     [&invocation](const discovery::FoundModule &found) {
                         invocation.progress(
                             QStringLiteral("found %1 on %2").arg(text(found.module.IPAddress), found.interfaceName));
                     });
    scan.start(choice.interfaces, invocation.timeoutMs());
    waitUntil([&done] { return done; }, invocation.timeoutMs() + 5000);

    for (const QString &error : scan.errors())
        invocation.message(QStringLiteral("cannot scan on %1").arg(error));
    if (invocation.json()) {
        QJsonArray modules;
        for (const discovery::FoundModule &found : scan.modules())
            modules.append(moduleJson(found));
        invocation.resultJson({{QStringLiteral("modules"), modules},
                               {QStringLiteral("errors"), QJsonArray::fromStringList(scan.errors())}});
    } else {
        invocation.result(QStringLiteral("%1 %2 %3 %4 %5 %6")
                              .arg(QStringLiteral("IP").leftJustified(15), QStringLiteral("MAC").leftJustified(17),
                                   QStringLiteral("TYPE").leftJustified(5), QStringLiteral("VERSION").leftJustified(8),
                                   QStringLiteral("INTERFACE").leftJustified(10), QStringLiteral("NAME")));
        for (const discovery::FoundModule &found : scan.modules()) {
            const discovery::TModule &module = found.module;
            invocation.result(QStringLiteral("%1 %2 %3 %4 %5 %6")
                                  .arg(text(module.IPAddress).leftJustified(15),
                                       text(module.MACAddress).leftJustified(17),
                                       text(module.DeviceType).leftJustified(5), text(module.Version).leftJustified(8),
                                       found.interfaceName.leftJustified(10), text(module.Name)));
        }
    }
    // Every interface failing to send is a failure; finding no module is an answer.
    return scan.errors().size() == static_cast<qsizetype>(choice.interfaces.size()) ? ExitFailed : ExitOk;
}

} // namespace tarn::ctl
