#include "commandtable.h"
#include "invocation.h"
#include "steps.h"
#include "wait.h"

#include "discovery/addresssweep.h"
#include "discovery/interfacescan.h"
#include "discovery/modulelist.h"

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

// A name as scripts get it: Latin-1, without its padding.
QString nameText(const std::string &latin1)
{
    return text(protocol::ModuleNameText(latin1, protocol::NamePadding::Trimmed));
}

QJsonObject moduleJson(const discovery::ListedModule &row)
{
    const discovery::TModule &module = row.module;
    const bool swept = row.foundBy == discovery::FoundBy::Sweep;
    return {{QStringLiteral("address"), text(module.IPAddress)},
            {QStringLiteral("mac"), orNull(module.MACAddress)},
            {QStringLiteral("type"), orNull(module.DeviceType)},
            {QStringLiteral("version"), orNull(module.Version)},
            {QStringLiteral("name"), module.Name.empty() ? QJsonValue() : QJsonValue(nameText(module.Name))},
            {QStringLiteral("found"), swept ? QStringLiteral("sweep") : QStringLiteral("broadcast")},
            {QStringLiteral("interface"), swept ? QJsonValue() : QJsonValue(text(row.interfaceName))},
            {QStringLiteral("macShared"), row.macShared}};
}

// What the command line asks: the broadcast (on every interface, or the named ones) and the
// sweep, each only when asked; everything checked before anything is sent.
struct ScanPlan {
    bool broadcast = true;
    std::vector<discovery::ScanInterface> interfaces;
    discovery::SweepSettings sweep;
};

protocol::Result<ScanPlan, QString> planScan(Invocation &invocation)
{
    QCommandLineParser &parser = invocation.parser();
    if (!invocation.positional().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(invocation.positional().first());
    ScanPlan plan;
    const bool allowLarge = parser.isSet(LargeOption);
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
    if (!sweep && (parser.isSet(RateOption) || allowLarge))
        return QStringLiteral("--rate and --allow-large-range go with --range");
    if (parser.isSet(RateOption)) {
        bool ok = false;
        plan.sweep.rate = parser.value(RateOption).toInt(&ok);
        if (!ok || plan.sweep.rate < 1 || plan.sweep.rate > discovery::LargestSweepRate)
            return QStringLiteral("--rate takes requests per second from 1 to %1, not '%2'")
                .arg(discovery::LargestSweepRate)
                .arg(parser.value(RateOption));
    }
    plan.sweep.quietTimeMs = invocation.timeoutMs();
    // A sweep alone broadcasts nothing; with --interface it broadcasts there too.
    plan.broadcast = !sweep || parser.isSet(InterfaceOption);
    if (plan.broadcast) {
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
             nameText(module.Name));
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

void scanOptions(QCommandLineParser &parser)
{
    parser.addOptions({InterfaceOption, RangeOption, RateOption, LargeOption});
}

int runScan(Invocation &invocation, const Arguments &)
{
    const auto planned = planScan(invocation);
    if (!planned)
        return invocation.usage(planned.error());
    const ScanPlan &plan = *planned;
    const bool sweeping = !plan.sweep.ranges.empty();
    if (plan.broadcast && !sweeping && plan.interfaces.empty())
        return invocation.fail(QStringLiteral("no IPv4 interface is up to scan from"), steps::Interfaces);

    discovery::InterfaceScan scan;
    discovery::AddressSweep sweep;
    QObject::connect(&scan, &discovery::InterfaceScan::moduleFound, &scan,
                     [&invocation](const discovery::FoundModule &found) {
                         invocation.progress(
                             QStringLiteral("found %1 on %2").arg(text(found.module.IPAddress), found.interfaceName));
                     });
    QObject::connect(&sweep, &discovery::AddressSweep::moduleFound, &sweep,
                     [&invocation](const discovery::TModule &module) {
                         invocation.progress(QStringLiteral("found %1 by the sweep").arg(text(module.IPAddress)));
                     });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &sweep, [&invocation, &sweep] {
        invocation.progress(QStringLiteral("sweep: %1 of %2 addresses asked, %3 modules found")
                                .arg(sweep.sentCount() + sweep.unsentCount())
                                .arg(sweep.addressCount())
                                .arg(sweep.modules().size()));
    });

    qint64 waitMs = 0;
    if (plan.broadcast && !plan.interfaces.empty()) {
        scan.start(plan.interfaces, invocation.timeoutMs());
        waitMs = invocation.timeoutMs();
    }
    if (sweeping) {
        sweep.start(plan.sweep);
        waitMs = std::max(
            waitMs, discovery::AddressSweep::plannedMs(sweep.addressCount(), plan.sweep.rate, plan.sweep.quietTimeMs));
        if (Invocation::stderrIsTerminal())
            progress.start(ProgressEveryMs);
    }
    const bool ended =
        waitUntil([&] { return !scan.isRunning() && !sweep.isRunning(); },
                  static_cast<int>(std::min<qint64>(waitMs + SweepGraceMs, std::numeric_limits<int>::max())));
    progress.stop();

    discovery::ModuleList list;
    for (const discovery::FoundModule &found : scan.modules())
        list.add(found.module, discovery::FoundBy::Broadcast, found.interfaceName.toStdString());
    for (const discovery::TModule &module : sweep.modules())
        list.add(module, discovery::FoundBy::Sweep);
    const std::vector<discovery::ListedModule> rows = list.rows();
    const QStringList shared = sharedMacErrors(rows);
    // Each text the scan reports, under the part of the scan that met it.
    QJsonArray errors;
    const auto report = [&errors](const QStringList &texts, QLatin1StringView step) {
        for (const QString &each : texts)
            errors.append(errorJson({each, QString(step)}));
    };
    report(scan.errors(), steps::Broadcast);
    report(scan.replyErrors(), steps::Broadcast);
    report(sweep.errors(), steps::Sweep);
    report(shared, steps::Scan);

    for (const QString &error : scan.errors())
        invocation.message(QStringLiteral("cannot scan on %1").arg(error));
    for (const QString &error : scan.replyErrors() + sweep.errors() + shared)
        invocation.message(error);

    QJsonArray modules;
    for (const discovery::ListedModule &row : rows)
        modules.append(moduleJson(row));
    const QJsonObject document{{QStringLiteral("modules"), modules}, {QStringLiteral("errors"), errors}};
    std::optional<Failure> failure;
    if (!ended)
        failure =
            Failure{QStringLiteral("the sweep did not end within %1 ms").arg(waitMs + SweepGraceMs), steps::Sweep};
    else if (sweep.unsentCount() > 0)
        failure = Failure{QStringLiteral("the sweep could not ask %1 of %2 addresses")
                              .arg(sweep.unsentCount())
                              .arg(sweep.addressCount()),
                          steps::Sweep};
    else if (plan.broadcast && !plan.interfaces.empty()
             && scan.errors().size() == static_cast<qsizetype>(plan.interfaces.size()))
        failure = Failure{QStringLiteral("no interface could send the discovery broadcast"), steps::Broadcast};

    if (!invocation.json())
        printTable(invocation, rows);
    if (failure)
        return invocation.fail(*failure, document);
    if (invocation.json())
        invocation.resultJson(document);
    return ExitOk;
}

} // namespace

const CommandRegistration registered{"scan", runScan, scanOptions};

} // namespace tarn::ctl
