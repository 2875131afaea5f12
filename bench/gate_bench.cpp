// tarngate as a site runs it: tarnsim's modules (one process, loopback), a broker of the bench's
// own (mosquitto) and tarngate itself serving Modbus TCP, metrics and MQTT over them.
//
//   gate_bench [--quick]
//
// 247 modules (one Modbus unit each) polled every 100 ms. Line 1 of a module chosen at random
// is switched through tarnsim's control socket at a random moment; a subscriber of the bench's
// own times the state's arrival from the broker. A change waits at most one period for the next
// poll, then goes through tarngate and the broker; `ratio:` is the p99 of that time / the poll
// period (goal <= 1.2). Over the same run: tarngate's CPU (goal <= 0.25 core, /proc), its
// resident memory (goal <= 100 MB) and its polls per second as its own metrics count them.
// --quick: 20 modules and a few changes, to show in seconds that the bench still runs.
// Exit 77 when mosquitto is missing.
#include "simcontrolclient.h"
#include "support/loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <mosquitto.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using Clock = std::chrono::steady_clock;
using tarn::bench::Figures;
using tarn::bench::figuresOf;
using tarn::bench::SimControlClient;

namespace {

constexpr int StartMs = 60000;
constexpr int BrokerHost = 1;  // on the bench's second loopback network
constexpr int GatewayHost = 2; // Modbus and metrics
constexpr int BrokerPort = 1883;
constexpr int ModbusPort = 1502;
constexpr int MetricsPort = 9707;
constexpr const char *Base = "bench";

struct Plan {
    int modules = 247;
    int periodMs = 100;
    int changes = 300;
};

Plan quickPlan()
{
    Plan plan;
    plan.modules = 20;
    plan.changes = 15;
    return plan;
}

QString moduleId(int index)
{
    return QStringLiteral("m%1").arg(index + 1);
}

// A child that ends with the bench, however the bench ends.
std::unique_ptr<QProcess> startChild(const QString &program, const QStringList &arguments)
{
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    child->start(program, arguments);
    if (!child->waitForStarted(10000))
        return nullptr;
    return child;
}

// Turns the event loop until the condition holds, looking at it at least every 100 ms.
void waitFor(const std::function<bool()> &condition, int ms)
{
    QTimer pulse;
    pulse.start(100);
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

QString gatewayConfig(const QStringList &addresses, int periodMs)
{
    QString text = QStringLiteral("poll_ms: %1\nmodules:\n").arg(periodMs);
    for (int i = 0; i < addresses.size(); ++i)
        text +=
            QStringLiteral("  - address: %1\n    id: %2\n    unit: %3\n").arg(addresses.at(i), moduleId(i)).arg(i + 1);
    const QString gateway = tarn::test::loopbackText(GatewayHost, 1);
    text += QStringLiteral("modbus:\n  listen: %1:%2\n").arg(gateway).arg(ModbusPort);
    text += QStringLiteral("metrics:\n  listen: %1:%2\n").arg(gateway).arg(MetricsPort);
    text += QStringLiteral("mqtt:\n  broker: %1:%2\n  base: %3\n  client_id: gate-bench\n  discovery: true\n")
                .arg(tarn::test::loopbackText(BrokerHost, 1))
                .arg(BrokerPort)
                .arg(QLatin1String(Base));
    return text;
}

// The gateway's /metrics, read with a plain HTTP/1.0 GET; empty when it does not answer.
QByteArray scrapeMetrics()
{
    QTcpSocket socket;
    socket.connectToHost(tarn::test::loopbackAddress(GatewayHost, 1), MetricsPort);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET /metrics HTTP/1.0\r\nHost: bench\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(2000))
        reply += socket.readAll();
    const qsizetype body = reply.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : reply.mid(body + 4);
}

// The sum of one metric's samples, over all its labels.
double metricSum(const QByteArray &metrics, const QByteArray &name)
{
    double sum = 0;
    for (const QByteArray &line : metrics.split('\n')) {
        if (line.startsWith(QByteArray(name + '{')) || line.startsWith(QByteArray(name + ' ')))
            sum += line.mid(line.lastIndexOf(' ') + 1).toDouble();
    }
    return sum;
}

// tarngate's CPU seconds (user + system) and resident memory (now, and its peak) from /proc.
struct ProcessUse {
    double cpuSeconds = 0;
    double residentMb = 0;
    double peakResidentMb = 0;
};

ProcessUse processUse(qint64 pid)
{
    ProcessUse use;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            use.cpuSeconds =
                (fields.at(11).toDouble() + fields.at(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const double mb = line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
            if (line.startsWith("VmRSS:"))
                use.residentMb = mb;
            else if (line.startsWith("VmHWM:"))
                use.peakResidentMb = mb;
        }
    }
    return use;
}

// A subscriber on the broker: every message of the bench's topics, with the moment it arrived,
// handed to the event loop's thread.
class Subscriber : public QObject {
public:
    using Handler = std::function<void(const QString &topic, const QByteArray &payload, Clock::time_point at)>;

