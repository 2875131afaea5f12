// The real tarnctl watching modules simulated in this test, on loopback addresses of its own; the
// values are moved through the simulator's control channel while tarnctl runs, and its lines are
// read as they come.
#include "protocol/device.h"
#include "sim/simoptions.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/types.h>

using tarn::test::loopbackText;

namespace {

// Long enough for any machine: every wait ends as soon as what it waits for has happened.
constexpr int WaitMs = 15000;

// What a first good poll writes: "online", then each value of the module's kind.
constexpr int BoardLines = 1 + 2 * int(tarn::protocol::BoardLineCount) + int(tarn::protocol::AdConverterCount);
constexpr int BoxLines = 1 + 3 * int(tarn::protocol::AnalogInputCount) + 2 + int(tarn::protocol::SupplyWarnings.size());

const QRegularExpression TimeText(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

// One `tarnctl watch`, read line by line while the test's event loop (and its modules) runs.
class Watch {
public:
    explicit Watch(const QStringList &arguments)
    {
        // Away from UTC, so that a time written in local time shows.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("XST-5:45"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(TARN_CTL_PATH), QStringList{QStringLiteral("watch")} + arguments);
        m_process.waitForStarted();
    }
    ~Watch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // The next line of standard output; nothing when tarnctl ended or wrote none in time.
    std::optional<QByteArray> next()
    {
        const bool ready = QTest::qWaitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, WaitMs);
        if (!ready || !m_process.canReadLine())
            return std::nullopt;
        QByteArray line = m_process.readLine();
        line.chop(1);
        return line;
    }
    QList<QByteArray> next(int count)
    {
        QList<QByteArray> lines;
        while (lines.size() < count) {
            const auto line = next();
            if (!line)
                break;
            lines.append(*line);
        }
        return lines;
    }
    // Every line until tarnctl ends by itself; its exit status, -1 when it did not end in time.
    int finish(QList<QByteArray> *lines = nullptr)
    {
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, WaitMs))
            return -1;
        const QList<QByteArray> rest = m_process.readAllStandardOutput().split('\n');
        if (lines) {
            for (const QByteArray &line : rest) {
                if (!line.isEmpty())
                    lines->append(line);
            }
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
};

QJsonObject object(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

// "kind index": a value's name in the JSON ("line 3", "warning low_voltage", "supply").
QString key(const QJsonObject &line)
{
    const QJsonValue index = line.value(QStringLiteral("index"));
    QString name = line.value(QStringLiteral("kind")).toString();
    if (index.isDouble())
        name += u' ' + QString::number(index.toInt());
    else if (index.isString())
        name += u' ' + index.toString();
    return name;
}

// Each line of a watch's JSON is one object of the documented shape for `address`, its time
// the time of the test's clock in UTC.
bool isWatchLine(const QByteArray &line, const QString &address)
{
    static const QStringList Keys{QStringLiteral("address"), QStringLiteral("index"), QStringLiteral("kind"),
                                  QStringLiteral("time"), QStringLiteral("value")};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    const QJsonObject fields = document.object();
    const QString time = fields.value(QStringLiteral("time")).toString();
    const qint64 age = QDateTime::fromString(time, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTimeUtc());
    return error.error == QJsonParseError::NoError && document.isObject() && fields.keys() == Keys
        && fields.value(QStringLiteral("address")).toString() == address && TimeText.match(time).hasMatch() && age >= 0
        && age < 60;
}

} // namespace

class TestWatch : public QObject {
    Q_OBJECT

private:
    // One tarnsim: a full board at host 1 and a box at host 2.
    void startModules()
    {
        tarn::sim::SimOptions options = tarn::test::inProcessOptions();
        for (const QString &module : {QStringLiteral("ip=%1,type=1.3,version=1.9").arg(m_board),
                                      QStringLiteral("ip=%1,type=8.0,version=1.9").arg(m_box)}) {
            auto parsed = tarn::sim::parseModuleOption(module.toStdString(), options.modules.size());
            QVERIFY(parsed);
            options.modules.push_back(*parsed);
        }
        m_modules = tarn::test::startSimulator(options);
        QVERIFY(m_modules);
    }
    // Each command of the simulator's control channel, for a module given as {board} or {box}.
    bool control(const QStringList &commands)
    {
        for (QString command : commands) {
            command.replace(QStringLiteral("{board}"), m_board).replace(QStringLiteral("{box}"), m_box);
            const QString reply = m_modules->control(command);
            if (reply != QLatin1String("ok")) {
                qWarning("%s: %s", qPrintable(command), qPrintable(reply));
                return false;
            }
        }
        return true;
    }
    QString address(const QString &name) const { return name == QLatin1String("box") ? m_box : m_board; }

