#include "commandtable.h"

#include "invocation.h"
#include "steps.h"

#include <QCommandLineParser>

#include <algorithm>

namespace tarn::ctl {

namespace {

// The subcommands in the order the overview lists them.
constexpr const char *OverviewOrder[] = {"scan",  "info",   "set",    "save",      "restore", "factory",
                                         "reset", "backup", "apply",  "change-ip", "io",      "watch",
                                         "i2c",   "uart",   "bundle", "web",       "inspect", "flash"};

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
    const qsizetype dot = value.indexOf(u'.');
    return text + u' ' + value.left(dot).toUpper() + (dot < 0 ? QString() : value.mid(dot));
}

// The synopsis written out, or the fault in the description: an option left out, one named
// twice, a name that is none of the options.
std::optional<QString> expandSynopsis(const Command &command, QString *fault)
{
    QString text = command.synopsis;
    for (const QCommandLineOption &option : command.options) {
        const QString reference = u'{' + option.names().first() + u'}';
        if (text.count(reference) != 1) {
            *fault = QStringLiteral("the synopsis names %1 %2 times").arg(reference).arg(text.count(reference));
            return std::nullopt;
        }
        text.replace(reference, optionSynopsis(option));
    }
    if (text.contains(u'{')) {
        *fault = QStringLiteral("the synopsis names an option it does not have: %1").arg(text);
        return std::nullopt;
    }
    return text;
}

} // namespace

Shape noModule(qsizetype fewest, qsizetype most, const QString &wrongCount)
{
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

Shape modules(const QString &wrongCount)
{
    return {Shape::Modules::Many, 1, AnyCount, wrongCount, {}, {}};
}

CommandRegistration::CommandRegistration(DescribeFunction describe)
{
    registry().push_back(describe);
}

QString synopsisText(const Command &command)
{
    QString fault;
    const auto text = expandSynopsis(command, &fault);
    return text.value_or(QString());
}

// Made at the first use, when every command file has registered: a description that does not
// fit (a synopsis without one of its options, a command missing from the overview's order) is
// a fault of the program, found by any run.
const std::vector<Command> &commandTable()
{
    static const std::vector<Command> table = [] {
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
        .arg(ProgramName, command.name, synopsisText(command), command.summary, command.details, options);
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