    explicit Subscriber(Handler handler)
        : m_handler(std::move(handler))
    {
        mosquitto_lib_init();
        m_client = mosquitto_new("gate-bench-subscriber", true, this);
        mosquitto_message_callback_set(m_client, &Subscriber::onMessage);
        mosquitto_connect_callback_set(m_client, &Subscriber::onConnect);
    }
    ~Subscriber() override
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
        mosquitto_lib_cleanup();
    }

    bool connectTo(const QString &host, int port)
    {
        return mosquitto_connect(m_client, host.toLatin1().constData(), port, 30) == MOSQ_ERR_SUCCESS
            && mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
    }

private:
    static void onConnect(mosquitto *client, void *, int)
    {
        const QByteArray all = QByteArray(Base) + "/#";
        mosquitto_subscribe(client, nullptr, all.constData(), 1);
    }
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        const Clock::time_point at = Clock::now();
        auto *subscriber = static_cast<Subscriber *>(self);
        const QString topic = QString::fromUtf8(message->topic);
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        QMetaObject::invokeMethod(
            subscriber, [subscriber, topic, payload, at] { subscriber->m_handler(topic, payload, at); },
            Qt::QueuedConnection);
    }

    Handler m_handler;
    mosquitto *m_client = nullptr;
};

// Switches line 1 of a module chosen at random, at a random moment after the last switch
// arrived, and keeps the time each took from the control command to the subscriber.
class Sampler : public QObject {
public:
    Sampler(SimControlClient &control, QStringList addresses, int periodMs, int count)
        : m_control(control)
        , m_addresses(std::move(addresses))
        , m_periodMs(periodMs)
        , m_count(count)
        , m_random(2027)
    {
        m_next.setSingleShot(true);
        m_next.setTimerType(Qt::PreciseTimer);
        connect(&m_next, &QTimer::timeout, this, &Sampler::change);
        m_lost.setSingleShot(true);
        connect(&m_lost, &QTimer::timeout, this, [this] {
            ++m_missed;
            scheduleNext();
        });
    }

    // Every message of the bench's topics: the line states are kept, the awaited one timed.
    void message(const QString &topic, const QByteArray &payload, Clock::time_point at)
    {
        static const QRegularExpression lineOne(QStringLiteral("^%1/(m\\d+)/line/1$").arg(QLatin1String(Base)));
        const QRegularExpressionMatch match = lineOne.match(topic);
        if (!match.hasMatch())
            return;
        m_states[match.captured(1)] = payload;
        if (m_target < 0 || match.captured(1) != moduleId(m_target) || payload != m_awaited)
            return;
        m_lost.stop();
        m_latencies.push_back(std::chrono::duration<double, std::milli>(at - m_sentAt).count());
        scheduleNext();
    }

    bool knowsEveryState() const { return m_states.size() == m_addresses.size(); }

    std::vector<double> run()
    {
        QEventLoop loop;
        m_done = [&loop] { loop.quit(); };
        scheduleNext();
        loop.exec();
        return m_latencies;
    }
    int missed() const { return m_missed; }

private:
    void scheduleNext()
    {
        m_target = -1;
        if (static_cast<int>(m_latencies.size()) + m_missed >= m_count) {
            m_done();
            return;
        }
        // Anywhere within two periods, so that the change falls at every phase of the polls.
        m_next.start(std::uniform_int_distribution<int>(0, 2 * m_periodMs)(m_random));
    }

    void change()
    {
        m_target = std::uniform_int_distribution<int>(0, static_cast<int>(m_addresses.size()) - 1)(m_random);
        const bool on = m_states.value(moduleId(m_target)) != "ON";
        m_awaited = on ? "ON" : "OFF";
        m_sentAt = Clock::now();
        m_control.send(QStringLiteral("%1 line 1 %2").arg(m_addresses.at(m_target), on ? u"on" : u"off"));
        m_lost.start(10 * m_periodMs + 5000);
    }

    SimControlClient &m_control;
    QStringList m_addresses;
    int m_periodMs;
    int m_count;
    std::mt19937 m_random;
    QTimer m_next;
    QTimer m_lost;
    QMap<QString, QByteArray> m_states; // by module id
    int m_target = -1;
    QByteArray m_awaited;
    Clock::time_point m_sentAt;
    std::vector<double> m_latencies;
    int m_missed = 0;
    std::function<void()> m_done;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    const Plan plan = quick ? quickPlan() : Plan{};

    const QString mosquittoPath = QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (mosquittoPath.isEmpty()) {
        std::printf("SKIPPED: no mosquitto broker (scripts/setup installs it)\n");
        return 77;
    }

    QTemporaryDir dir;
    const QString broker = tarn::test::loopbackText(BrokerHost, 1);
    const QString brokerConfig = dir.filePath(QStringLiteral("mosquitto.conf"));
    writeFile(brokerConfig,
              QStringLiteral("listener %1 %2\nallow_anonymous true\npersistence false\n").arg(BrokerPort).arg(broker));
    const auto mosquitto = startChild(mosquittoPath, {QStringLiteral("-c"), brokerConfig});

