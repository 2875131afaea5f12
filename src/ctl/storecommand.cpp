#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"

// save, restore and factory: one main-port request each, confirmed by the settings read after it.
namespace tarn::ctl {

namespace {

// One main-port request with no value to show: save, restore or factory.
int runStore(Invocation &invocation, const QString &address, const QString &done, bool (config::MainPort::*request)(),
             const QString &what)
{
    ModuleLink link(invocation, address);
    // The action is confirmed by the settings read after it, whatever the module answers to it.
    if (!link.open(config::Port::Main)
        || !link.command([request](config::MainPort &port) { return (port.*request)(); }, what))
        return invocation.fail(link.failure());
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), address},
                               {QStringLiteral("done"), done},
                               {QStringLiteral("settings"), settingsJson(link.mainPort())}});
    else
        invocation.result(QStringLiteral("%1: %2").arg(address, what));
    return ExitOk;
}

int runSave(Invocation &invocation, const Arguments &arguments)
{
    return runStore(invocation, arguments.address, QStringLiteral("save"), &config::MainPort::saveUserSettings,
                    QStringLiteral("settings saved as user settings"));
}

int runRestore(Invocation &invocation, const Arguments &arguments)
{
    return runStore(invocation, arguments.address, QStringLiteral("restore"), &config::MainPort::restoreUserSettings,
                    QStringLiteral("user settings restored"));
}

int runFactory(Invocation &invocation, const Arguments &arguments)
{
    return runStore(invocation, arguments.address, QStringLiteral("factory"), &config::MainPort::restoreFactorySettings,
                    QStringLiteral("factory settings restored"));
}

Command describeSave()
{
    return {QStringLiteral("save"),
            QStringLiteral("ADDR"),
            QStringLiteral("Store the present settings as user settings."),
            QStringLiteral("JSON: {\"address\", \"done\": \"save\", \"settings\": SETTINGS (as read after)}"),
            5000,
            oneModule("save"),
            {},
            runSave};
}

Command describeRestore()
{
    return {QStringLiteral("restore"),
            QStringLiteral("ADDR"),
            QStringLiteral("Go back to the stored user settings."),
            QStringLiteral("JSON: {\"address\", \"done\": \"restore\", \"settings\": SETTINGS (as read after)}"),
            5000,
            oneModule("restore"),
            {},
            runRestore};
}

Command describeFactory()
{
    return {QStringLiteral("factory"),
            QStringLiteral("ADDR"),
            QStringLiteral("Go back to the factory settings."),
            QStringLiteral("JSON: {\"address\", \"done\": \"factory\", \"settings\": SETTINGS (as read after)}"),
            5000,
            oneModule("factory"),
            {},
            runFactory};
}

} // namespace

const CommandRegistration registeredSave{describeSave};
const CommandRegistration registeredRestore{describeRestore};
const CommandRegistration registeredFactory{describeFactory};

} // namespace tarn::ctl
