/*
 * Starts the simulator from the command line and runs it until a signal ends it. readCommandLine()
 * fills one SimOptions through readModules(), readFaults() and readNumbers(), each of which
 * returns a sentence on the first value it refuses. main() then sets up the signal pipe, raises
 * the open-file limit and starts the simulator, in that order, and gives up with status 2 if a
 * step fails. Module, control and ready lines go to standard output, warnings and errors to
 * standard error, so a script can read the first without sorting out the second.
 */
#include "control.h"
#include "epolldispatcher.h"
#include "openfiles.h"
#include "simmodule.h"
#include "simulator.h"

#include "protocol/result.h"
#include "protocol/texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

// Read end, then write end. Global because a signal handler is given nothing but the signal's
// number; -1 until quitOnSignals() opens the pipe.
int signalPipe[2] = {-1, -1};

constexpr int MostThreads = 256;

void onSignal(int)
{
    // write() is among the few calls allowed in a signal handler, while Qt's functions are not.
    // The byte's value does not matter, only that the read end becomes readable.
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}

void printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().append('\n').constData(), stdout);
    // Standard output into a pipe or file is buffered in blocks; without the flush, a program
    // waiting for the ready line could wait until exit.
    std::fflush(stdout);
}

void printWarning(const QString &line)
{
    std::fputs(QStringLiteral("tarnsim: %1\n").arg(line).toLocal8Bit().constData(), stderr);
}

int fail(const QString &message)
{
    // Returns the exit status as well, so that main() can report and leave in one statement.
    printWarning(message);
    return 2;
}

// Hundreds of modules need more descriptors than the usual soft limit of 1024: the limit is
// raised, and what it leaves for connections said before any module starts.
tarn::protocol::Result<void, QString> claimOpenFiles(const tarn::sim::SimOptions &options)
{
    using namespace tarn::sim;
    const std::size_t modules = options.modules.size();
    const std::size_t held = descriptorsFor(options);
    // Asks for the descriptors the modules hold plus a share of connections for each. The limit
    // granted may be lower, so the room below is worked out from the result and not from the
    // request.
    const OpenFileLimit limit = raiseOpenFileLimit(held + modules * ConnectionsPerModule);
    const std::size_t room = connectionRoom(limit.limit, options);
    // Modules that fit but leave no room for a single connection are refused too, as none of their
    // TCP services could be used.
    if (room == 0)
        return QStringLiteral("%1 modules need more than %2 open files, the most this process may have "
                              "(ulimit -n; as root tarnsim raises the limit itself; --shared-udp takes one fewer "
                              "a module)")
            .arg(modules)
            .arg(limit.limit);
    // The process's own descriptors come off first, and the division rounds down, so a module that
    // would fit only in part is not counted.
    const std::size_t mostModules = (limit.limit - ProcessDescriptors) / descriptorsPerModule(options);
    // Information, but sent through printWarning() so that it stays out of the lines on standard
    // output.
    printWarning(QStringLiteral("open files: limit %1 (was %2): %3 modules hold %4, room for %5 connections at once "
                                "(at most %6 modules)")
                     .arg(limit.limit)
                     .arg(limit.before)
                     .arg(modules)
                     .arg(held)
                     .arg(room)
                     .arg(mostModules));
    if (options.threads > 1)
        printWarning(QStringLiteral("%1 modules over %2 threads").arg(modules).arg(options.threads));
    return {};
}