    const QString m_board = loopbackText(1);
    const QString m_box = loopbackText(2);
    const QString m_nobody = loopbackText(1, 2);
    std::unique_ptr<tarn::sim::Simulator> m_modules;

private Q_SLOTS:
    void init() { startModules(); }
    void cleanup() { m_modules.reset(); }
    void firstPollWritesEveryValue_data();
    void firstPollWritesEveryValue();
    void eachChangeIsOneLine_data();
    void eachChangeIsOneLine();
    void deadbandHoldsSmallMoves();
    void heartbeatRepeatsEveryValue();
    void modulesThatDoNotAnswer_data();
    void modulesThatDoNotAnswer();
    void vanishedModuleGoesOfflineAndComesBack();
    void endings_data();
    void endings();
    void usageErrors_data();
    void usageErrors();
};

void TestWatch::firstPollWritesEveryValue_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("setup");    // control commands before the watch starts
    QTest::addColumn<int>("lines");            // of the first poll
    QTest::addColumn<QStringList>("expected"); // KEY=VALUE among them, as the JSON has them
    QTest::newRow("board") << QStringLiteral("board")
                           << QStringList{QStringLiteral("{board} direction 3 output"),
                                          QStringLiteral("{board} line 3 on"), QStringLiteral("{board} adc 2 32768"),
                                          QStringLiteral("{board} direction 19 input")}
                           << BoardLines
                           << QStringList{QStringLiteral("availability=\"online\""), QStringLiteral("line 3=true"),
                                          QStringLiteral("direction 3=\"output\""),  QStringLiteral("adc 2=2.5"),
                                          QStringLiteral("direction 19=\"input\""),  QStringLiteral("adc 0")};
    QTest::newRow("box") << QStringLiteral("box")
                         << QStringList{QStringLiteral("{box} analog 5 3.3"), QStringLiteral("{box} output 16 on"),
                                        QStringLiteral("{box} threshold 2.5"), QStringLiteral("{box} supply 23.5"),
                                        QStringLiteral("{box} warning low_voltage on")}
                         << BoxLines
                         << QStringList{QStringLiteral("analog 5=3.3"),
                                        QStringLiteral("output 16=true"),
                                        QStringLiteral("output 1=false"),
                                        QStringLiteral("threshold=2.5"),
                                        QStringLiteral("supply=23.5"),
                                        QStringLiteral("warning low_voltage=true"),
                                        QStringLiteral("warning temperature=false"),
                                        QStringLiteral("input 16")};
}

