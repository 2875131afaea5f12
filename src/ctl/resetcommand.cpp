#include "resetcommand.h"

#include "commandtable.h"
#include "fleetrunner.h"
#include "modulelink.h"
#include "settingchange.h"
#include "steps.h"
#include "wait.h"

#include "flasher/upgradesequence.h"
#include "protocol/dottedaddress.h"
#include "protocol/requests.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tarn::ctl {

namespace {

constexpr int LongestRebootTimeoutS = 3600;

} // namespace

const QCommandLineOption &rebootTimeoutOption()
{
    static const QCommandLineOption option(
        QStringLiteral("reboot-timeout"),
        QStringLiteral("Seconds a module that resets may take to answer again (default %1).")
            .arg(DefaultRebootTimeoutS),
        QStringLiteral("seconds"));
    return option;
}

std::optional<int> readRebootTimeout(Invocation &invocation, int fewestSeconds)
{
    QCommandLineParser &parser = invocation.parser();
    if (!parser.isSet(rebootTimeoutOption()))
        return DefaultRebootTimeoutS * 1000;
    bool ok = false;
    const int seconds = parser.value(rebootTimeoutOption()).toInt(&ok);
    if (!ok || seconds < fewestSeconds || seconds > LongestRebootTimeoutS) {
        invocation.usage(QStringLiteral("--reboot-timeout takes %1 to %2 seconds, not '%3'")
                             .arg(fewestSeconds)
                             .arg(LongestRebootTimeoutS)
                             .arg(parser.value(rebootTimeoutOption())));
        return std::nullopt;
    }
    return seconds * 1000;
}

AddressAfterReset addressAfterReset(const Invocation &invocation, ModuleLink &link)
{
    const auto &stored = link.mainPort().settings().ipAddress;
    if (!stored)
        return {link.address(), std::nullopt};
    const QString address = addressText(*stored);
    if (protocol::ModuleAddressFault(*stored))
        return {address,
                QStringLiteral("the module holds the address %1 in its settings and would take it at the reset, "
                               "where nothing can reach it: nothing was sent ('%2 set' gives it a usable address "
                               "first)")
                    .arg(address, ProgramName)};
    if (address != link.address())
        invocation.message(QStringLiteral("%1: the module holds the address %2 in its settings and takes it at the "
                                          "reset: it is looked for there afterwards")
                               .arg(link.address(), address));
    return {address, std::nullopt};
}

protocol::Result<ModuleBack, Failure> resetAndWait(const Invocation &invocation, ModuleLink &link, int rebootTimeoutMs)
{
    const QString address = link.address();
    const AddressAfterReset after = addressAfterReset(invocation, link);
    if (after.unreachable)
        return Failure{QStringLiteral("%1: %2").arg(address, *after.unreachable), steps::Reset};
    const QString &target = after.address;
    config::ModuleSession &session = link.session();
    if (!link.mainPort().send(protocol::ResetRequest()))
        return Failure{QStringLiteral("%1: not connected to the main port for the reset").arg(address), steps::Reset};
    // A module that resets drops every connection: until it has, it may still answer as before.
    if (!waitUntil([&session] { return !session.isConnected(); }, invocation.timeoutMs())) {
        link.close();
        return Failure{QStringLiteral("%1: the module did not reset (it kept the connection open for %2 ms)")
                           .arg(address)
                           .arg(invocation.timeoutMs()),
                       steps::Reset};
    }
    QElapsedTimer sinceReset;
    sinceReset.start();
    QString lastError;
    for (;;) {
        const qint64 left = rebootTimeoutMs - sinceReset.elapsed();
        if (left <= 0)
            break;
        ModuleLink probe(invocation, target);
        probe.session().setConnectTimeout(static_cast<int>(std::min<qint64>(left, invocation.timeoutMs())));
        if (probe.open(config::Port::Main) && probe.readSettings()) {
            const auto &version = probe.mainPort().settings().version;
            return ModuleBack{target != address ? std::optional<QString>(target) : std::nullopt,
                              version ? QString::fromStdString(version->text()) : QString()};
        }
        lastError = probe.error();
        const qint64 pause =
            std::min<qint64>(flasher::UpgradeSequence::PollIntervalMs, rebootTimeoutMs - sinceReset.elapsed());
        if (pause > 0)
            waitUntil([] { return false; }, static_cast<int>(pause));
    }
    return Failure{QStringLiteral("%1: the module did not answer at %2 within %3 s of the reset (the last attempt: %4)")
                       .arg(address, target)
                       .arg(rebootTimeoutMs / 1000)
                       .arg(lastError),
                   steps::WaitReset};
}

QJsonObject moduleBackJson(const ModuleBack &back)
{
    return {{QStringLiteral("newAddress"), back.newAddress ? QJsonValue(*back.newAddress) : QJsonValue()},
            {QStringLiteral("version"), back.version.isEmpty() ? QJsonValue() : QJsonValue(back.version)}};
}

QString moduleBackLine(const QString &address, const ModuleBack &back)
{
    if (back.newAddress)
        return QStringLiteral("%1: reset, back at %2, version %3").arg(address, *back.newAddress, back.version);
    return QStringLiteral("%1: reset, back at version %2").arg(address, back.version);
}

namespace {

int resetOne(Invocation &invocation, const QString &address, int rebootTimeoutMs)
{
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main) || !link.readSettings())
        return invocation.fail(link.failure());
    const auto back = resetAndWait(invocation, link, rebootTimeoutMs);
    if (!back)
        return invocation.fail(back.error());
    if (invocation.json()) {
        QJsonObject document = moduleBackJson(*back);
        document.insert(QStringLiteral("address"), address);
        document.insert(QStringLiteral("done"), QStringLiteral("reset"));
        invocation.resultJson(document);
    } else {
        invocation.result(moduleBackLine(address, *back));
    }
    return ExitOk;
}

int runReset(Invocation &invocation, const Arguments &arguments)
{
    const auto rebootTimeoutMs = readRebootTimeout(invocation);
    if (!rebootTimeoutMs)
        return ExitUsage;
    return runOnModules(invocation, arguments.addresses, [&](Invocation &module, const QString &address) {
        return resetOne(module, address, *rebootTimeoutMs);
    });
}

Command describeReset()
{
    return {QStringLiteral("reset"),
            QStringLiteral("ADDR... [{reboot-timeout}] [{parallel}]"),
            QStringLiteral("Reset a module and wait until it answers again, at the address it holds."),
            severalModulesHelp()
                + QStringLiteral(
                    "\nReads the settings first: the module takes the address they hold at the reset, and\n"
                    "is looked for there (said on standard error when it differs). The module must drop\n"
                    "the connection within --timeout; then it is asked once a second until it answers a\n"
                    "settings read, for at most --reboot-timeout seconds (default 60) from the reset.\n"
                    "Exit 1 when it did not reset or did not come back (step \"reset\" or \"wait-reset\").\n"
                    "JSON: {\"address\", \"done\": \"reset\", \"newAddress\": \"A.B.C.D\" | null, \"version\": "
                    "\"1.9\"}"),
            5000,
            moduleList("reset"),
            {rebootTimeoutOption(), parallelOption()},
            runReset};
}

} // namespace

const CommandRegistration registered{describeReset};

} // namespace tarn::ctl