QString helpText()
{
    // The control commands and faults are inserted from controlHelp() and faultHelp(). The rest is
    // plain text: defaults, ports and module types named here have to be edited by hand when the
    // code behind them changes.
    return QStringLiteral("Simulates one or more Tarn Ethernet I/O modules, so that the tools and their tests\n"
                          "have something real to talk to.\n\n"
                          "Each module answers on its own IPv4 address:\n"
                          "  UDP 7010  discovery (ReadRequest) and IP change by MAC address\n"
                          "  TCP 8000  UART bridge: echoes every byte, or a pseudo-terminal (--uart-pty)\n"
                          "  TCP 8004  web-file upload and activation of an uploaded boot image\n"
                          "  TCP 8010  variables, save/restore, I2C (EEPROM at 0x50, clock at 0x68), reset\n"
                          "  HTTP 80   the uploaded files, /hex.hex included (--http-port to change)\n\n"
                          "--module takes comma-separated key=value pairs, every one optional:\n"
                          "  ip=192.168.16.100  mask=255.255.255.0  type=1.3  version=1.9\n"
                          "  mac=00-0A-1B-00-00-01  name=Bench (up to 16 Latin-1 characters, spaces kept)\n"
                          "  stored-ip=A.B.C.D  the address the settings hold, taken at the next reset\n"
                          "Types 1.0 and 1.1 are boards with 11 I/O lines and one A/D converter, 1.2 and 1.3\n"
                          "boards with 19 lines and five converters, 8.0 the box. Without --module one module\n"
                          "runs with the defaults; the n-th module defaults to 192.168.16.(100 + n - 1), a MAC\n"
                          "ending in n and the name \"Tarn sim n\".\n\n"
                          "The addresses must exist on this host (any 127.x.y.z does), or, with\n"
                          "--lab-interface, tarnsim adds them to that interface itself and removes them on\n"
                          "exit; an IP change by MAC then moves the address on the interface (needs root).\n"
                          "An address written on port 8010 is stored and taken at the next reset; an IP change\n"
                          "by MAC is taken at once, but not while a TCP connection to the module is open.\n"
                          "Typical lab use: scripts/netlab up lab; scripts/netlab lan lab tarnsim\n"
                          "--lab-interface vlab-lan --module type=1.3 --module ip=192.168.16.101,type=8.0\n\n"
                          "What a module measures (its input lines, A/D converters and, on the box, analog\n"
                          "inputs, supply and warnings) holds still unless --wander moves the inputs and the\n"
                          "A/D and analog values (a bounded pattern, the same for the same seed) or the\n"
                          "control channel sets a value, which then stays as set. --control PATH takes one\n"
                          "command a line on a Unix socket only its owner may use, each answered \"ok\" or\n"
                          "\"error: ...\" (MODULE is the module's IPv4 address):\n")
        + QString::fromStdString(tarn::sim::controlHelp())
        + QStringLiteral("For example: echo '192.168.16.100 line 3 on' | socat - UNIX-CONNECT:PATH\n\n"
                         "--fault values (repeatable, every module):\n")
        + QString::fromStdString(tarn::sim::faultHelp()) + QStringLiteral("\nSIGINT or SIGTERM ends it cleanly.");
}

