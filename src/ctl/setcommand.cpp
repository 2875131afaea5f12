#include "commands.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

const QCommandLineOption SaveOption(QStringLiteral("save"), QStringLiteral("Also store them as user settings."));

// One main-port request with no value to show: save, restore or factory.
int runStore(Invocation &invocation, const QString &done, bool (config::MainPort::*request)(), const QString &what)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 1)
        return invocation.usage(QStringLiteral("%1 takes one module address").arg(invocation.command()));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    invocation.setAddress(*address);
    ModuleLink link(invocation, *address);
    // The action is confirmed by the settings read after it, whatever the module answers to it.
    if (!link.open(config::Port::Main)
        || !link.command([request](config::MainPort &port) { return (port.*request)(); }, what))
        return invocation.fail(link.failure());
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), *address},
                               {QStringLiteral("done"), done},
                               {QStringLiteral("settings"), settingsJson(link.mainPort())}});
    else
        invocation.result(QStringLiteral("%1: %2").arg(*address, what));
    return ExitOk;
}

} // namespace

// Writes the changes to the module and reports as `set` does; shared with `apply`.
int writeAndReport(Invocation &invocation, const QString &address, const std::vector<SettingChange> &changes, bool save)
{
    invocation.setAddress(address);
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
                                QStringLiteral("read-back")},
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

void setOptions(QCommandLineParser &parser)
{
    parser.addOption(SaveOption);
}

int runSet(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() < 2)
        return invocation.usage(QStringLiteral("set takes a module address and at least one KEY=VALUE"));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;
    const auto parsed = parseSettings(arguments.mid(1));
    if (!parsed)
        return invocation.usage(parsed.error());
    return writeAndReport(invocation, *address, *parsed, invocation.parser().isSet(SaveOption));
}

int runSave(Invocation &invocation)
{
    return runStore(invocation, QStringLiteral("save"), &config::MainPort::saveUserSettings,
                    QStringLiteral("settings saved as user settings"));
}

int runRestore(Invocation &invocation)
{
    return runStore(invocation, QStringLiteral("restore"), &config::MainPort::restoreUserSettings,
                    QStringLiteral("user settings restored"));
}

int runFactory(Invocation &invocation)
{
    return runStore(invocation, QStringLiteral("factory"), &config::MainPort::restoreFactorySettings,
                    QStringLiteral("factory settings restored"));
}

} // namespace tarn::ctl