// Every value once, as the module holds it, and nothing more while nothing changes; the lines
// are JSON lines as jq reads them.
void TestWatch::firstPollWritesEveryValue()
{
    QFETCH(QString, module);
    QFETCH(QStringList, setup);
    QFETCH(int, lines);
    QFETCH(QStringList, expected);
    QVERIFY(control(setup));
    Watch watch({address(module), QStringLiteral("--json"), QStringLiteral("--duration"), QStringLiteral("1.5")});
    QList<QByteArray> written;
    QCOMPARE(watch.finish(&written), 0);
    QCOMPARE(written.size(), lines);
    QCOMPARE(key(object(written.first())), QStringLiteral("availability"));
    QHash<QString, QJsonValue> values;
    for (const QByteArray &line : std::as_const(written)) {
        QVERIFY2(isWatchLine(line, address(module)), line.constData());
        values.insert(key(object(line)), object(line).value(QStringLiteral("value")));
    }
    QCOMPARE(values.size(), lines); // each value once
    for (const QString &check : std::as_const(expected)) {
        const QString name = check.section(u'=', 0, 0);
        QVERIFY2(values.contains(name), qPrintable(check));
        if (check.contains(u'='))
            QCOMPARE(QJsonDocument(QJsonArray{values.value(name)}).toJson(QJsonDocument::Compact),
                     QStringLiteral("[%1]").arg(check.section(u'=', 1)).toUtf8());
    }

    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    QVERIFY2(!jq.isEmpty(), "jq is installed by scripts/setup");
    QProcess reader;
    reader.start(jq, {QStringLiteral("-c"), QStringLiteral(".")});
    reader.write(written.join('\n') + '\n');
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(WaitMs));
    QCOMPARE(reader.exitCode(), 0);
    const QList<QByteArray> read = reader.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(read.size(), written.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        QCOMPARE(object(read[i]), object(written[i]));
}

void TestWatch::eachChangeIsOneLine_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("change"); // a control command
    QTest::addColumn<QString>("json");   // the line's KEY=VALUE
    QTest::addColumn<QString>("text");   // the end of the text line
    const auto row = [](const char *name, const char *module, const char *change, const char *json, const char *text) {
        QTest::newRow(name) << QString::fromUtf8(module) << QString::fromUtf8(change) << QString::fromUtf8(json)
                            << QString::fromUtf8(text);
    };
    row("line-state", "board", "{board} line 3 on", "line 3=true", " I/O 3 state: on (was off)");
    row("direction", "board", "{board} direction 19 input", "direction 19=\"input\"", " I/O 19: input (was output)");
    row("adc", "board", "{board} adc 4 65535", "adc 4=5", " A/D N\u00B0 4: 5.000 V (was 0.000 V)");
    row("analog", "box", "{box} analog 16 7.25", "analog 16=7.25", " input 16 voltage: 7.25 V (was 0.00 V)");
    row("output", "box", "{box} output 1 on", "output 1=true", " output 1: on (was off)");
    row("threshold", "box", "{box} threshold 11.3", "threshold=11.3", " analog threshold: 11.3 V (was 12.0 V)");
    row("warning", "box", "{box} warning high_voltage on", "warning high_voltage=true",
        " warning High voltage: on (was off)");
}