// The command line's options, each with its help text.
struct Options {
    // An option with a third argument, the value's name, takes a value; one without it is a plain
    // switch. The same objects are used to register the options and to look them up, so a name is
    // spelled only once.
    QCommandLineOption module{QStringLiteral("module"), QStringLiteral("Add a module (see above)."),
                              QStringLiteral("module")};
    QCommandLineOption fault{QStringLiteral("fault"), QStringLiteral("Inject a fault (see above)."),
                             QStringLiteral("fault")};
    // The default is text and goes through the same conversion and range check in readNumbers() as
    // a typed value.
    QCommandLineOption reboot{QStringLiteral("reboot-seconds"),
                              QStringLiteral("Silence after a reset, in seconds (default 5)."),
                              QStringLiteral("seconds"), QStringLiteral("5")};
    QCommandLineOption http{QStringLiteral("http-port"), QStringLiteral("Port of the web server (default 80)."),
                            QStringLiteral("port"), QStringLiteral("80")};
    QCommandLineOption lab{QStringLiteral("lab-interface"),
                           QStringLiteral("Own the module addresses on this interface (root)."),
                           QStringLiteral("interface")};
    QCommandLineOption pty{QStringLiteral("uart-pty"),
                           QStringLiteral("Bridge port 8000 to a pseudo-terminal per module and print its path.")};
    QCommandLineOption trace{QStringLiteral("trace"),
                             QStringLiteral("Print every packet in and out as hex, one line each.")};
    QCommandLineOption control{QStringLiteral("control"),
                               QStringLiteral("Take control commands on a Unix socket at this path (see above)."),
                               QStringLiteral("path")};
    QCommandLineOption wander{QStringLiteral("wander"),
                              QStringLiteral("Move inputs and A/D and analog values; --wander=SEED for another "
                                             "pattern (default 1)."),
                              QStringLiteral("seed")};
    QCommandLineOption threads{QStringLiteral("threads"),
                               QStringLiteral("Spread the modules over N event loops, one thread each (default 1)."),
                               QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption sharedUdp{QStringLiteral("shared-udp"),
                                 QStringLiteral("All modules receive and answer UDP 7010 on the one 0.0.0.0 socket "
                                                "(one open file fewer a module; only where no other program "
                                                "binds 0.0.0.0:7010).")};
};

// --wander takes its seed only as --wander=SEED, and alone stands for the default seed: the
// parser knows no option whose value may be left out.
constexpr std::string_view DefaultWanderSeed = "1";

QStringList withWanderSeed(QStringList arguments)
{
    for (QString &argument : arguments) {
        // Only the bare word is rewritten; "--wander=7" passes unchanged. "--wander 7" becomes
        // "--wander=1" followed by a stray "7", which readCommandLine() refuses as an unexpected
        // argument.
        if (argument == u"--wander")
            argument = QStringLiteral("--wander=%1").arg(QLatin1String(DefaultWanderSeed));
    }
    return arguments;
}

tarn::protocol::Result<void, QString> readModules(const QStringList &values, tarn::sim::SimOptions &options)
{
    QStringList modules = values;
    // Without --module, one empty description stands for a module made of defaults alone.
    if (modules.isEmpty())
        modules.append(QString());
    for (const QString &module : std::as_const(modules)) {
        // A module holds its name as Latin-1 bytes: "name=Café" as the terminal writes it.
        if (std::any_of(module.begin(), module.end(), [](QChar c) { return c.unicode() > 0xFF; }))
            return QStringLiteral("--module: '%1' holds a character outside Latin-1").arg(module);
        // The check above makes the conversion to Latin-1 lossless; other characters would turn
        // into question marks. The number of modules read so far goes along as this one's index, 0
        // for the first, which tells apart modules described with the same text.
        auto parsed = tarn::sim::parseModuleOption(module.toLatin1().toStdString(), options.modules.size());
        if (!parsed)
            return QString::fromStdString(parsed.error().message);
        options.modules.push_back(*parsed);
    }
    return {};
}

tarn::protocol::Result<void, QString> readFaults(const QStringList &values, tarn::sim::Faults &faults)
{
    for (const QString &fault : values) {
        // Faults add up in the one set that all modules share; the first value refused ends the
        // reading.
        if (const auto added = tarn::sim::addFault(faults, fault.toStdString()); !added)
            return QString::fromStdString(added.error().message);
    }
    return {};
}

// The reboot silence, the web server's port, the wander's seed and the threads.
tarn::protocol::Result<void, QString> readNumbers(const QCommandLineParser &parser, const Options &names,
                                                  tarn::sim::SimOptions &options)
{
    // Each conversion sets this anew, so it has to be tested before the next one runs.
    bool ok = false;
    const double rebootSeconds = parser.value(names.reboot).toDouble(&ok);
    if (!ok || rebootSeconds < 0 || rebootSeconds > 3600)
        return QStringLiteral("--reboot-seconds takes a number of seconds from 0 to 3600");
    // 2.5 seconds become 2500 ms; what is left below a millisecond is cut off, so 0.0019 gives 1.
    options.rebootMs = static_cast<int>(rebootSeconds * 1000);
    const uint httpPort = parser.value(names.http).toUInt(&ok);
    // Tested before the value is narrowed to 16 bits, where 65616 would quietly turn into port 80.
    if (!ok || httpPort == 0 || httpPort > 65535)
        return QStringLiteral("--http-port takes a port from 1 to 65535");
    options.ports.http = static_cast<quint16>(httpPort);
    // Without the option the seed keeps the state SimOptions gave it. The test is on the option
    // and not on the number, because 0 is a valid seed.
    if (parser.isSet(names.wander)) {
        const qulonglong seed = parser.value(names.wander).toULongLong(&ok);
        if (!ok)
            return QStringLiteral("--wander takes a seed from 0 to %1, as --wander=SEED").arg(ULLONG_MAX);
        options.wanderSeed = seed;
    }
    const int threads = parser.value(names.threads).toInt(&ok);
    if (!ok || threads < 1 || threads > MostThreads)
        return QStringLiteral("--threads takes a number of threads from 1 to %1").arg(MostThreads);
    options.threads = threads;
    return {};
}

// What the command line asks for, or the sentence that says what is wrong with it. --help and
// an unknown option end the program here, as QCommandLineParser does.
tarn::protocol::Result<tarn::sim::SimOptions, QString> readCommandLine(const QCoreApplication &app)
{
    const Options names;
    QCommandLineParser parser;
    parser.setApplicationDescription(helpText());
    parser.addHelpOption();
    parser.addOptions({names.module, names.fault, names.reboot, names.http, names.lab, names.pty, names.trace,
                       names.control, names.wander, names.threads, names.sharedUdp});
    // app.arguments() still includes the program's name, which process() expects as the first
    // entry and skips.
    parser.process(withWanderSeed(app.arguments()));
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first());

