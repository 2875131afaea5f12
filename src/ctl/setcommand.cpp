#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"
#include "steps.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

const QCommandLineOption SaveOption(QStringLiteral("save"), QStringLiteral("Also store them as user settings."));

} // namespace

// Writes the changes to the module and reports as `set` does; shared with `apply`.
int writeAndReport(Invocation &invocation, const QString &address, const std::vector<SettingChange> &changes, bool save)
{
    ModuleLink link(invocation, address);
    QStringList mismatches;
    if (!link.open(config::Port::Main) || !writeSettings(link, changes, save, mismatches))
        return invocation.fail(link.failure());
    const bool saved = save && mismatches.isEmpty();
    const QJsonObject document{{QStringLiteral("address"), address},
                               {QStringLiteral("settings"), settingsJson(link.mainPort())},
                               {QStringLiteral("mismatches"), QJsonArray::fromStringList(mismatches)},
                               {QStringLiteral("saved"), saved}};
    if (!mismatches.isEmpty())
        return invocation.fail({QStringLiteral("%1: the read-back does not show %2%3")
                                    .arg(address, mismatches.join(QStringLiteral(", ")),
                                         save ? QStringLiteral(" (nothing was saved)") : QString()),
                                steps::ReadBack},
                               document);
    if (invocation.json()) {
        invocation.resultJson(document);
    } else {
        for (const SettingChange &change : changes)
            invocation.result(QStringLiteral("%1: %2=%3").arg(address, change.key, change.text));
        if (saved)
            invocation.result(QStringLiteral("%1: saved as user settings").arg(address));
    }
    return ExitOk;
}

namespace {

void setOptions(QCommandLineParser &parser)
{
    parser.addOption(SaveOption);
}

int runSet(Invocation &invocation, const Arguments &arguments)
{
    const auto parsed = parseSettings(arguments.rest);
    if (!parsed)
        return invocation.usage(parsed.error());
    return writeAndReport(invocation, arguments.address, *parsed, invocation.parser().isSet(SaveOption));
}

} // namespace

const CommandRegistration registered{"set", runSet, setOptions};

} // namespace tarn::ctl
