/*
 * Finds the subcommand among the arguments, looks it up and runs it with a parser built from the
 * common options and its own. main() settles what needs no command (version, general help, a
 * missing or unknown name) and runCommand() does the rest. The exit code is passed back through
 * both.
 */
#include "commandtable.h"
#include "invocation.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

using tarn::ctl::ExitOk;
using tarn::ctl::ExitUsage;
using tarn::ctl::ProgramName;

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// The subcommand is the first argument that is not an option (a common option may come before
// it, "--timeout MS" with its value).
qsizetype commandIndex(const QStringList &arguments)
{
    // For "--timeout 500 io" the value is skipped and the result is 3. "--timeout=500" is a single
    // word and is passed over like other options.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--timeout")) {
            ++i;
            continue;
        }
        if (!arguments[i].startsWith(QLatin1Char('-')))
            return i;
    }
    return -1;
}

int runCommand(const tarn::ctl::Command &command, QStringList arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    tarn::ctl::addCommonOptions(parser);
    parser.addOptions(command.options);
    tarn::ctl::Invocation invocation(command.name, parser, command.defaultTimeoutMs);
    // Taken from the raw words before parsing, so that a parse error is already reported in the
    // form asked for.
    invocation.setJson(tarn::ctl::Invocation::jsonAsked(arguments));
    arguments.prepend(ProgramName);
    if (!parser.parse(arguments))
        return invocation.usage(parser.errorText());
    // Help comes before the options and arguments are checked, so it works without any address.
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, tarn::ctl::commandHelp(command, parser));
        return ExitOk;
    }
    if (!invocation.readCommonOptions())
        return ExitUsage;
    const auto checked = tarn::ctl::readArguments(command, invocation);
    if (!checked)
        return ExitUsage;
    return command.run(invocation, *checked);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(ProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));

    QStringList arguments = QCoreApplication::arguments();
    // With a command present, "--version" is left to that command's parser.
    if (arguments.contains(QLatin1String("--version")) && commandIndex(arguments) < 0) {
        print(stdout, QStringLiteral("%1 %2\n").arg(ProgramName, QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    const qsizetype index = commandIndex(arguments);
    if (index < 0) {
        const bool asked = arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"));
        if (!asked && tarn::ctl::Invocation::jsonAsked(arguments))
            return tarn::ctl::usageBeforeCommand(QStringLiteral("no command given"), true);
        print(asked ? stdout : stderr, tarn::ctl::overviewText());
        return asked ? ExitOk : ExitUsage;
    }
    QString name = arguments.takeAt(index);
    if (name == QLatin1String("help")) {
        // The word "help" is already out of the list, so index now points at the word after it.
        // "help io" becomes the command io with "--help" appended.
        if (index >= arguments.size()) {
            print(stdout, tarn::ctl::overviewText());
            return ExitOk;
        }
        name = arguments.takeAt(index);
        arguments.append(QStringLiteral("--help"));
    }
    const tarn::ctl::Command *command = tarn::ctl::findCommand(name);
    if (!command)
        return tarn::ctl::usageBeforeCommand(QStringLiteral("unknown command '%1'").arg(name),
                                             tarn::ctl::Invocation::jsonAsked(arguments));
    // Drops the program path; runCommand() puts ProgramName in its place, because the parser skips
    // the first entry. Options given before the command stay in the list.
    arguments.removeFirst();
    return runCommand(*command, arguments);
}
