#include "commands.h"
#include "invocation.h"
#include "iovalues.h"
#include "modulelink.h"
#include "settingchange.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

QStringList settingsLines(const QJsonObject &settings)
{
    QStringList lines;
    for (const QString &key : {QStringLiteral("type"), QStringLiteral("version"), QStringLiteral("mac"),
                               QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("timeout"),
                               QStringLiteral("name"), QStringLiteral("baud"), QStringLiteral("flow")}) {
        const QJsonValue value = settings.value(key);
        QString text = value.isString() ? value.toString() : QString::number(value.toInteger());
        if (value.isBool())
            text = value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
        if (!value.isUndefined())
            lines.append(QStringLiteral("%1 %2").arg(key + QLatin1Char(':'), -9).arg(text));
    }
    return lines;
}

QJsonObject supplyJson(const config::MainPort &port)
{
    QJsonObject supply;
    if (port.supply().voltage)
        supply.insert(QStringLiteral("volts"), std::round(port.supply().voltage->volts() * 100) / 100);
    if (port.supply().warnings)
        supply.insert(QStringLiteral("warnings"), static_cast<qint64>(*port.supply().warnings));
    return supply;
}

} // namespace

int runInfo(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 1)
        return invocation.usage(QStringLiteral("info takes one module address"));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    ModuleLink link(invocation, *address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const config::MainPort &port = link.mainPort();
    const QJsonObject settings = settingsJson(port);
    const QJsonObject supply = supplyJson(port);
    if (invocation.json()) {
        QJsonObject object{{QStringLiteral("address"), *address},
                           {QStringLiteral("settings"), settings},
                           {QStringLiteral("io"), ioJson(port)}};
        if (!supply.isEmpty())
            object.insert(QStringLiteral("supply"), supply);
        invocation.resultJson(object);
        return ExitOk;
    }
    for (const QString &line : settingsLines(settings))
        invocation.result(line);
    if (!supply.isEmpty())
        invocation.result(QStringLiteral("supply:   %1 V, warnings 0x%2")
                              .arg(supply.value(QStringLiteral("volts")).toDouble(), 0, 'f', 2)
                              .arg(supply.value(QStringLiteral("warnings")).toInteger(), 8, 16, QLatin1Char('0')));
    for (const QString &line : ioLines(port))
        invocation.result(line);
    return ExitOk;
}

int runIo(Invocation &invocation)
{
    QStringList arguments = invocation.positional();
    if (arguments.isEmpty() || (arguments.size() > 1 && arguments[1] != QLatin1String("set")) || arguments.size() == 2)
        return invocation.usage(QStringLiteral("io takes ADDR, or ADDR set NAME=VALUE..."));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    const QStringList assignments = arguments.mid(2);
    // The names are checked for any kind first, so a typing error never waits for a module.
    if (!assignments.isEmpty()) {
        const auto asBoard = parseIoChanges(assignments, protocol::DeviceKind::FullBoard);
        const auto asBox = parseIoChanges(assignments, protocol::DeviceKind::Box);
        if (std::holds_alternative<QString>(asBoard) && std::holds_alternative<QString>(asBox)) {
            const bool boxNames = assignments.first().startsWith(QLatin1String("output"))
                || assignments.first().startsWith(QLatin1String("threshold"));
            return invocation.usage(std::get<QString>(boxNames ? asBox : asBoard));
        }
    }
    ModuleLink link(invocation, *address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    QStringList mismatches;
    if (!assignments.isEmpty()) {
        auto parsed = parseIoChanges(assignments, link.mainPort().kind());
        if (const auto *error = std::get_if<QString>(&parsed))
            return invocation.usage(*error);
        const IoChanges changes = std::get<IoChanges>(parsed);
        if (const auto refused = refusedStates(link.mainPort(), changes))
            return invocation.usage(*refused);
        if (!link.exchange([&changes](config::MainPort &port) { return writeIoChanges(port, changes); },
                           QStringLiteral("I/O write"))
            || !link.readEverything())
            return invocation.fail(link.failure());
        mismatches = ioMismatches(link.mainPort(), changes);
    }
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("address"), *address},
                               {QStringLiteral("io"), ioJson(link.mainPort())},
                               {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)}});
    } else {
        for (const QString &line : ioLines(link.mainPort()))
            invocation.result(line);
    }
    if (!mismatches.isEmpty())
        return invocation.fail(
            QStringLiteral("%1: the module does not show %2").arg(*address, mismatches.join(QStringLiteral(", "))),
            QStringLiteral("read-back"));
    return ExitOk;
}

} // namespace tarn::ctl
