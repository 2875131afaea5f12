#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "resetcommand.h"
#include "settingchange.h"
#include "steps.h"

#include <QJsonArray>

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

void setOptions(QCommandLineParser &parser)
{
    parser.addOptions({SaveOption, PlanOption, ResetOption, rebootTimeoutOption()});
}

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
    return writeAndReport(invocation, arguments.address, *parsed,
                          {invocation.parser().isSet(SaveOption), plan, nullptr, *resetTimeoutMs});
}

} // namespace

const CommandRegistration registered{"set", runSet, setOptions};

} // namespace tarn::ctl
