#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "resetcommand.h"
#include "settingchange.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

const QCommandLineOption SaveOption(QStringLiteral("save"), QStringLiteral("Also store them as user settings."));
const QCommandLineOption ResetOption(QStringLiteral("reset"),
                                     QStringLiteral("Then reset the module and wait for it at its stored address."));

} // namespace

// Writes the changes to the module and reports as `set` does; shared with `apply`.
int writeAndReport(Invocation &invocation, const QString &address, const std::vector<SettingChange> &changes, bool save,
                   int resetTimeoutMs)
{
    ModuleLink link(invocation, address);
    QStringList mismatches;
    if (!link.open(config::Port::Main) || !writeSettings(link, changes, save, mismatches))
        return invocation.fail(link.failure());
    const bool saved = save && mismatches.isEmpty();
    QJsonObject document{{QStringLiteral("address"), address},
                         {QStringLiteral("settings"), settingsJson(link.mainPort())},
                         {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)},
                         {QStringLiteral("saved"), saved}};
    if (!mismatches.isEmpty())
        return invocation.fail({QStringLiteral("%1: the read-back does not show %2%3")
                                    .arg(address, mismatches.join(QStringLiteral(", ")),
                                         save ? QStringLiteral(" (nothing was saved)") : QString()),
                                QStringLiteral("read-back")},
                               document);
    std::optional<ModuleBack> back;
    if (resetTimeoutMs > 0) {
        auto reset = resetAndWait(invocation, link, resetTimeoutMs);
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
    parser.addOptions({SaveOption, ResetOption, rebootTimeoutOption()});
}

int runSet(Invocation &invocation, const Arguments &arguments)
{
    const auto parsed = parseSettings(arguments.rest);
    if (!parsed)
        return invocation.usage(parsed.error());
    const auto resetTimeoutMs = invocation.parser().isSet(ResetOption) ? readRebootTimeout(invocation) : 0;
    if (!resetTimeoutMs)
        return ExitUsage;
    return writeAndReport(invocation, arguments.address, *parsed, invocation.parser().isSet(SaveOption),
                          *resetTimeoutMs);
}

} // namespace

const CommandRegistration registered{"set", runSet, setOptions};

} // namespace tarn::ctl