// A change made while two watches run, one in text and one in JSON, is the next line of each:
// one line, the value named as the window names it, and nothing else until the next change.
void TestWatch::eachChangeIsOneLine()
{
    QFETCH(QString, module);
    QFETCH(QString, change);
    QFETCH(QString, json);
    QFETCH(QString, text);
    // Known values before the watch, so that the row's "was" holds whatever the simulator starts
    // with; the box's inputs stay below its threshold, so that no input state follows a change.
    // Line 19 sees the level it has as an output, so that its direction alone changes.
    QStringList setup{QStringLiteral("{board} direction 3 output"),
                      QStringLiteral("{board} line 3 off"),
                      QStringLiteral("{board} direction 19 input"),
                      QStringLiteral("{board} line 19 off"),
                      QStringLiteral("{board} direction 19 output"),
                      QStringLiteral("{board} line 19 off"),
                      QStringLiteral("{board} adc 4 0"),
                      QStringLiteral("{board} adc 0 0"),
                      QStringLiteral("{box} output 1 off"),
                      QStringLiteral("{box} threshold 12"),
                      QStringLiteral("{box} warning high_voltage off"),
                      QStringLiteral("{box} supply 24")};
    for (std::size_t input = 1; input <= tarn::protocol::AnalogInputCount; ++input)
        setup.append(QStringLiteral("{box} analog %1 0").arg(input));
    QVERIFY(control(setup));
    const QString at = address(module);
    const int first = module == QLatin1String("box") ? BoxLines : BoardLines;
    Watch asJson({at, QStringLiteral("--json")});
    Watch asText({at});
    QCOMPARE(asJson.next(first).size(), first);
    QCOMPARE(asText.next(first).size(), first);

    QVERIFY(control({change}));
    const auto jsonLine = asJson.next();
    const auto textLine = asText.next();
    QVERIFY(jsonLine && textLine);
    QVERIFY2(isWatchLine(*jsonLine, at), jsonLine->constData());
    const QJsonObject changed = object(*jsonLine);
    QCOMPARE(key(changed), json.section(u'=', 0, 0));
    QCOMPARE(QJsonDocument(QJsonArray{changed.value(QStringLiteral("value"))}).toJson(QJsonDocument::Compact),
             QStringLiteral("[%1]").arg(json.section(u'=', 1)).toUtf8());
    const QString line = QString::fromUtf8(*textLine);
    QVERIFY2(line.endsWith(at + text), qPrintable(line));
    QVERIFY2(TimeText.match(line.section(u' ', 0, 0)).hasMatch(), qPrintable(line));

    // A second change of another value is the very next line: the first made no other.
    QVERIFY(control(
        {module == QLatin1String("box") ? QStringLiteral("{box} supply 12") : QStringLiteral("{board} adc 0 13107")}));
    const auto second = asJson.next();
    QVERIFY(second);
    QCOMPARE(key(object(*second)), module == QLatin1String("box") ? QStringLiteral("supply") : QStringLiteral("adc 0"));
    const auto secondText = asText.next();
    QVERIFY(secondText);
    const QString secondEnd = module == QLatin1String("box") ? QStringLiteral(" supply voltage: 12.00 V (was 24.00 V)")
                                                             : QStringLiteral(" A/D N\u00B0 0: 1.000 V (was 0.000 V)");
    QVERIFY2(QString::fromUtf8(*secondText).endsWith(secondEnd), secondText->constData());
}

// Moves within the deadband are no change; a move beyond it, from the value last written, is.
void TestWatch::deadbandHoldsSmallMoves()
{
    QVERIFY(control({QStringLiteral("{board} adc 0 13107"), // 1.000 V
                     QStringLiteral("{board} direction 5 output"), QStringLiteral("{board} line 5 off")}));
    Watch watch({m_board, QStringLiteral("--json"), QStringLiteral("--deadband"), QStringLiteral("0.5")});
    QCOMPARE(watch.next(BoardLines).size(), BoardLines);
    QVERIFY(control({QStringLiteral("{board} adc 0 14418")})); // 1.100 V
    QVERIFY(control({QStringLiteral("{board} adc 0 17039")})); // 1.300 V
    QVERIFY(control({QStringLiteral("{board} line 5 on")}));   // a line has no deadband
    const auto line = watch.next();
    QVERIFY(line);
    QCOMPARE(key(object(*line)), QStringLiteral("line 5"));
    QVERIFY(control({QStringLiteral("{board} adc 0 26214")})); // 2.000 V
    const auto moved = watch.next();
    QVERIFY(moved);
    QCOMPARE(key(object(*moved)), QStringLiteral("adc 0"));
    QCOMPARE(object(*moved).value(QStringLiteral("value")).toDouble(), 2.0);
}

// With nothing changing, every value comes again after the heartbeat, marked as unchanged;
// availability is not repeated.
void TestWatch::heartbeatRepeatsEveryValue()
{
    Watch watch({m_board, QStringLiteral("--heartbeat"), QStringLiteral("1")});
    const QList<QByteArray> first = watch.next(BoardLines);
    QCOMPARE(first.size(), BoardLines);
    const QList<QByteArray> again = watch.next(BoardLines - 1);
    QCOMPARE(again.size(), BoardLines - 1);
    QSet<QString> names;
    for (const QByteArray &line : again) {
        QVERIFY2(line.endsWith(" (unchanged)"), line.constData());
        names.insert(QString::fromUtf8(line).section(u' ', 2).section(u':', 0, 0));
    }
    QCOMPARE(names.size(), BoardLines - 1);
}

