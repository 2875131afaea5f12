#include "commandtable.h"

#include "invocation.h"
#include "steps.h"

#include "config/i2cbus.h"
#include "config/iorules.h"
#include "config/settingsrules.h"
#include "config/uartrates.h"

#include <QCommandLineParser>

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

namespace tarn::ctl {

namespace {

const QString SettingsShape = QStringLiteral(
    "{\"type\": \"1.3\", \"version\": \"1.9\", \"mac\": \"00-0A-1B-00-00-01\", \"baud\": 9600, \"baudIndex\": 1,\n"
    "   \"flow\": false, \"timeout\": 60, \"ip\": \"192.168.16.100\", \"mask\": \"255.255.255.0\", \"name\": \"Tarn "
    "sim 1\"}\n"
    "(a value the module did not report is null; baudIndex is the rate index the module holds,\n"
    "and baud is null when that index is outside the rate table)");
const QString IoShape =
    QStringLiteral("board: {\"view\": \"board\", \"lines\": [{\"line\": 1, \"input\": true, \"state\": false}, ...],\n"
                   "        \"ad\": [{\"converter\": 0, \"raw\": 1234, \"volts\": 0.094}, ...]}\n"
                   "box:   {\"view\": \"box\", \"threshold\": 2.5, \"inputs\": [{\"input\": 1, \"state\": false, "
                   "\"volts\": 0.0}, ...],\n"
                   "        \"outputs\": [{\"output\": 1, \"state\": false}, ...]}");

constexpr qsizetype Any = std::numeric_limits<qsizetype>::max();

// "\"temperature\" (bit 0), ...": the supply warning flags as info's JSON names them.
QString warningFlagsShape()
{
    QStringList flags;
    for (const protocol::SupplyWarning &warning : protocol::SupplyWarnings)
        flags.append(QStringLiteral("\"%1\" (bit %2)")
                         .arg(QLatin1String(warning.key.data(), static_cast<qsizetype>(warning.key.size())))
                         .arg(std::countr_zero(warning.mask)));
    return flags.join(QStringLiteral(", "));
}

// The argument shapes of the table: no module (the subcommand reads its arguments itself), ...
Shape noModule(qsizetype fewest = 0, qsizetype most = Any, const QString &wrongCount = {})
{
    return {Shape::Modules::None, fewest, most, wrongCount, {}, {}};
}

// ... one module and nothing else ("info takes one module address"), ...
Shape oneModule(const char *name, const QString &noJson = {})
{
    return {
        Shape::Modules::One, 1, 1, QStringLiteral("%1 takes one module address").arg(QLatin1String(name)), {}, noJson};
}

// ... one module and further arguments, ...
Shape moduleAnd(qsizetype fewest, qsizetype most, const QString &wrongCount, const QString &then = {})
{
    return {Shape::Modules::One, fewest, most, wrongCount, then, {}};
}

// ... or one or more modules.
Shape modules(const QString &wrongCount)
{
    return {Shape::Modules::Many, 1, Any, wrongCount, {}, {}};
}

// The entry points the command files registered, by subcommand name.
std::map<QString, std::pair<RunFunction, OptionsFunction>> &registry()
{
    static std::map<QString, std::pair<RunFunction, OptionsFunction>> entries;
    return entries;
}

// The subcommands in the overview's order: their texts and argument shapes. The functions come
// from the command files' registrations.
std::vector<Command> makeTable()
{
    return {
        {QStringLiteral("scan"),
         QStringLiteral("[--interface IF]... [--range RANGE... [--rate N] [--allow-large-range]]"),
         QStringLiteral("Find the modules on every local network, on the named interfaces, or in address ranges."),
         QStringLiteral("Sends the discovery broadcast out of every IPv4 interface that is up (or each\n"
                        "--interface). --range sweeps addresses instead, behind routers too: one unicast\n"
                        "request to every address of A.B.C.D/N (its network and broadcast addresses left\n"
                        "out), A.B.C.D-A.B.C.D or A.B.C.D, in ascending order, paced to --rate a second\n"
                        "(default 500). A range larger than a /16 needs --allow-large-range. With\n"
                        "--interface as well, both run. Each module (one MAC at one address) is listed\n"
                        "once, by address, with how it was found: the interface a broadcast found it on,\n"
                        "or the sweep. A MAC answering at two addresses is flagged (\"macShared\").\n"
                        "--timeout is how long to listen after the broadcast and after the sweep's last\n"
                        "request (default 1000 ms): a sweep lasts addresses / rate + timeout.\n"
                        "Exit 1 when no interface could broadcast or a sweep request could not be sent.\n"
                        "JSON: {\"modules\": [{\"address\", \"mac\", \"type\", \"version\", \"name\",\n"
                        "                    \"found\": \"broadcast\"|\"sweep\", \"interface\" (null for the sweep),\n"
                        "                    \"macShared\": false}],\n"
                        "       \"errors\": [{\"message\": \"10.20.0.7: IP Packet error: Unknown variable\",\n"
                        "                   \"step\": \"sweep\"}]}\n"
                        "errors: everything the scan reports on standard error, one {\"message\", \"step\"} each\n"
                        "(step broadcast: an interface that could not broadcast, a reply error with its sender;\n"
                        "sweep: a reply error, an unasked answer; scan: a MAC address that modules share).\n"
                        "A value a module did not send is null. A name is read as Latin-1, without the spaces\n"
                        "that pad it, as info gives it."),
         1000, noModule()},
        {QStringLiteral("info"), QStringLiteral("ADDR"),
         QStringLiteral("Show a module's type, version, settings, I/O, A/D values and supply."),
         QStringLiteral(
             "JSON: {\"address\", \"settings\": SETTINGS, \"io\": IO, \"supply\": {\"volts\", \"warnings\": 16,\n"
             "       \"warningFlags\": {")
             + warningFlagsShape()
             + QStringLiteral(
                 "}}}\n(supply: null on a board; warnings: the bits as the module reports them, one flag each;\n"
                 "both null when not reported)\nSETTINGS: ")
             + SettingsShape + QStringLiteral("\nIO:\n") + IoShape,
         5000, oneModule("info")},
        {QStringLiteral("set"), QStringLiteral("ADDR KEY=VALUE... [--save] [--plan]"),
         QStringLiteral("Write settings (baud, flow, timeout, ip, mask, name) and verify them."),
         QStringLiteral("Keys: baud=") + config::uartBaudRateTexts().join(u'|')
             + QStringLiteral("  flow=on|off  timeout=0|%1..%2 (s, 0: never)\n"
                              "      ip=A.B.C.D  mask=A.B.C.D  name=TEXT (up to %3 Latin-1 characters)\n")
                   .arg(config::ShortestTcpTimeout)
                   .arg(config::LongestTcpTimeout)
                   .arg(protocol::DeviceNameSize)
             + QStringLiteral(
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
         5000, moduleAnd(2, Any, QStringLiteral("set takes a module address and at least one KEY=VALUE"))},
        {QStringLiteral("save"), QStringLiteral("ADDR"), QStringLiteral("Store the present settings as user settings."),
         QStringLiteral("JSON: {\"address\", \"done\": \"save\", \"settings\": SETTINGS (as read after)}"), 5000,
         oneModule("save")},
        {QStringLiteral("restore"), QStringLiteral("ADDR"), QStringLiteral("Go back to the stored user settings."),
         QStringLiteral("JSON: {\"address\", \"done\": \"restore\", \"settings\": SETTINGS (as read after)}"), 5000,
         oneModule("restore")},
        {QStringLiteral("factory"), QStringLiteral("ADDR"), QStringLiteral("Go back to the factory settings."),
         QStringLiteral("JSON: {\"address\", \"done\": \"factory\", \"settings\": SETTINGS (as read after)}"), 5000,
         oneModule("factory")},
        {QStringLiteral("reset"), QStringLiteral("ADDR [--reboot-timeout S]"),
         QStringLiteral("Reset a module and wait until it answers again, at the address it holds."),
         QStringLiteral("Reads the settings first: the module takes the address they hold at the reset, and\n"
                        "is looked for there (said on standard error when it differs). The module must drop\n"
                        "the connection within --timeout; then it is asked once a second until it answers a\n"
                        "settings read, for at most --reboot-timeout seconds (default 60) from the reset.\n"
                        "Exit 1 when it did not reset or did not come back (step \"reset\" or \"wait-reset\").\n"
                        "JSON: {\"address\", \"done\": \"reset\", \"newAddress\": \"A.B.C.D\" | null, \"version\": "
                        "\"1.9\"}"),
         5000, oneModule("reset")},
        {QStringLiteral("backup"), QStringLiteral("ADDR [-o FILE]"),
         QStringLiteral("Write every setting of a module as JSON (to FILE or standard output)."),
         QStringLiteral("The backup: {\"format\": \"tarnctl-settings\", \"formatVersion\": 1, \"mac\", \"type\",\n"
                        "\"version\", \"settings\": {\"baud\", \"flow\", \"timeout\", \"ip\", \"mask\", \"name\"}}.\n"
                        "A regular FILE is replaced whole or not at all (an earlier backup stays as it was\n"
                        "when this one cannot be written); a device or a FIFO is written into, never\n"
                        "replaced; -o - (or no -o) is standard output. A write that fails is exit 1.\n"
                        "With -o FILE, JSON: {\"address\", \"file\"}; on standard output the backup is the JSON.\n"
                        "A value the module did not report is null (a backup with a null is not applied)."),
         5000, oneModule("backup")},
        {QStringLiteral("apply"), QStringLiteral("ADDR FILE [--keep-ip | --force]"),
         QStringLiteral("Write a backup's settings to a module (the same or a clone) and verify them."),
         QStringLiteral("--keep-ip leaves the module's own address as it is. The backup of another module\n"
                        "(its MAC differs from the one read, or it names none) is refused without\n"
                        "--keep-ip (exit 2, nothing written): two modules would answer at one address.\n"
                        "--force copies the address all the same. Addresses are checked as for set.\n"
                        "Output as for set."),
         5000, moduleAnd(2, 2, QStringLiteral("apply takes a module address and a backup file"))},
        {QStringLiteral("change-ip"), QStringLiteral("MAC NEWIP [--interface IF] [--force]"),
         QStringLiteral("Give the module with this MAC address a new address, whatever its network."),
         QStringLiteral("Sends the IP change by MAC out of the interface (the one whose network holds\n"
                        "NEWIP, unless named) with that interface's mask, then pings NEWIP. Asks first\n"
                        "when NEWIP is already answering; --force does not ask (declined: exit 1).\n"
                        "A NEWIP that would cut the module off is refused before anything is sent (exit\n"
                        "2): 0.0.0.0, 255.255.255.255, 224.0.0.0 and above, or the network or broadcast\n"
                        "address of the mask sent (a /31 or /32 mask leaves no address at all).\n"
                        "JSON: {\"mac\", \"address\" (where it answered before), \"newAddress\", \"mask\",\n"
                        "       \"interface\", \"answered\": true}"),
         3000, noModule(2, 2, QStringLiteral("change-ip takes a MAC address and the new IPv4 address"))},
        {QStringLiteral("io"), QStringLiteral("ADDR [set NAME=VALUE...]"),
         QStringLiteral("Show the I/O lines and A/D values, or set directions, outputs, threshold."),
         QStringLiteral("Names, as the windows show them:\n"
                        "  board: input<N>=0|1 (\"Set I/O as input\", N = 1..%1), state<N>=0|1 (an output's state)\n"
                        "  box:   output<N>=0|1 (N = 1..%2), threshold=VOLTS (0 to %3 in steps of %4)\n")
                 .arg(protocol::BoardLineCount)
                 .arg(protocol::BoxOutputCount)
                 .arg(config::thresholdVolts(protocol::ThresholdMaxPosition), 0, 'f', 1)
                 .arg(config::thresholdVolts(1), 0, 'f', 1)
             + QStringLiteral("The values not named keep what the module reports, states of inputs included\n"
                              "(a line whose direction changes has its state cleared, as in the window); a\n"
                              "read-back must show each. A name given twice is refused (exit 2). A name or\n"
                              "state this module cannot take (a board's\n"
                              "name on a box, the state of an input) is a failure of the module: exit 1.\n"
                              "JSON: {\"address\", \"io\": IO, \"mismatches\": [...]}\nIO:\n")
             + IoShape,
         5000, moduleAnd(1, Any, QStringLiteral("io takes ADDR, or ADDR set NAME=VALUE..."), QStringLiteral("set"))},
        {QStringLiteral("i2c"), QStringLiteral("ADDR scan | ADDR transfer SLAVE [--write HEX]... [--read N]"),
         QStringLiteral("Scan the module's I2C bus, or write and read one slave."),
         QStringLiteral("SLAVE is a 7-bit address (0x50, or 80 in decimal). --write takes bytes as hex\n"
                        "(\"00 10\", \"00,10\" or \"0010\"), repeatable; --read N reads N bytes (0..")
             + QString::number(config::MostI2CBytesRead)
             + QStringLiteral(").\n"
                              "status is the module's reply code: 3 (0x0003) is a completed transfer; any other\n"
                              "(4 or 8: the slave did not take part) fails with exit 1 naming the slave and the code,\n"
                              "and read is then null. read holds the N bytes asked; a byte in the reply to a\n"
                              "write-only transfer (--read 0) is not data read.\n"
                              "JSON: scan {\"address\", \"devices\": [80, 104]}\n"
                              "      transfer {\"address\", \"slave\": 80, \"written\": \"0010\", \"read\": \"A1B2\", "
                              "\"status\": 3}"),
         5000, moduleAnd(2, Any, QStringLiteral("i2c takes ADDR scan, or ADDR transfer SLAVE"))},
        {QStringLiteral("uart"), QStringLiteral("ADDR [--hex]"),
         QStringLiteral("Standard input to the module's serial port, its bytes to standard output."),
         QStringLiteral("Binary-safe, any amount: standard input is read only as fast as the module\n"
                        "takes it. At the end of the input it waits until the module has acknowledged\n"
                        "every byte; then the module's bytes are read until it has been quiet for a fifth\n"
                        "of --timeout (200 ms by default), for at most --timeout (a module that never\n"
                        "stops sending is cut off there). Ctrl-C ends it at once.\n"
                        "Exit 1 when bytes of the input were not delivered (the module closed the\n"
                        "connection, or took none of them for 10 s or --timeout, whichever is longer):\n"
                        "the message gives their count. --hex writes the received bytes as hex, 16 to a\n"
                        "line. No JSON: the output is the module's bytes."),
         1000, oneModule("uart", QStringLiteral("uart passes bytes as they come: --json does not apply"))},
        {QStringLiteral("bundle"), QStringLiteral("-o SITE.web [--include SITE.inc] FILES..."),
         QStringLiteral("Build a web bundle (and its include text) from files, offline."),
         QStringLiteral("Refuses names and sizes the bundle cannot hold, naming the file. SITE.web must end\n"
                        "exactly in \".web\", the name the upgrader takes. The two outputs are written\n"
                        "together: a regular file is replaced whole or not at all, a device or a FIFO is\n"
                        "written into, never replaced, and - is standard output (then without --json, and\n"
                        "the summary goes to standard error). When either cannot be written, neither file\n"
                        "is replaced (exit 1).\n"
                        "JSON: {\"file\", \"include\", \"size\", \"files\": [{\"name\", \"size\"}]}"),
         5000, noModule()},
        {QStringLiteral("web"), QStringLiteral("ADDR (FILES... | SITE.web)"),
         QStringLiteral("Upload web files (bundled here) or a bundle to a module."),
         QStringLiteral("A name whose extension reads .web in any case is a bundle, as for the upgrader: it\n"
                        "is uploaded as it stands and alone, and only if its name ends exactly in \".web\"\n"
                        "(site.WEB is refused). Any other names are files, bundled here, each served under\n"
                        "its own name. A bundle the 24-bit block offsets cannot place (over 16 MiB) is\n"
                        "refused. All of these exit 2 before anything is sent.\n"
                        "JSON: {\"address\", \"size\", \"files\": [{\"name\", \"size\"}]}; a failed upload (exit 1)\n"
                        "adds \"error\" (step connect or upload-web)."),
         5000, moduleAnd(2, Any, QStringLiteral("web takes a module address and the files or a *.web bundle"))},
        {QStringLiteral("inspect"), QStringLiteral("FILE"),
         QStringLiteral("Show what a boot file or a web bundle holds, offline."),
         QStringLiteral("A boot file: its module type, firmware version and the minimum version it needs.\n"
                        "A bundle: each file as the module serves it, with its size and SHA-256 (hex).\n"
                        "A file that is neither is a usage error (exit 2), with the reason for each.\n"
                        "JSON: {\"file\", \"kind\": \"boot\"|\"bundle\", \"size\", \"type\", \"version\",\n"
                        "       \"minimumVersion\", \"files\": [{\"name\", \"size\", \"sha256\"}]}\n"
                        "(type and versions null for a bundle, files null for a boot file)"),
         5000, noModule(1, 1, QStringLiteral("inspect takes one file"))},
        {QStringLiteral("flash"),
         QStringLiteral("ADDR... [--boot FILE.bin] [--web FILE.web | --without-web] [--plan] [--parallel N] "
                        "[--allow-downgrade] [--skip-current] [--reboot-timeout S]"),
         QStringLiteral("Upgrade modules: firmware and/or web bundle, N at a time, with a summary."),
         QStringLiteral(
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
         10000, modules(QStringLiteral("flash takes at least one module address"))},
    };
}

} // namespace

CommandRegistration::CommandRegistration(const char *name, RunFunction run, OptionsFunction addOptions)
{
    registry().emplace(QLatin1String(name), std::pair{run, addOptions});
}

const std::vector<Command> &commandTable()
{
    static const std::vector<Command> table = [] {
        std::vector<Command> commands = makeTable();
        for (Command &command : commands) {
            const auto found = registry().find(command.name);
            if (found == registry().end())
                qFatal("no command file registered the subcommand '%s'", qPrintable(command.name));
            command.run = found->second.first;
            command.addOptions = found->second.second;
        }
        return commands;
    }();
    return table;
}

const Command *findCommand(const QString &name)
{
    const auto &table = commandTable();
    const auto found = std::find_if(table.begin(), table.end(), [&name](const Command &c) { return c.name == name; });
    return found == table.end() ? nullptr : &*found;
}

QString overviewText()
{
    QString text = QStringLiteral("Usage: %1 COMMAND [options] ARGS\n\n"
                                  "Every operation on Tarn Ethernet I/O modules from a shell.\n\nCommands:\n")
                       .arg(ProgramName);
    for (const Command &command : commandTable())
        text += QStringLiteral("  %1%2\n").arg(command.name.leftJustified(11), command.summary);
    text += QStringLiteral("\nCommon options: --json (a stable JSON shape per command), --timeout MS, -v (hex wire\n"
                           "trace on standard error), --help. '%1 COMMAND --help' describes each command.\n\n"
                           "Exit status: %2 when everything asked was done, %3 when a module or a step failed,\n"
                           "%4 for a usage error (nothing was sent).\n\n"
                           "With --json every run writes one document on standard output, failures and usage\n"
                           "errors included: a failure's holds \"address\" (null when not known) and\n"
                           "\"error\": {\"message\", \"step\"}, the step being one of:\n")
                .arg(ProgramName)
                .arg(ExitOk)
                .arg(ExitFailed)
                .arg(ExitUsage);
    for (const steps::Step &step : steps::All)
        text += QStringLiteral("  %1%2\n").arg(QString(step.name).leftJustified(15), QLatin1String(step.meaning));
    return text;
}

QString commandHelp(const Command &command, const QCommandLineParser &parser)
{
    // The parser's own text starts with a usage line naming the program file: ours names the
    // subcommand instead.
    QString options = parser.helpText();
    options = options.mid(options.indexOf(QLatin1Char('\n')) + 1);
    return QStringLiteral("Usage: %1 %2 %3\n\n%4\n\n%5\n%6")
        .arg(ProgramName, command.name, command.arguments, command.summary, command.details, options);
}

std::optional<Arguments> readArguments(const Command &command, Invocation &invocation)
{
    const Shape &shape = command.shape;
    const QStringList positional = invocation.positional();
    const qsizetype count = positional.size();
    const qsizetype addresses = shape.modules == Shape::Modules::One ? 1 : 0;
    const bool thenMissing =
        !shape.then.isEmpty() && count > addresses && (positional[addresses] != shape.then || count == addresses + 1);
    if (count < std::max(shape.fewest, addresses) || count > shape.most || thenMissing) {
        invocation.usage(shape.wrongCount);
        return std::nullopt;
    }
    if (!shape.noJson.isEmpty() && invocation.json()) {
        invocation.usage(shape.noJson);
        return std::nullopt;
    }
    Arguments arguments;
    switch (shape.modules) {
    case Shape::Modules::None:
        arguments.rest = positional;
        break;
    case Shape::Modules::One: {
        const auto address = invocation.moduleAddress(positional.first());
        if (!address)
            return std::nullopt;
        arguments.address = *address;
        invocation.setAddress(*address);
        arguments.rest = positional.mid(shape.then.isEmpty() || count == 1 ? 1 : 2);
        break;
    }
    case Shape::Modules::Many:
        for (const QString &text : positional) {
            const auto address = invocation.moduleAddress(text);
            if (!address)
                return std::nullopt;
            if (arguments.addresses.contains(*address)) {
                invocation.usage(QStringLiteral("%1 is named twice").arg(*address));
                return std::nullopt;
            }
            arguments.addresses.append(*address);
        }
        break;
    }
    return arguments;
}

} // namespace tarn::ctl
