#include "commandtable.h"
#include "invocation.h"
#include "steps.h"
#include "wait.h"

#include "discovery/addresssweep.h"
#include "discovery/interfacescan.h"
#include "discovery/modulelist.h"
#include "discovery/scanreply.h"

#include <QJsonArray>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>

namespace tarn::ctl {

namespace {

const QCommandLineOption InterfaceOption(QStringLiteral("interface"),
                                         QStringLiteral("Broadcast out of this interface only (repeatable)."),
                                         QStringLiteral("if"));
const QCommandLineOption RangeOption(QStringLiteral("range"),
                                     QStringLiteral("Sweep these addresses with unicast requests (repeatable): "
                                                    "A.B.C.D/N, A.B.C.D-A.B.C.D or A.B.C.D."),
                                     QStringLiteral("range"));
const QCommandLineOption RateOption(QStringLiteral("rate"),
                                    QStringLiteral("Sweep requests per second (default %1, at most %2).")
                                        .arg(discovery::DefaultSweepRate)
                                        .arg(discovery::LargestSweepRate),
                                    QStringLiteral("n"));
const QCommandLineOption LargeOption(QStringLiteral("allow-large-range"),
                                     QStringLiteral("Sweep a range larger than a /16."));

constexpr int ProgressEveryMs = 1000;
// Beyond its planned time a sweep gets this long before the wait gives up on it.
constexpr int SweepGraceMs = 10000;

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// An empty text is a value the reply did not carry.
QJsonValue orNull(const std::string &value)
{
    return value.empty() ? QJsonValue() : QJsonValue(text(value));
}

QJsonObject moduleJson(const discovery::ListedModule &row)
{
    const discovery::TModule &module = row.module;
    const bool swept = row.foundBy == discovery::FoundBy::Sweep;
    return {
        {QStringLiteral("address"), text(module.IPAddress)},
        {QStringLiteral("mac"), orNull(module.MACAddress)},
        {QStringLiteral("type"), orNull(module.DeviceType)},
        {QStringLiteral("version"), orNull(module.Version)},
        {QStringLiteral("name"), module.Name.empty() ? QJsonValue() : QJsonValue(text(discovery::nameText(module)))},
        {QStringLiteral("found"), swept ? QStringLiteral("sweep") : QStringLiteral("broadcast")},
        {QStringLiteral("interface"), swept ? QJsonValue() : QJsonValue(text(row.interfaceName))},
        {QStringLiteral("macShared"), row.macShared}};
}

// What the command line asks: the broadcast (on every interface, or the named ones) and the
// sweep, each only when asked; everything checked before anything is sent.
struct ScanPlan {
    // When this is false the interface list stays empty, and runScan sends no broadcast.
    bool broadcast = true;
    std::vector<discovery::ScanInterface> interfaces;
    discovery::SweepSettings sweep;
};

// Returns either a complete plan or the text of the first problem, which runScan reports as a
// usage error.
protocol::Result<ScanPlan, QString> planScan(Invocation &invocation)
{
    QCommandLineParser &parser = invocation.parser();
    if (!invocation.positional().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(invocation.positional().first());
    ScanPlan plan;
    const bool allowLarge = parser.isSet(LargeOption);
    // The first range that cannot be parsed ends the planning, even when others are good. Only a
    // range refused for its size gets the hint about the option that permits it.
    for (const QString &value : parser.values(RangeOption)) {
        const auto range = discovery::parseAddressRange(value.toStdString(), allowLarge);
        if (!range) {
            QString message = text(range.error().message);
            if (range.error().kind == discovery::RangeError::Kind::TooLarge)
                message += QStringLiteral(" (--allow-large-range sweeps it)");
            return message;
        }
        plan.sweep.ranges.push_back(*range);
    }
    const bool sweep = !plan.sweep.ranges.empty();
    // Without a range these two options would have no effect, so they are refused instead of being
    // silently ignored.
    if (!sweep && (parser.isSet(RateOption) || allowLarge))
        return QStringLiteral("--rate and --allow-large-range go with --range");
    if (parser.isSet(RateOption)) {
        bool ok = false;
        plan.sweep.rate = parser.value(RateOption).toInt(&ok);
        // The limits are inclusive. Text that is not a whole number leaves ok false and is refused
        // with the same message, which quotes the text as typed.
        if (!ok || plan.sweep.rate < 1 || plan.sweep.rate > discovery::LargestSweepRate)
            return QStringLiteral("--rate takes requests per second from 1 to %1, not '%2'")
                .arg(discovery::LargestSweepRate)
                .arg(parser.value(RateOption));
    }
    // The common time-out serves both searches: here it is the sweep's quiet time, and in runScan
    // it is how long the broadcast scan runs.
    plan.sweep.quietTimeMs = invocation.timeoutMs();
    // A sweep alone broadcasts nothing; with --interface it broadcasts there too.
    plan.broadcast = !sweep || parser.isSet(InterfaceOption);
    if (plan.broadcast) {
        // Interfaces are resolved only when a broadcast is planned, so a sweep alone cannot fail
        // on them.
        const auto interfaces = discovery::scanInterfaces(parser.values(InterfaceOption));
        if (!interfaces)
            return interfaces.error();
        plan.interfaces = *interfaces;
    }
    return plan;
}

void printTable(const Invocation &invocation, const std::vector<discovery::ListedModule> &rows)
{
    const auto line = [&invocation](const QString &address, const QString &mac, const QString &type,
                                    const QString &version, const QString &found, const QString &name) {
        invocation.result(QStringLiteral("%1 %2 %3 %4 %5 %6")
                              .arg(address.leftJustified(15), mac.leftJustified(17), type.leftJustified(5),
                                   version.leftJustified(8), found.leftJustified(10), name));
    };
    line(QStringLiteral("ADDRESS"), QStringLiteral("MAC"), QStringLiteral("TYPE"), QStringLiteral("VERSION"),
         QStringLiteral("FOUND"), QStringLiteral("NAME"));
    for (const discovery::ListedModule &row : rows) {
        const discovery::TModule &module = row.module;
        line(text(module.IPAddress), text(module.MACAddress), text(module.DeviceType), text(module.Version),
             row.foundBy == discovery::FoundBy::Sweep ? QStringLiteral("sweep") : text(row.interfaceName),
             text(discovery::nameText(module)));
    }
}

// Two modules answering with one MAC address: said once per MAC, naming every address.
QStringList sharedMacErrors(const std::vector<discovery::ListedModule> &rows)
{
    QStringList errors;
    QStringList reported;
    for (const discovery::ListedModule &row : rows) {
        const QString mac = text(row.module.MACAddress);
        if (!row.macShared || reported.contains(mac))
            continue;
        reported.append(mac);
        QStringList addresses;
        for (const discovery::ListedModule &other : rows) {
            if (other.module.MACAddress == row.module.MACAddress)
                addresses.append(text(other.module.IPAddress));
        }
        errors.append(QStringLiteral("MAC address %1 answers at %2: modules sharing a MAC address")
                          .arg(mac, addresses.join(QStringLiteral(", "))));
    }
    return errors;
}

// What was found, and everything the scan and the sweep report, told on standard error too.
struct ScanFindings {
    std::vector<discovery::ListedModule> rows;
    QJsonArray errors; // {"message", "step"} each
};

// Each module found said as progress while the scan runs, and the sweep's count once a second.
void showProgress(const Invocation &invocation, discovery::InterfaceScan &scan, discovery::AddressSweep &sweep,
                  QTimer &progress)
{
    QObject::connect(&scan, &discovery::InterfaceScan::moduleFound, &scan,
                     [&invocation](const discovery::FoundModule &found) {
                         invocation.progress(
                             QStringLiteral("found %1 on %2").arg(text(found.module.IPAddress), found.interfaceName));
                     });
    QObject::connect(&sweep, &discovery::AddressSweep::moduleFound, &sweep,
                     [&invocation](const discovery::TModule &module) {
                         invocation.progress(QStringLiteral("found %1 by the sweep").arg(text(module.IPAddress)));
                     });
    QObject::connect(&progress, &QTimer::timeout, &sweep, [&invocation, &sweep] {
        invocation.progress(QStringLiteral("sweep: %1 of %2 addresses asked, %3 modules found")
                                .arg(sweep.sentCount() + sweep.unsentCount())
                                .arg(sweep.addressCount())
                                .arg(sweep.modules().size()));
    });
}

// Starts what the plan asks; the milliseconds it is planned to last.
qint64 startScans(const Invocation &invocation, const ScanPlan &plan, discovery::InterfaceScan &scan,
                  discovery::AddressSweep &sweep, QTimer &progress)
{
    qint64 waitMs = 0;
    if (plan.broadcast && !plan.interfaces.empty()) {
        scan.start(plan.interfaces, invocation.timeoutMs());
        waitMs = invocation.timeoutMs();
    }
    if (!plan.sweep.ranges.empty()) {
        sweep.start(plan.sweep);
        waitMs = std::max(
            waitMs, discovery::AddressSweep::plannedMs(sweep.addressCount(), plan.sweep.rate, plan.sweep.quietTimeMs));
        if (Invocation::stderrIsTerminal())
            progress.start(ProgressEveryMs);
    }
    return waitMs;
}

// Each module once, by address, and every error of the scan, the sweep and the list, each also
// written on standard error.
ScanFindings collectFindings(const Invocation &invocation, const discovery::InterfaceScan &scan,
                             const discovery::AddressSweep &sweep)
{
    discovery::ModuleList list;
    for (const discovery::FoundModule &found : scan.modules())
        list.add(found.module, discovery::FoundBy::Broadcast, found.interfaceName.toStdString());
    for (const discovery::TModule &module : sweep.modules())
        list.add(module, discovery::FoundBy::Sweep);
    ScanFindings findings{list.rows(), {}};
    const QStringList shared = sharedMacErrors(findings.rows);
    // Each text the scan reports, under the part of the scan that met it.
    const auto report = [&findings](const QStringList &texts, QLatin1StringView step) {
        for (const QString &each : texts)
            findings.errors.append(errorJson({each, QString(step)}));
    };
    report(scan.errors(), steps::Broadcast);
    report(scan.replyErrors(), steps::Broadcast);
    report(sweep.errors(), steps::Sweep);
    report(shared, steps::Scan);
    for (const QString &error : scan.errors())
        invocation.message(QStringLiteral("cannot scan on %1").arg(error));
    for (const QString &error : scan.replyErrors() + sweep.errors() + shared)
        invocation.message(error);
    return findings;
}

// Why the scan failed, when it did: a sweep that did not end or could not ask every address, or
// no interface that could broadcast.
std::optional<Failure> scanFailure(bool ended, qint64 waitedMs, const ScanPlan &plan,
                                   const discovery::InterfaceScan &scan, const discovery::AddressSweep &sweep)
{
    if (!ended)
        return Failure{QStringLiteral("the sweep did not end within %1 ms").arg(waitedMs), steps::Sweep};
    if (sweep.unsentCount() > 0)
        return Failure{QStringLiteral("the sweep could not ask %1 of %2 addresses")
                           .arg(sweep.unsentCount())
                           .arg(sweep.addressCount()),
                       steps::Sweep};
    if (plan.broadcast && !plan.interfaces.empty()
        && scan.errors().size() == static_cast<qsizetype>(plan.interfaces.size()))
        return Failure{QStringLiteral("no interface could send the discovery broadcast"), steps::Broadcast};
    return std::nullopt;
}

int runScan(Invocation &invocation, const Arguments &)
{
    const auto planned = planScan(invocation);
    if (!planned)
        return invocation.usage(planned.error());
    const ScanPlan &plan = *planned;
    if (plan.broadcast && plan.sweep.ranges.empty() && plan.interfaces.empty())
        return invocation.fail(QStringLiteral("no IPv4 interface is up to scan from"), steps::Interfaces);

    discovery::InterfaceScan scan;
    discovery::AddressSweep sweep;
    QTimer progress;
    showProgress(invocation, scan, sweep, progress);
    const qint64 waitMs = startScans(invocation, plan, scan, sweep, progress) + SweepGraceMs;
    const bool ended = waitUntil([&] { return !scan.isRunning() && !sweep.isRunning(); },
                                 static_cast<int>(std::min<qint64>(waitMs, std::numeric_limits<int>::max())));
    progress.stop();

    const ScanFindings findings = collectFindings(invocation, scan, sweep);
    QJsonArray modules;
    for (const discovery::ListedModule &row : findings.rows)
        modules.append(moduleJson(row));
    const QJsonObject document{{QStringLiteral("modules"), modules}, {QStringLiteral("errors"), findings.errors}};
    const std::optional<Failure> failure = scanFailure(ended, waitMs, plan, scan, sweep);
    if (!invocation.json())
        printTable(invocation, findings.rows);
    if (failure)
        return invocation.fail(*failure, document);
    if (invocation.json())
        invocation.resultJson(document);
    return ExitOk;
}

Command describeScan()
{
    return {
        QStringLiteral("scan"),
        QStringLiteral("[{interface}]... [{range}... [{rate}] [{allow-large-range}]]"),
        QStringLiteral("Find the modules on every local network, on the named interfaces, or in address ranges."),
        QStringLiteral("Sends the discovery broadcast out of every IPv4 interface that is up (or each\n"
                       "--interface). --range sweeps addresses instead, behind routers too: one unicast\n"
                       "request to every address of A.B.C.D/N (its network and broadcast addresses left\n"
                       "out), A.B.C.D-A.B.C.D or A.B.C.D, in ascending order, paced to --rate a second\n"
                       "(default 500). A range larger than a /16 needs --allow-large-range. With\n"
                       "--interface as well, both run. Each module (one MAC at one address) is listed\n"
                       "once, by address, with how it was found: the interface a broadcast found it on,\n"
                       "or the sweep. A MAC answering at two addresses is flagged (\"macShared\").\n"
                       "--timeout is how long to listen after the broadcast and after the sweep's last\n"
                       "request (default 1000 ms): a sweep lasts addresses / rate + timeout.\n"
                       "Exit 1 when no interface could broadcast or a sweep request could not be sent.\n"
                       "JSON: {\"modules\": [{\"address\", \"mac\", \"type\", \"version\", \"name\",\n"
                       "                    \"found\": \"broadcast\"|\"sweep\", \"interface\" (null for the sweep),\n"
                       "                    \"macShared\": false}],\n"
                       "       \"errors\": [{\"message\": \"10.20.0.7: IP Packet error: Unknown variable\",\n"
                       "                   \"step\": \"sweep\"}]}\n"
                       "errors: everything the scan reports on standard error, one {\"message\", \"step\"} each\n"
                       "(step broadcast: an interface that could not broadcast, a reply error with its sender;\n"
                       "sweep: a reply error, an unasked answer; scan: a MAC address that modules share).\n"
                       "A value a module did not send is null. A name is read as Latin-1, without the spaces\n"
                       "that pad it, as info gives it."),
        1000,
        noModule(),
        {InterfaceOption, RangeOption, RateOption, LargeOption},
        runScan};
}

} // namespace

const CommandRegistration registered{describeScan};

} // namespace tarn::ctl
