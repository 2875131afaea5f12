/*
 * Collects the subcommands that the command files register, builds one ordered and checked table
 * from them, and produces the help texts and parsed arguments from that table. Registrations fill
 * a list of functions during static initialization; the first call of commandTable runs them,
 * sorts the results by OverviewOrder and aborts on a mismatch. Lookup and the overview read the
 * finished table. readArguments applies a command's Shape to the positional arguments: it decides
 * how many are addresses, checks the count, then reads the addresses and leaves the remainder to
 * the command.
 */
#include "commandtable.h"

#include "addresslist.h"
#include "invocation.h"
#include "steps.h"

#include <QCommandLineParser>
#include <QFile>

#include <algorithm>

namespace tarn::ctl {

namespace {

// The subcommands in the order the overview lists them.
constexpr const char *OverviewOrder[] = {"scan",  "info",   "set",    "save",      "restore", "factory",
                                         "reset", "backup", "apply",  "change-ip", "io",      "watch",
                                         "i2c",   "uart",   "bundle", "web",       "inspect", "flash"};

// A function-local static, because registrations run from other source files' static initializers,
// whose order relative to this one is unspecified. The vector is constructed by whichever call
// comes first.
std::vector<DescribeFunction> &registry()
{
    static std::vector<DescribeFunction> entries;
    return entries;
}

// "--boot FILE.bin": the option's first name, and its value's name in capitals up to the
// extension it names ("file.bin" is FILE.bin, "if" is IF).
QString optionSynopsis(const QCommandLineOption &option)
{
    const QString name = option.names().first();
    QString text = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    const QString value = option.valueName();
    if (value.isEmpty())
        return text;
    // For "file.bin" the dot is at 4, giving "FILE" + ".bin". Without a dot, indexOf returns -1
    // and left(-1) yields the whole string, so "if" becomes "IF".
    const qsizetype dot = value.indexOf(u'.');
    return text + u' ' + value.left(dot).toUpper() + (dot < 0 ? QString() : value.mid(dot));
}

// The synopsis written out, or the fault in the description: an option left out, one named
// twice, a name that is none of the options.
std::optional<QString> expandSynopsis(const Command &command, QString *fault)
{
    QString text = command.synopsis;
    for (const QCommandLineOption &option : command.options) {
        // The braces are part of the search, so {web} is not found inside {without-web}.
        const QString reference = u'{' + option.names().first() + u'}';
        if (text.count(reference) != 1) {
            *fault = QStringLiteral("the synopsis names %1 %2 times").arg(reference).arg(text.count(reference));
            return std::nullopt;
        }
        text.replace(reference, optionSynopsis(option));
    }
    // Each known option has been replaced by now, so a brace still present belongs to a name that
    // is not in the options list.
    if (text.contains(u'{')) {
        *fault = QStringLiteral("the synopsis names an option it does not have: %1").arg(text);
        return std::nullopt;
    }
    return text;
}

} // namespace

Shape noModule(qsizetype fewest, qsizetype most, const QString &wrongCount)
{
    // The initializers here and in the helpers below are positional: modules, fewest, most,
    // wrongCount, then, noJson, trailing. Reordering the fields of Shape would silently shift
    // values of the same type.
    return {Shape::Modules::None, fewest, most, wrongCount, {}, {}};
}

Shape oneModule(const char *name, const QString &noJson)
{
    return {
        Shape::Modules::One, 1, 1, QStringLiteral("%1 takes one module address").arg(QLatin1String(name)), {}, noJson};
}

Shape moduleAnd(qsizetype fewest, qsizetype most, const QString &wrongCount, const QString &then)
{
    return {Shape::Modules::One, fewest, most, wrongCount, then, {}};
}

Shape moduleList(const char *name)
{
    // The limits are 1 and 1 although several addresses are allowed, because readArguments counts
    // all of them as one argument. A most of 1 also tells addressCount that the whole command line
    // is addresses.
    return {Shape::Modules::List,
            1,
            1,
            QStringLiteral("%1 takes one or more module addresses").arg(QLatin1String(name)),
            {},
            {},
            0};
}

Shape modulesAnd(qsizetype fewest, qsizetype most, const QString &wrongCount, const QString &then, qsizetype trailing)
{
    return {Shape::Modules::List, fewest, most, wrongCount, then, {}, trailing};
}

Shape modules(const QString &wrongCount)
{
    return {Shape::Modules::Many, 1, AnyCount, wrongCount, {}, {}, 0};
}

CommandRegistration::CommandRegistration(DescribeFunction describe)
{
    registry().push_back(describe);
}

QString synopsisText(const Command &command)
{
    // The fault is dropped and an empty string returned. For commands taken from commandTable this
    // does not arise, as each synopsis was expanded once while the table was built.
    QString fault;
    const auto text = expandSynopsis(command, &fault);
    return text.value_or(QString());
}

// Made at the first use, when every command file has registered: a description that does not
// fit (a synopsis without one of its options, a command missing from the overview's order) is
// a fault of the program, found by any run.
const std::vector<Command> &commandTable()
{
    // The lambda runs once, and the vector is const afterwards, so the pointers handed out by
    // findCommand stay valid while the program runs.
    static const std::vector<Command> table = [] {
        // Descriptions arrive in registration order, which may differ between builds; the loop
        // over OverviewOrder gives the table its fixed order.
        std::vector<Command> described;
        for (const DescribeFunction describe : registry())
            described.push_back(describe());
        std::vector<Command> commands;
        for (const char *name : OverviewOrder) {
            const auto found = std::find_if(described.begin(), described.end(),
                                            [name](const Command &c) { return c.name == QLatin1String(name); });
            if (found == described.end())
                qFatal("no command file describes the subcommand '%s'", name);
            QString fault;
            if (!expandSynopsis(*found, &fault))
                qFatal("subcommand '%s': %s", name, qPrintable(fault));
            commands.push_back(*found);
        }
        // Each name in the order has added one command, so a larger described list means either a
        // command absent from the order or a name registered twice.
        if (commands.size() != described.size())
            qFatal("a described subcommand is missing from the overview's order");
        return commands;
    }();
    return table;
}
const Command *findCommand(const QString &name)
{
    const auto &table = commandTable();
    const auto found = std::find_if(table.begin(), table.end(), [&name](const Command &c) { return c.name == name; });
    // A null result means the name is unknown, and the caller has to test for it.
    return found == table.end() ? nullptr : &*found;
}

QString overviewText()
{
    QString text = QStringLiteral("Usage: %1 COMMAND [options] ARGS\n\n"
                                  "Every operation on Tarn Ethernet I/O modules from a shell.\n\nCommands:\n")
                       .arg(ProgramName);
    // Names are padded to 11 columns: "change-ip" has 9 letters and gets 2 spaces. A name of 11
    // letters or more would run into its summary.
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
    // Drops the first line. If the text had no line break, indexOf would give -1 and mid(0) would
    // keep it all.
    options = options.mid(options.indexOf(QLatin1Char('\n')) + 1);
    return QStringLiteral("Usage: %1 %2 %3\n\n%4\n\n%5\n%6")
        .arg(ProgramName, command.name, synopsisText(command), command.summary, command.details, options);
}

namespace {

// How many of the positional arguments are address-list entries (List and Many).
qsizetype addressCount(const Shape &shape, const QStringList &positional)
{
    const qsizetype count = positional.size();
    switch (shape.modules) {
    case Shape::Modules::None:
        return 0;
    case Shape::Modules::One:
        return std::min<qsizetype>(count, 1);
    case Shape::Modules::Many:
        return count;
    case Shape::Modules::List:
        break;
    }
    // With room for one argument, which the addresses together use up, nothing may follow them.
    // Taking every argument as an address lets a mistyped one be reported as a bad address rather
    // than as a wrong count.
    if (shape.most == 1)
        return count;
    // With trailing 1, "A B FILE" gives 3 - 1 = 2 addresses. A lone "A" gives max(0, 1) = 1, so it
    // counts as the address and the count check then finds the file lacking.
    if (shape.trailing > 0)
        return std::max(count - shape.trailing, std::min<qsizetype>(count, 1));
    // The first is an address whatever it looks like, so that a wrong one is named as such.
    qsizetype addresses = std::min<qsizetype>(count, 1);
    while (addresses < count && looksLikeAddressEntry(positional[addresses]))
        ++addresses;
    return addresses;
}

std::optional<QStringList> readAddresses(const QStringList &entries, const Invocation &invocation)
{
    QFile standardInput;
    // Standard input is opened only when an entry is exactly "@-"; otherwise the device is passed
    // on closed and the run does not touch its input.
    if (entries.contains(QStringLiteral("@-")))
        standardInput.open(stdin, QIODevice::ReadOnly);
    auto addresses = readAddressList(entries, standardInput);
    if (!addresses) {
        invocation.usage(addresses.error());
        return std::nullopt;
    }
    return *std::move(addresses);
}

} // namespace

std::optional<Arguments> readArguments(const Command &command, Invocation &invocation)
{
    const Shape &shape = command.shape;
    const QStringList positional = invocation.positional();
    const qsizetype addresses = addressCount(shape, positional);
    // The addresses count as one argument, as many as they are.
    const qsizetype count = positional.size() - addresses + (addresses > 0 ? 1 : 0);
    // Every shape with a module needs at least one address, even if its fewest was given as 0.
    const qsizetype required = shape.modules == Shape::Modules::None ? 0 : 1;
    // With then "set": "A" passes, "A get X" fails on the word, "A set" fails because nothing
    // follows it, and "A set X=1" passes. The size test comes first and keeps the index within the
    // list.
    const bool thenMissing = !shape.then.isEmpty() && positional.size() > addresses
        && (positional[addresses] != shape.then || positional.size() == addresses + 1);
    if (count < std::max(shape.fewest, required) || count > shape.most || thenMissing) {
        invocation.usage(shape.wrongCount);
        return std::nullopt;
    }
    if (!shape.noJson.isEmpty() && invocation.json()) {
        invocation.usage(shape.noJson);
        return std::nullopt;
    }
    Arguments arguments;
    // Skips the keyword as well as the addresses, so a command gets "X=1" from "A set X=1" and
    // does not see "set" itself.
    arguments.rest = positional.mid(addresses + (shape.then.isEmpty() || positional.size() == addresses ? 0 : 1));
    switch (shape.modules) {
    case Shape::Modules::None:
        break;
    case Shape::Modules::One: {
        // first() needs a non-empty list, which the count check above has ensured for this shape.
        const auto address = invocation.moduleAddress(positional.first());
        if (!address)
            return std::nullopt;
        arguments.address = *address;
        invocation.setAddress(*address);
        break;
    }
    case Shape::Modules::Many:
    case Shape::Modules::List: {
        auto list = readAddresses(positional.first(addresses), invocation);
        if (!list)
            return std::nullopt;
        arguments.addresses = *std::move(list);
        // One module: the subcommand as it always was, its documents naming it.
        if (shape.modules == Shape::Modules::List && arguments.addresses.size() == 1) {
            // The test is on the addresses read, not on the entries typed, so a list that comes
            // down to one module counts as one. Many leaves address empty even for a single
            // module.
            arguments.address = arguments.addresses.first();
            invocation.setAddress(arguments.address);
        }
        break;
    }
    }
    return arguments;
}

} // namespace tarn::ctl
