#include "commandtable.h"
#include "fleetrunner.h"
#include "invocation.h"
#include "modulelink.h"
#include "resetcommand.h"
#include "settingchange.h"
#include "steps.h"

#include "config/settingsrules.h"
#include "config/uartrates.h"

#include <QJsonArray>

#include <algorithm>

namespace tarn::ctl {

namespace {

const QCommandLineOption SaveOption(QStringLiteral("save"), QStringLiteral("Also store them as user settings."));
const QCommandLineOption PlanOption(QStringLiteral("plan"),
                                    QStringLiteral("Read and check only: list what would change, write nothing."));
const QCommandLineOption ResetOption(QStringLiteral("reset"),
                                     QStringLiteral("Then reset the module and wait for it at its stored address."));

} // namespace

// Writes the changes to the module and reports as `set` does; shared with `apply`.
int writeAndReport(Invocation &invocation, const QString &address, const std::vector<SettingChange> &changes,
                   const SettingsRun &run)
{
    const bool save = run.save;
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    // The checks that need the module's own values, before anything is written.
    std::optional<QString> refused = refusalAgainst(link.mainPort().settings(), changes);
    if (!refused && run.refuse)
        refused = run.refuse(settingsJson(link.mainPort()));
    if (refused)
        return invocation.usage(*refused);
    if (run.plan)
        return reportPlan(invocation, address, link.mainPort(), changes);
    QStringList mismatches;
    if (!writeSettings(link, changes, save, mismatches))
        return invocation.fail(link.failure());
    const bool saved = save && mismatches.isEmpty();
    QJsonObject document{{QStringLiteral("address"), address},
                         {QStringLiteral("settings"), settingsJson(link.mainPort())},
                         {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)},
                         {QStringLiteral("saved"), saved},
                         {QStringLiteral("takesEffect"), takesEffect(changes)}};
    if (!mismatches.isEmpty())
        return invocation.fail({QStringLiteral("%1: the read-back does not show %2%3")
                                    .arg(address, mismatches.join(QStringLiteral(", ")),
                                         save ? QStringLiteral(" (nothing was saved)") : QString()),
                                steps::ReadBack},
                               document);
    std::optional<ModuleBack> back;
    if (run.resetTimeoutMs > 0) {
        auto reset = resetAndWait(invocation, link, run.resetTimeoutMs);
        if (!reset)
            return invocation.fail(reset.error(), document);
        back = *reset;
        document.insert(QStringLiteral("reset"), moduleBackJson(*back));
    }
    if (invocation.json()) {
        invocation.resultJson(document);
    } else {
        for (const SettingChange &change : changes)
            invocation.result(QStringLiteral("%1: %2=%3").arg(address, change.key, change.text));
        if (takesEffect(changes) == QLatin1String("next-reset"))
            invocation.result(
                QStringLiteral("%1: ip and mask are taken at the module's next reset; it answers here until then")
                    .arg(address));
        if (saved)
            invocation.result(QStringLiteral("%1: saved as user settings").arg(address));
        if (back)
            invocation.result(moduleBackLine(address, *back));
    }
    return ExitOk;
}

namespace {

int runSet(Invocation &invocation, const Arguments &arguments)
{
    const auto parsed = parseSettings(arguments.rest);
    if (!parsed)
        return invocation.usage(parsed.error());
    const bool plan = invocation.parser().isSet(PlanOption);
    if (plan && invocation.parser().isSet(SaveOption))
        return invocation.usage(QStringLiteral("--plan writes nothing: --save does not apply"));
    if (plan && invocation.parser().isSet(ResetOption))
        return invocation.usage(QStringLiteral("--plan writes nothing: --reset does not apply"));
    const auto resetTimeoutMs = invocation.parser().isSet(ResetOption) ? readRebootTimeout(invocation) : 0;
    if (!resetTimeoutMs)
        return ExitUsage;
    // One address for many modules would have them all answer at it after their reset.
    const bool addressGiven = std::any_of(
        parsed->begin(), parsed->end(), [](const SettingChange &change) { return change.key == QLatin1String("ip"); });
    if (addressGiven && arguments.addresses.size() > 1)
        return invocation.usage(QStringLiteral("ip= gives every module named the same address: set it one module at "
                                               "a time"));
    const SettingsRun run{invocation.parser().isSet(SaveOption), plan, nullptr, *resetTimeoutMs};
    return runOnModules(invocation, arguments.addresses, [&](Invocation &module, const QString &address) {
        return writeAndReport(module, address, *parsed, run);
    });
}

Command describeSet()
{
    return {QStringLiteral("set"),
            QStringLiteral("ADDR... KEY=VALUE... [{save}] [{plan}] [{reset} [{reboot-timeout}]] [{parallel}]"),
            QStringLiteral("Write settings (baud, flow, timeout, ip, mask, name) and verify them."),
            QStringLiteral("Keys: baud=") + config::uartBaudRateTexts().join(u'|')
                + QStringLiteral("  flow=on|off  timeout=0|%1..%2 (s, 0: never)\n"
                                 "      ip=A.B.C.D  mask=A.B.C.D  name=TEXT (up to %3 Latin-1 characters)\n")
                      .arg(config::ShortestTcpTimeout)
                      .arg(config::LongestTcpTimeout)
                      .arg(protocol::DeviceNameSize)
                + severalModulesHelp()
                + QStringLiteral(
                    "\nip= is refused with several modules (exit 2): they would all take that address.\n"
                    "Every value is checked before anything is sent; then one write per key (baud and\n"
                    "flow share one) and a read-back that must show each value (exit 1 when it does\n"
                    "not; the failure's document holds the read-back). --save also stores them as user\n"
                    "settings. --reset then resets the module and waits for it at the address it holds,\n"
                    "as reset does (--reboot-timeout).\n"
                    "An address or mask that would cut the module off is refused (exit 2, nothing\n"
                    "written): 0.0.0.0, 255.255.255.255, 224.0.0.0 and above, a mask that is not ones\n"
                    "then zeros, a /31 or /32 mask, an address that is the network or broadcast address\n"
                    "of its mask (ip= is checked with mask= when given, else with the module's mask;\n"
                    "mask= alone with the module's address, read first). The module takes ip and mask\n"
                    "at its next reset and answers at its present address until then.\n"
                    "--plan reads and checks as the real run does (the same refusals), writes nothing\n"
                    "and lists the keys whose value would change, compared as the read-back compares\n"
                    "(a name without its padding, an address by its numbers).\n"
                    "JSON: {\"address\", \"settings\": SETTINGS (as read back), \"mismatches\": [\"KEY=VALUE\"],\n"
                    "       \"saved\": true, \"takesEffect\": \"now\"|\"next-reset\",\n"
                    "       \"reset\": {\"newAddress\", \"version\"} (with --reset)}\n"
                    "--plan: {\"address\", \"plan\": true, \"settings\": SETTINGS (as read),\n"
                    "         \"changes\": [{\"key\", \"from\", \"to\"}], \"takesEffect\": \"now\"|\"next-reset\"}\n"
                    "(from and to as SETTINGS shows them; takesEffect: next-reset when ip or mask is\n"
                    "among the values)"),
            5000,
            modulesAnd(2, AnyCount, QStringLiteral("set takes module addresses and at least one KEY=VALUE")),
            {SaveOption, PlanOption, ResetOption, rebootTimeoutOption(), parallelOption()},
            runSet};
}

} // namespace

const CommandRegistration registered{describeSet};

} // namespace tarn::ctl