void TestWatch::modulesThatDoNotAnswer_data()
{
    QTest::addColumn<QStringList>("watched"); // board, box, nobody (no module at the address)
    QTest::addColumn<QStringList>("setup");   // control commands first
    QTest::addColumn<int>("exitCode");
    QTest::newRow("one-of-two-is-absent")
        << QStringList{QStringLiteral("nobody"), QStringLiteral("board")} << QStringList{} << 0;
    QTest::newRow("one-of-two-is-silent") << QStringList{QStringLiteral("box"), QStringLiteral("board")}
                                          << QStringList{QStringLiteral("{box} silent on")} << 0;
    QTest::newRow("the-only-one-is-absent") << QStringList{QStringLiteral("nobody")} << QStringList{} << 1;
    QTest::newRow("every-one-is-silent") << QStringList{QStringLiteral("box"), QStringLiteral("board")}
                                         << QStringList{QStringLiteral("{box} silent on"),
                                                        QStringLiteral("{board} silent on")}
                                         << 1;
}

// A module that never answers is written offline, once, and the others go on; only when none
// ever answered is the exit 1, with a last line that says so.
void TestWatch::modulesThatDoNotAnswer()
{
    QFETCH(QStringList, watched);
    QFETCH(QStringList, setup);
    QFETCH(int, exitCode);
    QVERIFY(control(setup));
    QStringList addresses;
    for (const QString &name : std::as_const(watched))
        addresses.append(name == QLatin1String("nobody") ? m_nobody : address(name));
    Watch watch(addresses + QStringList{QStringLiteral("--json"), QStringLiteral("--duration"), QStringLiteral("2")});
    QList<QByteArray> written;
    QCOMPARE(watch.finish(&written), exitCode);
    QHash<QString, QList<QJsonObject>> byModule;
    for (const QByteArray &line : std::as_const(written))
        byModule[object(line).value(QStringLiteral("address")).toString()].append(object(line));
    for (qsizetype i = 0; i < watched.size(); ++i) {
        const bool answers = watched[i] == QLatin1String("board") && exitCode == 0;
        const QList<QJsonObject> &lines = byModule[addresses[i]];
        QVERIFY2(!lines.isEmpty(), qPrintable(watched[i]));
        QCOMPARE(key(lines.first()), QStringLiteral("availability"));
        QCOMPARE(lines.first().value(QStringLiteral("value")).toString(),
                 answers ? QStringLiteral("online") : QStringLiteral("offline"));
        // Offline once, however often its connection is tried again; an answering one writes
        // its first poll and nothing more, as nothing changes.
        if (exitCode == 0)
            QCOMPARE(lines.size(), answers ? BoardLines : 1);
    }
    if (exitCode == 0)
        return;
    const QJsonObject last = object(written.last());
    QCOMPARE(last.value(QStringLiteral("error")).toObject().value(QStringLiteral("step")).toString(),
             QStringLiteral("connect"));
    QCOMPARE(last.value(QStringLiteral("address")),
             watched.size() == 1 ? QJsonValue(m_nobody) : QJsonValue(QJsonValue::Null));
    QVERIFY2(watch.errors().contains(QStringLiteral("no module answered")), "the message on standard error");
}

// A module that stops answering goes offline within the time it takes to go stale, and when it
// answers again it comes back online with all its values.
void TestWatch::vanishedModuleGoesOfflineAndComesBack()
{
    QVERIFY(control({QStringLiteral("{board} direction 7 output"), QStringLiteral("{board} line 7 off")}));
    Watch watch({m_board, m_box, QStringLiteral("--json")});
    QCOMPARE(watch.next(BoardLines + BoxLines).size(), BoardLines + BoxLines);
    QVERIFY(control({QStringLiteral("{box} silent on")}));
    const auto gone = watch.next();
    QVERIFY(gone);
    QCOMPARE(object(*gone).value(QStringLiteral("address")).toString(), m_box);
    QCOMPARE(object(*gone).value(QStringLiteral("value")).toString(), QStringLiteral("offline"));
    // The board goes on meanwhile.
    QVERIFY(control({QStringLiteral("{board} line 7 on")}));
    const auto board = watch.next();
    QVERIFY(board);
    QCOMPARE(object(*board).value(QStringLiteral("address")).toString(), m_board);
    QCOMPARE(key(object(*board)), QStringLiteral("line 7"));

    QVERIFY(control({QStringLiteral("{box} silent off")}));
    const QList<QByteArray> back = watch.next(BoxLines);
    QCOMPARE(back.size(), BoxLines);
    QCOMPARE(object(back.first()).value(QStringLiteral("value")).toString(), QStringLiteral("online"));
    for (const QByteArray &line : back)
        QCOMPARE(object(line).value(QStringLiteral("address")).toString(), m_box);
}