    tarn::sim::SimOptions options;
    // The error is moved out of the inner result, as its value type differs from the one returned
    // here.
    if (auto read = readModules(parser.values(names.module), options); !read)
        return std::move(read).error();
    if (auto read = readFaults(parser.values(names.fault), options.faults); !read)
        return std::move(read).error();
    if (auto read = readNumbers(parser, names, options); !read)
        return std::move(read).error();
    options.labInterface = parser.value(names.lab);
    options.uartPty = parser.isSet(names.pty);
    options.trace = parser.isSet(names.trace);
    options.controlPath = parser.value(names.control);
    // "--control=" would otherwise pass as if no control socket had been asked for, since main()
    // looks only at whether the path is empty.
    if (parser.isSet(names.control) && options.controlPath.isEmpty())
        return QStringLiteral("--control takes the path of a socket to create");
    options.sharedUdp = parser.isSet(names.sharedUdp);
    return options;
}

// SIGINT and SIGTERM end the event loop through a pipe: a handler may only write.
bool quitOnSignals(QCoreApplication &app)
{
    // Opened before the handlers are installed, so that onSignal() finds a valid descriptor.
    // Close-on-exec keeps the pipe out of programs started later, such as ip.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // Nothing reads the byte, so the pipe stays readable. A signal that arrives before exec(),
    // when quit() would have no effect, therefore still ends the loop once it runs.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // The empty braces zero the flags. Without SA_RESTART, a blocking call that a signal
    // interrupts may fail with EINTR instead of going on.
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

QString moduleLine(const tarn::sim::SimModule &module, bool uartPty)
{
    const tarn::sim::ModuleConfig &config = module.core().config();
    QString line =
        QStringLiteral("module %1 type %2 version %3 MAC %4 name \"%5\"")
            .arg(module.address().toString(), QString::fromStdString(tarn::protocol::VersionText(config.deviceType)),
                 QString::fromStdString(tarn::protocol::VersionText(config.firmwareVersion)),
                 QString::fromStdString(tarn::protocol::MacText(config.mac)), QString::fromStdString(config.name));
    if (uartPty)
        line += QStringLiteral(" UART terminal %1").arg(module.uartPtyPath());
    return line;
}

} // namespace

int main(int argc, char *argv[])
{
    // Thousands of modules' sockets, nearly all idle: an event costs the same with one module or 4 000.
    QCoreApplication::setEventDispatcher(new tarn::sim::EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnsim"));
    const auto options = readCommandLine(app);
    if (!options)
        return fail(options.error());
    // From here on SIGINT and SIGTERM no longer kill the process outright; they wait in the pipe
    // until the event loop runs.
    if (!quitOnSignals(app))
        return fail(QStringLiteral("cannot create the signal pipe"));

    if (auto claimed = claimOpenFiles(*options); !claimed)
        return fail(claimed.error());
    tarn::sim::Simulator simulator(*options);
    // Connected before start() so that what it reports is printed. With app as the context, a
    // signal emitted on another thread is queued to the main thread, which does the printing.
    QObject::connect(&simulator, &tarn::sim::Simulator::message, &app, &printLine);
    QObject::connect(&simulator, &tarn::sim::Simulator::warning, &app, &printWarning);
    QString error;
    if (!simulator.start(&error))
        return fail(error);
    for (const tarn::sim::SimModule *module : simulator.modules())
        printLine(moduleLine(*module, options->uartPty));
    if (!options->controlPath.isEmpty())
        printLine(QStringLiteral("control socket %1").arg(options->controlPath));
    // Comes after start() has succeeded and the module lines are out, so whoever waits for it has
    // already been given the addresses.
    printLine(QStringLiteral("tarnsim ready: %1 modules").arg(simulator.modules().size()));
    const int status = QCoreApplication::exec();
    // Printed before the simulator is torn down: it is destroyed on return, and before app,
    // because it was declared later.
    printLine(QStringLiteral("tarnsim stopped"));
    return status;
}
