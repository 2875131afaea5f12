/*
 * Polls one or more modules and writes a line of text or JSON for each change that shows, until a
 * signal, a line count or a time limit ends the run. readRequest turns the options into a
 * WatchRequest, and runWatch gives its poll settings to each module of one live::Poller. The
 * pollers' changed signals lead to WatchOutput, which filters, counts and formats the lines while
 * waitUntil runs the event loop. Text and JSON both take their values from jsonValue, so the two
 * forms and the filter agree on the rounding. The exit code depends on whether some module
 * delivered values, not on what ended the watch.
 */
#include "commandtable.h"
#include "fleetrunner.h"
#include "interruption.h"
#include "invocation.h"
#include "steps.h"
#include "wait.h"

#include "config/iorules.h"
#include "config/valueprecision.h"
#include "live/modulepoller.h"
#include "live/poller.h"
#include "live/pollsettings.h"
#include "live/values.h"
#include "protocol/device.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tarn::ctl {

namespace {

// The 200 in this text is a literal, while readRequest uses live::DefaultPeriodMs: the two have to
// be changed together.
const QCommandLineOption IntervalOption(QStringLiteral("interval"),
                                        QStringLiteral("Milliseconds between two polls of a module (default 200)."),
                                        QStringLiteral("ms"));
const QCommandLineOption DeadbandOption(
    QStringLiteral("deadband"),
    QStringLiteral("Volts an A/D, analog or supply value must move by to be a change (default 0)."),
    QStringLiteral("volts"));
const QCommandLineOption HeartbeatOption(QStringLiteral("heartbeat"),
                                         QStringLiteral("Every value again after this many seconds without a change."),
                                         QStringLiteral("s"));
const QCommandLineOption DurationOption(QStringLiteral("duration"), QStringLiteral("Stop after this many seconds."),
                                        QStringLiteral("s"));
// Lines written are counted, over all the modules together; polls and changes that the filter
// drops do not count.
const QCommandLineOption CountOption(QStringLiteral("count"), QStringLiteral("Stop after this many lines."),
                                     QStringLiteral("n"));

// A poll an hour is the slowest that still tells a live module from a dead one in a day's
// watch; a heartbeat or a duration beyond these is a typing error rather than a plan.
constexpr int LongestIntervalMs = 3600 * 1000;
constexpr int LongestHeartbeatS = 24 * 3600;
// 366 days are 31,622,400 s. In milliseconds that no longer fits an int, which is why the duration
// is a qint64 and the wait is cut into slices.
constexpr double LongestDurationS = 366.0 * 24 * 3600;
constexpr double LargestDeadbandVolts = 1000.0;
// Below 2^53 (about 9e15) a double holds each whole number exactly, so neither the whole-number
// test nor the cast to quint64 loses anything.
constexpr double LargestCount = 1e15;
// The wait is cut into slices a timer can hold; the stop conditions are looked at after each.
constexpr qint64 WaitSliceMs = 60 * 1000;
// Eight addresses are still listed in the failure message; with nine it gives their number
// instead.
constexpr qsizetype NamedInFailure = 8;

// What the command line asks of the watch.
struct WatchRequest {
    // Shared by all the modules of the run.
    live::PollSettings poll;
    // Empty means no time limit, and likewise no line limit for the count below.
    std::optional<qint64> durationMs;
    std::optional<quint64> count;
};

// What a numeric option takes, and how its usage error words it ("whole seconds from 1 to 60").
struct NumberRule {
    // Both bounds are themselves accepted.
    double least;
    double most;
    // Refuses a fraction, not a notation: 2e2 passes as 200, 250.5 does not.
    bool whole;
    QString what;
};

// False, with the usage error written, when `option` is given with a text the rule refuses;
// `value` is then left as it is, and so is it when the option is not given.
bool readNumber(Invocation &invocation, const QCommandLineOption &option, const NumberRule &rule,
                std::optional<double> *value)
{
    const QCommandLineParser &parser = invocation.parser();
    if (!parser.isSet(option))
        return true;
    // When the option is repeated, the parser gives its last value.
    const QString text = parser.value(option);
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok && std::isfinite(number) && number >= rule.least && number <= rule.most
        && (!rule.whole || std::floor(number) == number)) {
        *value = number;
        return true;
    }
    invocation.usage(QStringLiteral("--%1 takes %2, not '%3'").arg(option.names().first(), rule.what, text));
    return false;
}

