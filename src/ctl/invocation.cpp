/*
 * Carries the options, output and error reporting that the subcommands share. An Invocation works
 * in one of two modes: on its own it writes to the standard streams, and as a copy from forModule
 * it stores lines, document and failure in a ModuleOutput instead. The choice hangs on m_output,
 * which usage, fail, result and resultJson test. readCommonOptions has to run before the timeout
 * and the verbose flag are read, and the parser must have processed the command line before that.
 * Log filtering and the message handler are set for the whole process.
 */
#include "invocation.h"

#include "fleetjson.h"
#include "steps.h"

#include "netclient/dottedaddress.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

namespace tarn::ctl {

namespace {

// These objects serve both to register the options and to look them up later, so the names cannot
// drift apart.
const QCommandLineOption JsonOption(QStringLiteral("json"), QStringLiteral("Write the result as JSON."));
const QCommandLineOption VerboseOption(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
                                       QStringLiteral("Trace every byte on the wire, as hex, on standard error."));
const QCommandLineOption TimeoutOption(QStringLiteral("timeout"),
                                       QStringLiteral("Milliseconds any one wait on a module may last."),
                                       QStringLiteral("ms"));

// Ten minutes, and itself an accepted value.
constexpr int LongestTimeoutMs = 600000;

void write(std::FILE *stream, const QString &text)
{
    // Flushing after each write keeps standard output and standard error in the order they were
    // written when both go to the same place.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// JSON is UTF-8, as is the local 8-bit encoding Qt writes on Unix: its bytes go out as they
// are, without a round trip through a string (a fleet's document runs to megabytes).
void writeJson(const QJsonObject &object)
{
    const QByteArray bytes = indentedJson(object);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// -v: netclient's raw category dumps every byte; the other categories keep their levels. Lines
// go to standard error as they are, without Qt's decoration.
void traceHandler(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    write(stderr, QStringLiteral("%1: %2\n").arg(QString::fromLatin1(context.category), text));
}

} // namespace

void addCommonOptions(QCommandLineParser &parser)
{
    parser.addHelpOption();
    parser.addOptions({JsonOption, VerboseOption, TimeoutOption});
}

// The parser is held by reference and must outlive this object and its copies. The default timeout
// takes effect in readCommonOptions; until then timeoutMs() returns 0.
Invocation::Invocation(QString command, QCommandLineParser &parser, int defaultTimeoutMs)
    : m_command(std::move(command))
    , m_parser(parser)
    , m_defaultTimeoutMs(defaultTimeoutMs)
{
}

// The assertion is compiled out of builds without assertions, where a step name passes through
// unchecked.
QJsonObject errorJson(const Failure &failure)
{
    // A step outside the documented set is a fault of this program, caught by its tests.
    Q_ASSERT_X(steps::isStepName(failure.step), "errorJson", qPrintable(failure.step));
    return {{QStringLiteral("message"), failure.message}, {QStringLiteral("step"), failure.step}};
}

QJsonObject failureDocument(QJsonObject document, const QString &address, const Failure &failure)
{
    // An address already in the document wins over the parameter. An "error" key, by contrast, is
    // replaced if there is one.
    if (!document.contains(QStringLiteral("address")))
        document.insert(QStringLiteral("address"), address.isEmpty() ? QJsonValue() : QJsonValue(address));
    document.insert(QStringLiteral("error"), errorJson(failure));
    return document;
}

int usageBeforeCommand(const QString &message, bool json)
{
    write(stderr, QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(ProgramName, message));
    if (json)
        writeJson(failureDocument({}, {}, {message, steps::Usage}));
    return ExitUsage;
}

bool Invocation::jsonAsked(const QStringList &arguments)
{
    // Everything after "--" is an argument, not an option.
    for (const QString &argument : arguments) {
        // In "info -- --json" the last word is therefore a plain argument, and the answer is
        // false.
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--json") || argument == QLatin1String("-json"))
            return true;
    }
    return false;
}

bool Invocation::readCommonOptions()
{
    // Read before the timeout is checked, because the usage error for a bad timeout looks at
    // m_json to decide whether to write a document.
    m_json = m_parser.isSet(JsonOption);
    m_verbose = m_parser.isSet(VerboseOption);
    m_timeoutMs = m_defaultTimeoutMs;
    if (m_parser.isSet(TimeoutOption)) {
        bool ok = false;
        m_timeoutMs = m_parser.value(TimeoutOption).toInt(&ok);
        // Text such as "2s" fails the conversion and leaves ok false; 0 and 600001 convert but
        // fall outside the range. The message quotes the original text, not the converted number.
        if (!ok || m_timeoutMs <= 0 || m_timeoutMs > LongestTimeoutMs) {
            usage(QStringLiteral("--timeout takes milliseconds from 1 to %1, not '%2'")
                      .arg(LongestTimeoutMs)
                      .arg(m_parser.value(TimeoutOption)));
            return false;
        }
    }
    // The cores' own log lines only with -v: the messages of a run are the subcommand's.
    if (m_verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.netclient.raw.debug=true\ntarn.netclient.debug=true"));
    else
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.*.info=false\ntarn.*.debug=false"));
    // Installed with or without -v, so warnings that pass the filters also come out in the plain
    // "category: text" form.
    qInstallMessageHandler(traceHandler);
    return true;
}

int Invocation::usage(const QString &message) const
{
    // For one module of several the message gains the address, since the command name alone would
    // not tell which module it concerns. The document is stored whether or not JSON was asked for,
    // and nothing goes to standard output here.
    if (m_output) {
        const Failure failure{QStringLiteral("%1: %2").arg(m_address, message), QString(steps::Usage)};
        this->message(failure.message);
        m_output->failure = failure;
        m_output->document = failureDocument({}, m_address, failure);
        return ExitUsage;
    }
    write(stderr, QStringLiteral("%1 %2: %3\nTry '%1 %2 --help'.\n").arg(ProgramName, m_command, message));
    if (m_json)
        writeJson(failureDocument({}, m_address, {message, steps::Usage}));
    return ExitUsage;
}

std::optional<QString> Invocation::moduleAddress(const QString &text) const
{
    // The address is returned as the parser prints it, so different spellings of one address give
    // the same text.
    if (const auto address = netclient::dottedIPv4(text))
        return address->toString();
    usage(QStringLiteral("'%1' is not a dotted IPv4 address").arg(text));
    return std::nullopt;
}

int Invocation::fail(const Failure &failure, QJsonObject document) const
{
    // The message reaches standard error in both modes; only the document and the failure are
    // diverted. Each path moves the document at most once, as the first one returns before the
    // second.
    message(failure.message);
    if (m_output) {
        m_output->failure = failure;
        m_output->document = failureDocument(std::move(document), m_address, failure);
        return ExitFailed;
    }
    if (m_json)
        resultJson(failureDocument(std::move(document), m_address, failure));
    return ExitFailed;
}

void Invocation::message(const QString &text) const
{
    write(stderr, QStringLiteral("%1 %2: %3\n").arg(ProgramName, m_command, text));
}

void Invocation::progress(const QString &text) const
{
    // With standard error sent to a file or a pipe, progress is dropped, so logs hold only real
    // messages.
    if (stderrIsTerminal())
        write(stderr, text + QLatin1Char('\n'));
}

void Invocation::result(const QString &line) const
{
    if (m_output) {
        // Stored without a line end, which whoever prints the gathered lines has to add.
        m_output->lines.append(line);
        return;
    }
    write(stdout, line + QLatin1Char('\n'));
}

void Invocation::resultJson(const QJsonObject &object) const
{
    if (m_output) {
        // A later call replaces the earlier document, so a module's run ends up with one document
        // at most.
        m_output->document = object;
        return;
    }
    writeJson(object);
}

// The copy keeps the options already read but has its own address, and it shares the parser with
// the original. It stores only a pointer to the output, so that output must outlive the copy.
Invocation Invocation::forModule(const QString &address, ModuleOutput &output) const
{
    Invocation copy(*this);
    copy.m_address = address;
    copy.m_output = &output;
    return copy;
}

bool Invocation::stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace tarn::ctl
