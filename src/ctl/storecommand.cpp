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

} // namespace

const CommandRegistration registeredSave{"save", runSave};
const CommandRegistration registeredRestore{"restore", runRestore};
const CommandRegistration registeredFactory{"factory", runFactory};

} // namespace tarn::ctl