// Nothing is returned when an option was refused; the usage error has been written by then, and
// the caller has just the exit code left to give.
std::optional<WatchRequest> readRequest(Invocation &invocation)
{
    // Each stays empty when its option is not given, which is how the defaults below can tell an
    // absent option from a given one.
    std::optional<double> interval, deadband, heartbeat, duration, count;
    // The && chain stops at the first refused option, so one usage error is written even when
    // several are wrong.
    const bool read =
        readNumber(
            invocation, IntervalOption,
            {live::MinimumPeriodMs, LongestIntervalMs, true,
             QStringLiteral("whole milliseconds from %1 to %2").arg(live::MinimumPeriodMs).arg(LongestIntervalMs)},
            &interval)
        && readNumber(
            invocation, DeadbandOption,
            {0.0, LargestDeadbandVolts, false, QStringLiteral("volts from 0 to %1").arg(LargestDeadbandVolts)},
            &deadband)
        && readNumber(
            invocation, HeartbeatOption,
            {1.0, LongestHeartbeatS, true, QStringLiteral("whole seconds from 1 to %1").arg(LongestHeartbeatS)},
            &heartbeat)
        && readNumber(invocation, DurationOption,
                      {0.001, LongestDurationS, false,
                       QStringLiteral("seconds from 0.001 to %1").arg(LongestDurationS, 0, 'f', 0)},
                      &duration)
        && readNumber(invocation, CountOption, {1.0, LargestCount, true, QStringLiteral("a whole number from 1")},
                      &count);
    if (!read)
        return std::nullopt;
    WatchRequest request;
    // The rule has limited the value to whole numbers up to 3,600,000, so the cast to int neither
    // cuts nor overflows.
    request.poll.periodMs = static_cast<int>(interval.value_or(live::DefaultPeriodMs));
    request.poll.deadbandVolts = deadband.value_or(0.0);
    // 0 stands for an option not given: the rule refuses anything below 1, so a user cannot ask
    // for it.
    request.poll.heartbeatS = static_cast<int>(heartbeat.value_or(0.0));
    request.poll.connectTimeoutMs = invocation.timeoutMs();
    // Rounded rather than cut, so that a product just under a whole millisecond does not lose it.
    // The least duration, 0.001 s, gives 1 ms and never 0; 1.5 s gives 1500.
    if (duration)
        request.durationMs = std::llround(*duration * 1000.0);
    if (count)
        request.count = static_cast<quint64>(*count);
    return request;
}