    const QString controlPath = dir.filePath(QStringLiteral("control"));
    QStringList simArguments{QStringLiteral("--control"), controlPath};
    QStringList addresses;
    for (int i = 0; i < plan.modules; ++i) {
        addresses << tarn::test::loopbackText(1 + i);
        simArguments << QStringLiteral("--module") << QStringLiteral("ip=%1,type=1.3").arg(addresses.last());
    }
    const auto sim = startChild(QStringLiteral(TARN_SIM_PATH), simArguments);
    QByteArray simOutput;
    waitFor(
        [&] {
            simOutput += sim ? sim->readAll() : QByteArray();
            return simOutput.contains("tarnsim ready") || !sim || sim->state() == QProcess::NotRunning;
        },
        StartMs);
    SimControlClient control;
    if (!mosquitto || !simOutput.contains("tarnsim ready") || !control.open(controlPath)) {
        std::fprintf(stderr, "the broker or tarnsim did not start:\n%s\n", simOutput.constData());
        return 1;
    }
    // The children's output is not read from here on: keep their pipes from filling.
    QObject::connect(sim.get(), &QProcess::readyRead, sim.get(), [&sim] { sim->readAll(); });
    QObject::connect(mosquitto.get(), &QProcess::readyRead, mosquitto.get(), [&mosquitto] { mosquitto->readAll(); });

    Sampler sampler(control, addresses, plan.periodMs, plan.changes);
    bool bridgeOnline = false;
    Subscriber subscriber([&](const QString &topic, const QByteArray &payload, Clock::time_point at) {
        if (topic == QLatin1String(Base) + QStringLiteral("/bridge/status"))
            bridgeOnline = payload == "online";
        sampler.message(topic, payload, at);
    });
    bool subscribed = false;
    waitFor([&] { return subscribed = subscriber.connectTo(broker, BrokerPort); }, 10000);
    if (!subscribed) {
        std::fprintf(stderr, "the subscriber could not connect to the broker at %s:%d\n", qPrintable(broker),
                     BrokerPort);
        return 1;
    }

    const QString configPath = dir.filePath(QStringLiteral("tarngate.yaml"));
    writeFile(configPath, gatewayConfig(addresses, plan.periodMs));
    const auto gate = startChild(QStringLiteral(TARNGATE_PATH), {QStringLiteral("--config"), configPath});
    // Started when every module is up by its own metrics.
    QByteArray metrics;
    waitFor(
        [&] {
            metrics = scrapeMetrics();
            return metricSum(metrics, "tarn_up") >= plan.modules || !gate || gate->state() == QProcess::NotRunning;
        },
        StartMs);
    if (!gate || metricSum(metrics, "tarn_up") < plan.modules) {
        std::fprintf(stderr, "tarngate did not bring every module up (%.0f of %d):\n%s\n",
                     metricSum(metrics, "tarn_up"), plan.modules, gate ? gate->readAll().constData() : "");
        return 1;
    }
    QObject::connect(gate.get(), &QProcess::readyRead, gate.get(), [&gate] { gate->readAll(); });

    const qint64 pid = gate->processId();
    const ProcessUse before = processUse(pid);
    const double pollsBefore = metricSum(scrapeMetrics(), "tarn_polls_total");
    QElapsedTimer window;
    window.start();

    int status = 0;
    waitFor([&] { return bridgeOnline && sampler.knowsEveryState(); }, 10000);
    if (!bridgeOnline || !sampler.knowsEveryState()) {
        std::fprintf(stderr, "tarngate published %s\n",
                     bridgeOnline ? "not every module's line 1 state" : "no online bridge status");
        status = 1;
    } else {
        const Figures f = figuresOf(sampler.run());
        std::printf("%d modules every %d ms, %d changes (%d missed): change to MQTT delivery p50 %.2f ms, "
                    "p99 %.2f ms, max %.2f ms\n",
                    plan.modules, plan.periodMs, plan.changes, sampler.missed(), f.p50, f.p99, f.max);
        std::printf("ratio: %.3f\n", f.p99 / plan.periodMs);
        status = sampler.missed() > 0 || control.errors() > 0 ? 1 : 0;
    }

    const double seconds = static_cast<double>(window.elapsed()) / 1000.0;
    const ProcessUse after = processUse(pid);
    const double polls = metricSum(scrapeMetrics(), "tarn_polls_total") - pollsBefore;
    std::printf("tarngate over %.1f s: %.0f polls/s (%.0f planned), CPU %.3f core, resident memory %.1f MB "
                "(peak %.1f MB)\n",
                seconds, polls / seconds, plan.modules * 1000.0 / plan.periodMs,
                (after.cpuSeconds - before.cpuSeconds) / seconds, after.residentMb, after.peakResidentMb);

    gate->terminate();
    if (!gate->waitForFinished(10000) || gate->exitCode() != 0) {
        std::fprintf(stderr, "tarngate did not stop cleanly on SIGTERM\n");
        status = 1;
    }
    sim->terminate();
    sim->waitForFinished(10000);
    mosquitto->terminate();
    mosquitto->waitForFinished(10000);
    return status;
}
