/*
 * Registers the flash subcommand and sends each run down one of two paths. runFlash turns the
 * options into a FlashSetup, then hands it with the address list either to runFlashPlan, which
 * reads the modules and tells what would happen, or to runFlashFleet, which does the upgrade. Both
 * take the same setup, so a plan and a real run start from the same files and rules. The rest is
 * the description that commandTable checks and the help prints.
 */
#include "commandtable.h"
#include "flashscheduler.h"
#include "flashsetup.h"
#include "fleetrunner.h"
#include "invocation.h"

namespace tarn::ctl {

namespace {

int runFlash(Invocation &invocation, const Arguments &arguments)
{
    // Read once, before any module is contacted, so a wrong option or file ends the run with
    // nothing sent. An empty result becomes the usage exit status here without a further message.
    const auto setup = readFlashSetup(invocation);
    if (!setup)
        return ExitUsage;
    // The plan has to be tested before the fleet is started: this branch is what keeps --plan from
    // changing any module. The return value of either function is the exit status of the command.
    if (setup->plan)
        return runFlashPlan(invocation, arguments.addresses, *setup);
    return runFlashFleet(invocation, arguments.addresses, *setup);
}

// The shape made by modules() treats every positional argument as an address-list entry, so
// runFlash uses arguments.addresses; arguments.address stays empty even when one module is given,
// and rest is empty too.
Command describeFlash()
{
    // The options come from flashOptions(), while the synopsis names them by hand. An option added
    // there needs its placeholder here, exactly once, and a removed one must go from both;
    // otherwise expandSynopsis reports a fault and commandTable aborts the program, whichever
    // subcommand was asked for. The values follow the field order of Command: name, synopsis,
    // summary, details, default timeout (10000 ms, applied per step as the help says), shape,
    // options, run function. The help text also spells out JSON keys and step names, so a change
    // to the output has to be made here as well.
    return {
        QStringLiteral("flash"),
        QStringLiteral("ADDR... [{boot}] [{web} | {without-web}] [{plan}] [{parallel}] [{allow-downgrade}] "
                       "[{skip-current}] [{reboot-timeout}] [{http-port}] [{json-lines}]"),
        QStringLiteral("Upgrade modules: firmware and/or web bundle, N at a time, with a summary."),
        addressEntriesHelp() + u'\n'
            + QStringLiteral(
                "For each module: check the boot file against its type and version, upload it,\n"
                "read it back over HTTP, activate it, reset the module, wait while it flashes,\n"
                "read the new version, upload the web bundle. Every wait is bounded (--timeout per\n"
                "step). After the reset the module has the upgrader's 16 s, then it is asked once a\n"
                "second until it answers, for at most --reboot-timeout seconds from the reset\n"
                "(default 60, at least 16). Its settings are read first: when the address they hold\n"
                "differs, it is said, and the module is looked for there after the reset\n"
                "(\"newAddress\"). A module that comes back at any version other than the boot file's\n"
                "failed (step \"verify\"), and its web bundle is not sent. A downgrade (an older\n"
                "version of the same major number) is refused unless --allow-downgrade.\n"
                "The boot file travels as a one-file web bundle and replaces the module's pages: with\n"
                "--boot, give --web to upload them again, or --without-web to leave the module\n"
                "without them (otherwise exit 2, nothing sent). A failure after the boot upload says\n"
                "so, with the command that restores the pages.\n"
                "--skip-current (needs --boot): a module already at the boot file's version is\n"
                "skipped after the version read, web bundle included; it still has to be of the\n"
                "file's type. Only the same version is skipped: a newer module is still a downgrade,\n"
                "refused or (with --allow-downgrade) flashed. Re-running a rollout is safe.\n"
                "Without --boot, only the web bundle is uploaded (result \"web-uploaded\").\n"
                "Ctrl-C or SIGTERM: each module's upload, activation or reset under way is finished,\n"
                "nothing further is sent and the modules not begun are left alone; a second one\n"
                "stops at once. Those modules fail with step \"interrupted\", saying what was left.\n"
                "Exit 1 when any module failed.\n"
                "--parallel N has no bound but the open-file limit: tarnctl raises its soft limit to\n"
                "the hard one, and says before anything is sent when N modules at a time (3 files\n"
                "each) would not fit (exit 2). Each module's lines are written as soon as those of\n"
                "the modules before it are.\n"
                "--json-lines: instead of the document, each module's row (an object of \"modules\"\n"
                "below) compact on a line of its own, as soon as its run ends, in the order they\n"
                "end; no counts (the exit status tells). With --plan, each plan row as it is read.\n"
                "JSON: {\"modules\": [{\"address\", \"result\": \"upgraded\"|\"web-uploaded\"|\"skipped\"|\"failed\",\n"
                "        \"ok\", \"from\": \"1.9\", \"to\": \"2.0\", \"expected\": \"2.0\", \"web\": true,\n"
                "        \"webPages\": \"kept\"|\"replaced\"|\"replaced-by-boot-image\"|\"unknown\",\n"
                "        \"newAddress\": null, \"flashed\": [\"boot\", \"web\"], \"changed\": true,\n"
                "        \"error\": null | {\"message\", \"step\"}}],\n"
                "       \"upgraded\": 1, \"webUploaded\": 0, \"skipped\": 0, \"failed\": 0}\n"
                "from/to: the versions read before and after the reset, expected: the boot file's\n"
                "(null when not read or without --boot); web: the bundle was uploaded; webPages:\n"
                "what the module serves now (replaced-by-boot-image: only /hex.hex; unknown: a\n"
                "bundle's upload did not finish); flashed: \"boot\" once the module runs the file's\n"
                "version, \"web\" once the bundle was uploaded; changed: anything that alters the\n"
                "module was sent; step: connect, settings-read, check, upload-boot, test-boot,\n"
                "activate, reset, wait-flashing, verify, upload-web or interrupted.\n"
                "--plan: every check above (files, type, minimum version, downgrade rules), with\n"
                "nothing sent but reads; exit 1 when any module would be refused.\n"
                "JSON: {\"plan\": true, \"modules\": [{\"address\", \"action\": \"upgrade\"|\"skip\"|\"refuse\",\n"
                "        \"reason\", \"from\", \"to\", \"boot\": true, \"web\": true, \"newAddress\": null}],\n"
                "       \"upgrade\": 1, \"skip\": 0, \"refuse\": 0}"),
        10000,
        modules(QStringLiteral("flash takes at least one module address")),
        flashOptions(),
        runFlash};
}

} // namespace

// Internal linkage, which a const object at namespace scope has by default, lets each command file
// use the name "registered" without a clash at link time.
const CommandRegistration registered{describeFlash};

} // namespace tarn::ctl