QString timeText(std::chrono::system_clock::time_point time)
{
    // The cast drops what is finer than a millisecond: 8.1239 s is shown as 08.123.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Qt::UTC is what makes the ISO text end in Z.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The threshold travels as 16.16 volts; it is shown as the window's track bar holds it, in
// tenths of a volt.
double thresholdShown(double volts)
{
    // Goes through the same fixed-point form as the module's own value: 1.5 V becomes 1.5 x 65536
    // = 98304. The track bar position made from it is then turned back into volts, so the result
    // is a step the bar can show.
    const protocol::Fixed16 fixed{static_cast<std::int32_t>(std::lround(volts * protocol::Fixed16One))};
    return config::thresholdVolts(protocol::positionFromThreshold(fixed));
}

// A measured value as the JSON carries it: the decimals of `io --json`.
double voltsShown(live::ValueKind kind, double volts)
{
    // The default case serves the analog and supply voltages. A new kind measured in volts lands
    // there too, unless it gets its own case here and in voltsDecimals.
    switch (kind) {
    case live::ValueKind::Adc:
        return config::roundedTo(volts, config::AdVoltsJsonDecimals);
    case live::ValueKind::Threshold:
        return thresholdShown(volts);
    default:
        return config::roundedTo(volts, config::FixedVoltsJsonDecimals);
    }
}

// Has to match the rounding of voltsShown kind by kind: fewer decimals here would round a second
// time and could hide a change that the filter let through.
int voltsDecimals(live::ValueKind kind)
{
    switch (kind) {
    case live::ValueKind::Adc:
        return config::AdVoltsJsonDecimals;
    case live::ValueKind::Threshold:
        return 1;
    default:
        return config::FixedVoltsJsonDecimals;
    }
}

QJsonValue jsonValue(live::ValueKind kind, const std::variant<bool, double> &value)
{
    // What the variant holds decides first, the kind second: a double is always taken as volts.
    if (const double *volts = std::get_if<double>(&value))
        return voltsShown(kind, *volts);
    const bool flag = std::get<bool>(value);
    switch (kind) {
    case live::ValueKind::Direction:
        // For a direction, true means input.
        return flag ? QStringLiteral("input") : QStringLiteral("output");
    case live::ValueKind::Availability:
        return flag ? QStringLiteral("online") : QStringLiteral("offline");
    default:
        return flag;
    }
}

QString valueText(live::ValueKind kind, const std::variant<bool, double> &value)
{
    // Built on the JSON value, so the text cannot show another rounding or another word than
    // --json does.
    const QJsonValue json = jsonValue(kind, value);
    if (json.isString())
        return json.toString();
    if (json.isBool())
        return json.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    // The 'f' format keeps trailing zeros: a threshold of 2 V reads "2.0 V".
    return QStringLiteral("%1 V").arg(json.toDouble(), 0, 'f', voltsDecimals(kind));
}

QJsonValue jsonIndex(const live::Change &change)
{
    // A warning is identified by its key, not its number. A negative index becomes a huge one in
    // the cast and so fails the same bounds test as one past the table; both give null.
    if (change.kind == live::ValueKind::Warning) {
        const auto index = static_cast<std::size_t>(change.index);
        return index < protocol::SupplyWarnings.size() ? QJsonValue(QLatin1String(protocol::SupplyWarnings[index].key))
                                                       : QJsonValue();
    }
    // A negative index marks a value that has no number, and becomes null.
    return change.index < 0 ? QJsonValue() : QJsonValue(change.index);
}

// The value's name as the windows label it.
QString valueName(const live::Change &change)
{
    const int n = change.index;
    switch (change.kind) {
    case live::ValueKind::Line:
        return QStringLiteral("I/O %1 state").arg(n);
    case live::ValueKind::Direction:
        return QStringLiteral("I/O %1").arg(n);
    case live::ValueKind::Adc:
        return QStringLiteral("A/D N\u00B0 %1").arg(n);
    case live::ValueKind::Input:
        return QStringLiteral("input %1 state").arg(n);
    case live::ValueKind::Analog:
        return QStringLiteral("input %1 voltage").arg(n);
    case live::ValueKind::Output:
        return QStringLiteral("output %1").arg(n);
    case live::ValueKind::Threshold:
        return QStringLiteral("analog threshold");
    case live::ValueKind::Supply:
        return QStringLiteral("supply voltage");
    // An index outside the table is named "warning ?" instead of reading past its end.
    case live::ValueKind::Warning: {
        const auto index = static_cast<std::size_t>(n);
        return QStringLiteral("warning %1")
            .arg(index < protocol::SupplyWarnings.size() ? QLatin1String(protocol::SupplyWarnings[index].text)
                                                         : QLatin1String("?"));
    }
    // Has no name, and changeText returns before asking for one. With no default label, a compiler
    // that checks enum switches can report a kind added later.
    case live::ValueKind::Availability:
        break;
    }
    return {};
}

QString changeText(const QString &address, const live::Change &change)
{
    QString line = timeText(change.time) + u' ' + address + u' ';
    // Availability is the whole message: "TIME ADDRESS online", without a name or the earlier
    // state.
    if (change.kind == live::ValueKind::Availability)
        return line + valueText(change.kind, change.after);
    line += valueName(change) + QStringLiteral(": ") + valueText(change.kind, change.after);
    // Heartbeat is tested first, so a repeated value never gets a "was". An initial value gets no
    // suffix, as there is no earlier one to show.
    if (change.heartbeat)
        line += QStringLiteral(" (unchanged)");
    else if (!change.initial)
        line += QStringLiteral(" (was %1)").arg(valueText(change.kind, change.before));
    return line;
}

QJsonObject changeJson(const QString &address, const live::Change &change)
{
    // The earlier value and the heartbeat and initial marks are not carried, so a heartbeat looks
    // like a change with the same value. QJsonObject sorts its keys: the line starts with
    // "address", whatever the order here.
    return {{QStringLiteral("time"), timeText(change.time)},
            {QStringLiteral("address"), address},
            {QStringLiteral("kind"), QLatin1String(live::kindName(change.kind))},
            {QStringLiteral("index"), jsonIndex(change)},
            {QStringLiteral("value"), jsonValue(change.kind, change.after)}};
}

void writeLine(const QByteArray &line)
{
    // One line, flushed at once: a reader at the other end of a pipe sees each as it happens.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The lines of a watch, up to --count.
class WatchOutput {
public:
    WatchOutput(bool json, std::optional<quint64> count)
        : m_json(json)
        , m_count(count)
    {
    }

    // Without --count it is never full.
    bool full() const { return m_count && m_written >= *m_count; }
    void write(const QString &address, const live::Change &change)
    {
        // A move too small for the decimals written would read "1.10 V (was 1.10 V)".
        const bool seen = change.initial || change.heartbeat
            || jsonValue(change.kind, change.before) != jsonValue(change.kind, change.after);
        // Fullness is tested here as well as in runWatch: several changes can arrive before the
        // wait looks at its condition again, and --count 5 must not give a sixth line.
        if (full() || !seen)
            return;
        // Counted after both tests, so a dropped change uses up none of --count.
        ++m_written;
        if (m_json)
            writeLine(QJsonDocument(changeJson(address, change)).toJson(QJsonDocument::Compact));
        else
            writeLine(changeText(address, change).toLocal8Bit());
    }

private:
    bool m_json;
    std::optional<quint64> m_count;
    quint64 m_written = 0;
};

int runWatch(Invocation &invocation, const Arguments &arguments)
{
    const auto request = readRequest(invocation);
    if (!request)
        return ExitUsage;
    const Interruption interruption;
    // Declared before the poller and so destroyed after it: the slots connected below hold a
    // reference to it.
    WatchOutput output(invocation.json(), request->count);
    live::Poller poller;
    // Every change the poller tells, availability included: "online" before a module's first
    // values, "offline" once it has gone stale or its connection failed, the first time too.
    for (const QString &address : arguments.addresses) {
        live::ModulePoller &module = poller.add(address, request->poll);
        // Connected before poller.start(), so that the first changes find their slot. The address
        // is copied into the slot.
        QObject::connect(&module, &live::ModulePoller::changed, &module,
                         [&output, address](const live::Change &change) { output.write(address, change); });
    }

    // The time runs from here, before the polling starts, so connecting counts towards --duration.
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (request->durationMs)
        deadline.setRemainingTime(*request->durationMs, Qt::PreciseTimer);
    // Serves both as the loop's condition and as the wait's: waitUntil tests it between events, so
    // a signal or the last counted line need not wait for the slice to end.
    const auto over = [&] { return interruption.raised() || output.full() || deadline.hasExpired(); };
    poller.start();
    while (!over()) {
        // A duration of 90 s is waited for as 60,000 ms and then about 30,000. The lower bound of
        // 1 covers a deadline that passes between over() and this line; the upper one keeps the
        // cast to int in range.
        const qint64 left =
            deadline.isForever() ? WaitSliceMs : std::clamp<qint64>(deadline.remainingTime(), 1, WaitSliceMs);
        waitUntil(over, static_cast<int>(left));
    }
    poller.stop();
    std::fflush(stdout);

    const auto &modules = poller.modules();
    // One module with values is enough for success, however the others fared. A watch ended by
    // Ctrl-C or --duration before a first answer counts as failed.
    if (std::any_of(modules.begin(), modules.end(), [](const live::ModulePoller *m) { return m->hasValues(); }))
        return ExitOk;
    // A fleet's addresses would bury the message: they are named only when a few.
    const QStringList &addresses = arguments.addresses;
    const Failure failure{addresses.size() <= NamedInFailure
                              ? QStringLiteral("no module answered: %1").arg(addresses.join(QStringLiteral(", ")))
                              : QStringLiteral("no module answered, of the %1 watched").arg(addresses.size()),
                          steps::Connect};
    invocation.message(failure.message);
    if (invocation.json()) {
        // Left empty for several modules, since the failure then belongs to no single address.
        const QString address = arguments.addresses.size() == 1 ? arguments.addresses.first() : QString();
        // Goes past WatchOutput, so --count neither counts nor holds back this last line.
        writeLine(QJsonDocument(failureDocument({}, address, failure)).toJson(QJsonDocument::Compact));
    }
    return ExitFailed;
}

Command describeWatch()
{
    // The arg() calls bind to the last literal alone, not to the text of addressEntriesHelp()
    // before it, and their order follows %1 to %5. Converters count from 0, hence the - 1. The
    // 2000 after the help is the default that the text states for --timeout.
    return {
        QStringLiteral("watch"),
        QStringLiteral("ADDR... [{interval}] [{deadband}] [{heartbeat}] [{duration}] [{count}]"),
        QStringLiteral("Poll modules and write a line for every change of their I/O."),
        addressEntriesHelp() + u'\n'
            + QStringLiteral("Each module is polled on its own connection every --interval ms (at least %1),\n"
                             "its kind's values: a board's lines (direction and state) and A/D converters, a\n"
                             "box's analog inputs (state and voltage), outputs, threshold, supply voltage and\n"
                             "warnings. The first good poll of a module writes \"online\" and all its values;\n"
                             "then a line for each change that shows in the decimals written, A/D, analog\n"
                             "and supply voltages only when they move beyond --deadband volts. --heartbeat S\n"
                             "writes every value again after S seconds without a change, so that silence can\n"
                             "be told from a dead link. A module with no good poll for 3 intervals, or whose\n"
                             "connection fails, is \"offline\"; it is tried again meanwhile, and the others\n"
                             "go on. A pulse shorter than the interval can be missed. Each line is flushed as\n"
                             "it is written. --timeout bounds each connection attempt (default 2000 ms).\n"
                             "It ends at Ctrl-C or SIGTERM, after --duration seconds or after --count lines.\n"
                             "Exit 0, unless no module ever answered: then exit 1 (step connect).\n"
                             "Text: TIME ADDRESS NAME: VALUE, as the windows name the value, with (was OLD)\n"
                             "after a change and (unchanged) after a heartbeat:\n"
                             "  2027-01-05T01:02:03.456Z 192.168.16.100 I/O 3 state: on (was off)\n"
                             "JSON: one object a line (JSON lines), the time in UTC with milliseconds:\n"
                             "  {\"time\": \"2027-01-05T01:02:03.456Z\", \"address\", \"kind\", \"index\", \"value\"}\n"
                             "  kind      index                          value\n"
                             "  line      I/O line, 1 to %2              true (set) | false\n"
                             "  direction I/O line                       \"input\" | \"output\"\n"
                             "  adc       converter, 0 to %3              volts\n"
                             "  input     analog input, 1 to %4          true (above the threshold) | false\n"
                             "  analog    analog input                   volts\n"
                             "  output    output, 1 to %5                true | false\n"
                             "  threshold null                           volts\n"
                             "  supply    null                           volts\n"
                             "  warning   \"temperature\" | \"output_current\" | \"low_voltage\" | \"high_voltage\"\n"
                             "                                           true | false\n"
                             "  availability null                        \"online\" | \"offline\"\n"
                             "When no module answered, a last line holds {\"address\", \"error\": {\"message\",\n"
                             "\"step\"}} (address null with several modules).\n")
                  .arg(live::MinimumPeriodMs)
                  .arg(protocol::BoardLineCount)
                  .arg(protocol::AdConverterCount - 1)
                  .arg(protocol::AnalogInputCount)
                  .arg(protocol::BoxOutputCount),
        2000,
        modules(QStringLiteral("watch takes at least one module address")),
        {IntervalOption, DeadbandOption, HeartbeatOption, DurationOption, CountOption},
        runWatch};
}

} // namespace

// Constructed during static initialisation, before main runs. A const at namespace scope is local
// to its source file, so the other commands can use the same name.
const CommandRegistration registered{describeWatch};

} // namespace tarn::ctl
