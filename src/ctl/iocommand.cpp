#include "commandtable.h"
#include "invocation.h"
#include "iovalues.h"
#include "modulelink.h"
#include "steps.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

int runIo(Invocation &invocation, const Arguments &arguments)
{
    const QString &address = arguments.address;
    // After "set": the shape lets no other word follow the address.
    const QStringList &assignments = arguments.rest;
    // The names are checked for any kind first, so a typing error never waits for a module.
    if (!assignments.isEmpty()) {
        const auto asBoard = parseIoChanges(assignments, protocol::DeviceKind::FullBoard);
        const auto asBox = parseIoChanges(assignments, protocol::DeviceKind::Box);
        if (!asBoard && !asBox) {
            const bool boxNames = assignments.first().startsWith(QLatin1String("output"))
                || assignments.first().startsWith(QLatin1String("threshold"));
            return invocation.usage((boxNames ? asBox : asBoard).error());
        }
    }
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    QStringList mismatches;
    if (!assignments.isEmpty()) {
        // What depends on the module (its kind, which lines are inputs) is known only now that
        // it was read: a refusal here is a failure of this module (exit 1), and nothing is written.
        const auto parsed = parseIoChanges(assignments, link.mainPort().kind());
        if (!parsed)
            return invocation.fail(QStringLiteral("%1: %2").arg(address, parsed.error()), steps::Check);
        const IoChanges &changes = *parsed;
        if (const auto refused = refusedStates(link.mainPort(), changes))
            return invocation.fail(QStringLiteral("%1: %2").arg(address, *refused), steps::Check);
        if (!link.command([&changes](config::MainPort &port) { return writeIoChanges(port, changes); },
                          QStringLiteral("I/O write")))
            return invocation.fail(link.failure());
        mismatches = ioMismatches(link.mainPort(), changes);
    }
    const QJsonObject document{{QStringLiteral("address"), address},
                               {QStringLiteral("io"), ioJson(link.mainPort())},
                               {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)}};
    if (!invocation.json()) {
        for (const QString &line : ioLines(link.mainPort()))
            invocation.result(line);
    }
    if (!mismatches.isEmpty())
        return invocation.fail(
            {QStringLiteral("%1: the module does not show %2").arg(address, mismatches.join(QStringLiteral(", "))),
             QStringLiteral("read-back")},
            document);
    if (invocation.json())
        invocation.resultJson(document);
    return ExitOk;
}

} // namespace

const CommandRegistration registered{"io", runIo};

} // namespace tarn::ctl
