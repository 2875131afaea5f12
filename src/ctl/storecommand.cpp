/*
 * Implements three commands that send one request without arguments to each module named and
 * report the settings read after it. Static registration objects supply the describe functions,
 * whose Command entries name the run functions. Each run function passes its texts and a MainPort
 * member pointer to runStore, which has storeOn handle one address at a time or as the module
 * runner arranges. A change to storeOn therefore reaches all three commands.
 */
#include "commandtable.h"
#include "fleetrunner.h"
#include "invocation.h"
#include "modulelink.h"
#include "settingchange.h"

// save, restore and factory: one main-port request each, confirmed by the settings read after it.
namespace tarn::ctl {

namespace {

// One main-port request with no value to show: save, restore or factory.
int storeOn(Invocation &invocation, const QString &address, const QString &done, bool (config::MainPort::*request)(),
            const QString &what)
{
    // The link has to last until the report is written, because settingsJson reads from its main
    // port.
    ModuleLink link(invocation, address);
    // The action is confirmed by the settings read after it, whatever the module answers to it.
    if (!link.open(config::Port::Main)
        || !link.command([request](config::MainPort &port) { return (port.*request)(); }, what))
        return invocation.fail(link.failure());
    // Reached only after both the opening and the command succeeded. The text in what serves
    // twice: it labels the request above and is the success line here.
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), address},
                               {QStringLiteral("done"), done},
                               {QStringLiteral("settings"), settingsJson(link.mainPort())}});
    else
        invocation.result(QStringLiteral("%1: %2").arg(address, what));
    return ExitOk;
}

int runStore(Invocation &invocation, const QStringList &addresses, const QString &done,
             bool (config::MainPort::*request)(), const QString &what)
{
    // The lambda borrows the parameters by reference, so it must not be kept beyond this call. It
    // reports through the invocation it is handed, not the outer one.
    return runOnModules(invocation, addresses, [&](Invocation &module, const QString &address) {
        return storeOn(module, address, done, request, what);
    });
}

// "JSON: ..." after the paragraph on several modules.
QString storeDetails(const char *done)
{
    // The arg call binds to the second literal alone, so a percent sign in the shared help is left
    // untouched.
    return severalModulesHelp()
        + QStringLiteral("\nJSON: {\"address\", \"done\": \"%1\", \"settings\": SETTINGS (as read after)}")
              .arg(QLatin1String(done));
}

// The word given as done appears in the JSON result and must stay the same as the one describeSave
// passes to storeDetails.
int runSave(Invocation &invocation, const Arguments &arguments)
{
    return runStore(invocation, arguments.addresses, QStringLiteral("save"), &config::MainPort::saveUserSettings,
                    QStringLiteral("settings saved as user settings"));
}

int runRestore(Invocation &invocation, const Arguments &arguments)
{
    return runStore(invocation, arguments.addresses, QStringLiteral("restore"), &config::MainPort::restoreUserSettings,
                    QStringLiteral("user settings restored"));
}

int runFactory(Invocation &invocation, const Arguments &arguments)
{
    return runStore(invocation, arguments.addresses, QStringLiteral("factory"),
                    &config::MainPort::restoreFactorySettings, QStringLiteral("factory settings restored"));
}

// The entry is filled by position, so its values must stay in the order Command declares them.
Command describeSave()
{
    return {QStringLiteral("save"),
            QStringLiteral("ADDR... [{parallel}]"),
            QStringLiteral("Store the present settings as user settings."),
            storeDetails("save"),
            5000,
            moduleList("save"),
            {parallelOption()},
            runSave};
}

Command describeRestore()
{
    return {QStringLiteral("restore"),
            QStringLiteral("ADDR... [{parallel}]"),
            QStringLiteral("Go back to the stored user settings."),
            storeDetails("restore"),
            5000,
            moduleList("restore"),
            {parallelOption()},
            runRestore};
}

Command describeFactory()
{
    return {QStringLiteral("factory"),
            QStringLiteral("ADDR... [{parallel}]"),
            QStringLiteral("Go back to the factory settings."),
            storeDetails("factory"),
            5000,
            moduleList("factory"),
            {parallelOption()},
            runFactory};
}

} // namespace

// These are built during static initialization, and being const at namespace scope they have
// internal linkage. Other sources cannot name them, so the commands depend on this object file
// being linked in.
const CommandRegistration registeredSave{describeSave};
const CommandRegistration registeredRestore{describeRestore};
const CommandRegistration registeredFactory{describeFactory};

} // namespace tarn::ctl
