#include "commands.h"
#include "infotext.h"
#include "invocation.h"
#include "iovalues.h"
#include "modulelink.h"
#include "settingchange.h"

#include <QJsonArray>

namespace tarn::ctl {

int runInfo(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 1)
        return invocation.usage(QStringLiteral("info takes one module address"));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    invocation.setAddress(*address);
    ModuleLink link(invocation, *address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const config::MainPort &port = link.mainPort();
    const QJsonObject settings = settingsJson(port);
    const QJsonValue supply = supplyJson(port);
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("address"), *address},
                               {QStringLiteral("settings"), settings},
                               {QStringLiteral("io"), ioJson(port)},
                               {QStringLiteral("supply"), supply}});
        return ExitOk;
    }
    for (const QString &line : settingsLines(settings))
        invocation.result(line);
    if (supply.isObject()) {
        const QJsonObject values = supply.toObject();
        const QJsonValue volts = values.value(QStringLiteral("volts"));
        const QJsonValue warnings = values.value(QStringLiteral("warnings"));
        invocation.result(
            QStringLiteral("supply:   %1, warnings %2")
                .arg(volts.isNull() ? QStringLiteral("(not reported)")
                                    : QStringLiteral("%1 V").arg(volts.toDouble(), 0, 'f', 2),
                     warnings.isNull()
                         ? QStringLiteral("(not reported)")
                         : QStringLiteral("0x%1").arg(
                             QString::number(warnings.toInteger(), 16).toUpper().rightJustified(8, u'0'))));
    }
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
    invocation.setAddress(*address);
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
        // What depends on the module (its kind, which lines are inputs) is known only now that
        // it was read: a refusal here is a failure of this module (exit 1), and nothing is written.
        auto parsed = parseIoChanges(assignments, link.mainPort().kind());
        if (const auto *error = std::get_if<QString>(&parsed))
            return invocation.fail(QStringLiteral("%1: %2").arg(*address, *error), QStringLiteral("check"));
        const IoChanges changes = std::get<IoChanges>(parsed);
        if (const auto refused = refusedStates(link.mainPort(), changes))
            return invocation.fail(QStringLiteral("%1: %2").arg(*address, *refused), QStringLiteral("check"));
        if (!link.command([&changes](config::MainPort &port) { return writeIoChanges(port, changes); },
                          QStringLiteral("I/O write")))
            return invocation.fail(link.failure());
        mismatches = ioMismatches(link.mainPort(), changes);
    }
    const QJsonObject document{{QStringLiteral("address"), *address},
                               {QStringLiteral("io"), ioJson(link.mainPort())},
                               {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)}};
    if (!invocation.json()) {
        for (const QString &line : ioLines(link.mainPort()))
            invocation.result(line);
    }
    if (!mismatches.isEmpty())
        return invocation.fail(
            {QStringLiteral("%1: the module does not show %2").arg(*address, mismatches.join(QStringLiteral(", "))),
             QStringLiteral("read-back")},
            document);
    if (invocation.json())
        invocation.resultJson(document);
    return ExitOk;
}

} // namespace tarn::ctl