void TestWatch::endings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("signal"); // sent after the first line; 0: none
    QTest::addColumn<int>("lines");  // written in all
    QTest::newRow("count") << QStringList{QStringLiteral("--count"), QStringLiteral("3")} << 0 << 3;
    QTest::newRow("count-beyond-the-first-poll")
        << QStringList{QStringLiteral("--count"), QString::number(BoardLines + 2), QStringLiteral("--heartbeat"),
                       QStringLiteral("1")}
        << 0 << BoardLines + 2;
    QTest::newRow("duration") << QStringList{QStringLiteral("--duration"), QStringLiteral("0.5")} << 0 << BoardLines;
    QTest::newRow("sigint") << QStringList{} << int(SIGINT) << BoardLines;
    QTest::newRow("sigterm") << QStringList{QStringLiteral("--json")} << int(SIGTERM) << BoardLines;
}

// --count and --duration end the watch by themselves, Ctrl-C and SIGTERM end it at once; each
// with exit 0 and every line written whole.
void TestWatch::endings()
{
    QFETCH(QStringList, options);
    QFETCH(int, signal);
    QFETCH(int, lines);
    Watch watch(QStringList{m_board} + options);
    QList<QByteArray> written;
    if (signal != 0) {
        written = watch.next(lines);
        QCOMPARE(written.size(), lines);
        watch.signal(signal);
    }
    QCOMPARE(watch.finish(&written), 0);
    QCOMPARE(written.size(), lines);
}

void TestWatch::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const auto row = [](const char *name, const char *arguments, const char *message) {
        QTest::newRow(name) << QString::fromUtf8(arguments).split(u' ', Qt::SkipEmptyParts)
                            << QString::fromUtf8(message);
    };
    row("no-address", "", "watch takes at least one module address");
    row("not-an-address", "127.0.0.300", "'127.0.0.300' is not a dotted IPv4 address");
    row("not-a-network", "127.0.0.0/33", "'127.0.0.0/33' is not a network");
    row("interval-too-short", "127.0.0.1 --interval 19", "--interval takes whole milliseconds from 20 to");
    row("interval-not-whole", "127.0.0.1 --interval 50.5",
        "--interval takes whole milliseconds from 20 to 3600000, not '50.5'");
    row("deadband-negative", "127.0.0.1 --deadband -0.1", "--deadband takes volts from 0 to");
    row("heartbeat-zero", "127.0.0.1 --heartbeat 0", "--heartbeat takes whole seconds from 1 to");
    row("duration-text", "127.0.0.1 --duration soon", "--duration takes seconds from 0.001 to");
    row("count-zero", "127.0.0.1 --count 0", "--count takes a whole number from 1, not '0'");
    row("count-not-whole", "127.0.0.1 --count 2.5", "--count takes a whole number from 1, not '2.5'");
}

// A wrong command line is exit 2 with a message naming what is wrong, before anything is sent;
// with --json its document too.
void TestWatch::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Watch watch(arguments + QStringList{QStringLiteral("--json")});
    QList<QByteArray> written;
    QCOMPARE(watch.finish(&written), 2);
    QVERIFY2(watch.errors().contains(message), qPrintable(message));
    const QJsonObject document = QJsonDocument::fromJson(written.join('\n')).object();
    QCOMPARE(document.value(QStringLiteral("error")).toObject().value(QStringLiteral("step")).toString(),
             QStringLiteral("usage"));
}

QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
