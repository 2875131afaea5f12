/*
 * Carries out the io subcommand, which shows the I/O of modules and, after "set", changes it
 * first. runIo() tries the assignments against both device kinds before any connection is made,
 * then has runOnModules() call ioOf() with an address. ioOf() connects, reads the module, parses
 * the assignments again for the kind it found, writes, and compares what the module then reports
 * with what was asked. ModuleLink does the waiting, and the functions of iovalues.h do the
 * parsing, merging and comparing.
 */
#include "commandtable.h"
#include "fleetrunner.h"
#include "invocation.h"
#include "iovalues.h"
#include "modulelink.h"
#include "steps.h"

#include "config/iorules.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

int ioOf(Invocation &invocation, const QString &address, const QStringList &assignments)
{
    ModuleLink link(invocation, address);
    // Both steps must succeed before anything below: kind() and the current values come from this
    // read, and the write sends those values again for whatever was not named.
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
        // command() sends the write, waits for its replies and then reads the whole module again,
        // so after it link.mainPort() holds the read-back and no longer the values merged into the
        // write. Capturing changes by reference works because the request runs inside this call.
        if (!link.command([&changes](config::MainPort &port) { return writeIoChanges(port, changes); },
                          QStringLiteral("I/O write")))
            return invocation.fail(link.failure());
        mismatches = ioMismatches(link.mainPort(), changes);
    }
    const QJsonObject document{{QStringLiteral("address"), address},
                               {QStringLiteral("io"), ioJson(link.mainPort())},
                               {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)}};
    // The text goes out before the mismatches are judged, so a set that did not take still shows
    // what the module reported. With JSON the document is handed over once, either with the
    // failure or as the result.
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

int runIo(Invocation &invocation, const Arguments &arguments)
{
    // After "set": the shape lets no other word follow the addresses.
    const QStringList &assignments = arguments.rest;
    // The names are checked for any kind first, so a typing error never waits for a module.
    if (!assignments.isEmpty()) {
        // One kind accepting the whole list is enough to go on. "output1=1" fails as a board and
        // passes as a box, while "output1=1 input1=0" fails as both and is refused here.
        const auto asBoard = parseIoChanges(assignments, protocol::DeviceKind::FullBoard);
        const auto asBox = parseIoChanges(assignments, protocol::DeviceKind::Box);
        if (!asBoard && !asBox) {
            // Both errors exist at this point, and the first assignment picks the one to show:
            // "output1=1 input1=0" gets the box's message, which is about input1.
            const bool boxNames = assignments.first().startsWith(QLatin1String("output"))
                || assignments.first().startsWith(QLatin1String("threshold"));
            return invocation.usage((boxNames ? asBox : asBoard).error());
        }
    }
    return runOnModules(invocation, arguments.addresses,
                        [&](Invocation &module, const QString &address) { return ioOf(module, address, assignments); });
}

// The counts and volts in the help come from the same constants and conversions that
// parseIoChanges() checks with, so the text follows when they change.
Command describeIo()
{
    return {QStringLiteral("io"),
            QStringLiteral("ADDR... [set NAME=VALUE...] [{parallel}]"),
            QStringLiteral("Show the I/O lines and A/D values, or set directions, outputs, threshold."),
            severalModulesHelp()
                + QStringLiteral(
                      "\nNames, as the windows show them:\n"
                      "  board: input<N>=0|1 (\"Set I/O as input\", N = 1..%1), state<N>=0|1 (an output's state)\n"
                      "  box:   output<N>=0|1 (N = 1..%2), threshold=VOLTS (0 to %3 in steps of %4)\n")
                      .arg(protocol::BoardLineCount)
                      .arg(protocol::BoxOutputCount)
                      .arg(config::thresholdVolts(protocol::ThresholdMaxPosition), 0, 'f', 1)
                      .arg(config::thresholdVolts(1), 0, 'f', 1)
                + QStringLiteral("The values not named keep what the module reports, states of inputs included\n"
                                 "(a line whose direction changes has its state cleared, as in the window); a\n"
                                 "read-back must show each. A name given twice is refused (exit 2). A name or\n"
                                 "state this module cannot take (a board's\n"
                                 "name on a box, the state of an input) is a failure of the module: exit 1.\n"
                                 "JSON: {\"address\", \"io\": IO, \"mismatches\": [...]}\nIO:\n")
                + ioJsonShape(),
            5000,
            modulesAnd(1, AnyCount, QStringLiteral("io takes ADDR..., or ADDR... set NAME=VALUE..."),
                       QStringLiteral("set")),
            {parallelOption()},
            runIo};
}

} // namespace

const CommandRegistration registered{describeIo};

} // namespace tarn::ctl
