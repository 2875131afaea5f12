// The poller against tarnsim (a process of its own on loopback, changed through its control
// socket at random moments): how long a change takes to come out as an event.
//
//   live_poll [--quick]
//
// 1. One module polled every 20, 100 and 500 ms: p50, p99 and max of the time from the control
//    command to the poller's change event. A change waits at most one period for the next poll,
//    plus the round trip; `ratio:` is the worst p99 / period of the three (goal <= 1.1).
// 2. 250 modules polled every 100 ms: the CPU this process spends per module per poll
//    (getrusage; goal <= 20 us) and its resident memory (goal <= 60 MB).
// 3. The same 250 with one of them silent: the others' p99 against the p99 without it
//    (goal <= 1.1).
// --quick: 20 modules and a few changes each, to show in seconds that the bench still runs.
#include "live/poller.h"
#include "simcontrolclient.h"
#include "support/loopback.h"
#include "support/simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace tarn;
using Clock = std::chrono::steady_clock;
using bench::Figures;
using bench::figuresOf;

namespace {

constexpr int StartMs = 60000;

struct Plan {
    int modules = 250;
    int fleetPeriodMs = 100;
    std::vector<std::pair<int, int>> periods{{20, 200}, {100, 200}, {500, 100}}; // period, changes
    int cpuWindowMs = 10000;
    int fleetChanges = 200;
};

Plan quickPlan()
{
    Plan plan;
    plan.modules = 20;
    plan.periods = {{20, 10}, {100, 10}, {500, 3}};
    plan.cpuWindowMs = 1500;
    plan.fleetChanges = 10;
    return plan;
}

// Changes the A/D converter 0 of one of `modules` at a random moment after the last change was
// seen, `count` times, and gives the milliseconds each change took to come out as an event.
class Sampler : public QObject {
public:
    Sampler(bench::SimControlClient &control, std::vector<live::ModulePoller *> modules, int periodMs, int count)
        : m_control(control)
        , m_modules(std::move(modules))
        , m_periodMs(periodMs)
        , m_count(count)
        , m_random(2027)
    {
        for (live::ModulePoller *module : m_modules)
            connect(module, &live::ModulePoller::changed, this,
                    [this, module](const live::Change &change) { seen(module, change); });
        m_next.setSingleShot(true);
        m_next.setTimerType(Qt::PreciseTimer);
        connect(&m_next, &QTimer::timeout, this, &Sampler::change);
        m_lost.setSingleShot(true);
        connect(&m_lost, &QTimer::timeout, this, [this] {
            ++m_missed;
            scheduleNext();
        });
    }

    // Runs until every change was seen or given up; the latencies in milliseconds.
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
        m_target = nullptr;
        if (static_cast<int>(m_latencies.size()) + m_missed >= m_count) {
            m_done();
            return;
        }
        // Anywhere within two periods, so that the change falls at every phase of the polls.
        m_next.start(std::uniform_int_distribution<int>(0, 2 * m_periodMs)(m_random));
    }

    void change()
    {
        m_target = m_modules[std::uniform_int_distribution<std::size_t>(0, m_modules.size() - 1)(m_random)];
        // Far from the value the module has, whichever sampler set it last.
        const int now = m_target->values().ad[0].raw;
        m_raw = (now < 30000 ? 50000 : 10000) + static_cast<int>(m_latencies.size()) % 1000;
        m_sentAt = Clock::now();
        m_control.send(QStringLiteral("%1 adc 0 %2").arg(m_target->address()).arg(m_raw));
        m_lost.start(10 * m_periodMs + 5000);
    }

    void seen(live::ModulePoller *module, const live::Change &change)
    {
        if (module != m_target || change.kind != live::ValueKind::Adc || change.index != 0 || change.initial)
            return;
        const double volts = m_raw * protocol::AdFullScaleVolts / protocol::AdFullScaleRaw;
        if (std::abs(std::get<double>(change.after) - volts) > 1e-6)
            return;
        m_lost.stop();
        m_latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_sentAt).count());
        scheduleNext();
    }

    bench::SimControlClient &m_control;
    std::vector<live::ModulePoller *> m_modules;
    int m_periodMs;
    int m_count;
    std::mt19937 m_random;
    QTimer m_next;
    QTimer m_lost;
    live::ModulePoller *m_target = nullptr;
    int m_raw = 0;
    Clock::time_point m_sentAt;
    std::vector<double> m_latencies;
    int m_missed = 0;
    std::function<void()> m_done;
};

void waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmRSS of this process in MB.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return 0;
}

quint64 totalPolls(const live::Poller &poller)
{
    quint64 polls = 0;
    for (const live::ModulePoller *module : poller.modules())
        polls += module->pollCount();
    return polls;
}

bool allAvailable(const live::Poller &poller, std::size_t except = SIZE_MAX)
{
    for (std::size_t i = 0; i < poller.modules().size(); ++i) {
        if (i != except && !poller.modules()[i]->isAvailable())
            return false;
    }
    return true;
}

void print(const char *what, const Figures &f)
{
    std::printf("%s: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, f.p50, f.p99, f.max);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    const Plan plan = quick ? quickPlan() : Plan{};

    QTemporaryDir dir;
    const QString controlPath = dir.filePath(QStringLiteral("control"));
    QStringList arguments{QStringLiteral("--control"), controlPath};
    QStringList addresses;
    for (int i = 0; i < plan.modules; ++i) {
        addresses << test::loopbackText(1 + i % 250, i / 250);
        arguments << QStringLiteral("--module") << QStringLiteral("ip=%1,type=1.3").arg(addresses.last());
    }
    QProcess sim;
    QByteArray simOutput;
    bench::SimControlClient control;
    if (!test::startSimProcess(sim, QStringLiteral(TARN_SIM_PATH), arguments, StartMs, &simOutput)
        || !control.open(controlPath)) {
        std::fprintf(stderr, "tarnsim did not start:\n%s\n", simOutput.constData());
        return 1;
    }
    // tarnsim's output is not read from here on: keep its pipe from filling.
    QObject::connect(&sim, &QProcess::readyRead, &sim, [&sim] { sim.readAll(); });

    int status = 0;
    double worstRatio = 0;
    for (const auto &[periodMs, changes] : plan.periods) {
        live::Poller poller;
        live::PollSettings settings;
        settings.periodMs = periodMs;
        live::ModulePoller &module = poller.add(addresses.front(), settings);
        poller.start();
        waitFor([&] { return module.isAvailable(); }, 10000);
        Sampler sampler(control, {&module}, periodMs, changes);
        const Figures f = figuresOf(sampler.run());
        const QByteArray what = QStringLiteral("period %1 ms, %2 changes (%3 missed)")
                                    .arg(periodMs)
                                    .arg(changes)
                                    .arg(sampler.missed())
                                    .toUtf8();
        print(what.constData(), f);
        std::printf("  p99 / period: %.3f\n", f.p99 / periodMs);
        worstRatio = std::max(worstRatio, f.p99 / periodMs);
        status |= sampler.missed() > 0 ? 1 : 0;
    }

    live::Poller fleet;
    live::PollSettings settings;
    settings.periodMs = plan.fleetPeriodMs;
    for (const QString &address : addresses)
        fleet.add(address, settings);
    fleet.start();
    waitFor([&] { return allAvailable(fleet); }, 30000);
    if (!allAvailable(fleet)) {
        std::fprintf(stderr, "not every module came online\n");
        status = 1;
    }
    const quint64 pollsBefore = totalPolls(fleet);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer window;
    window.start();
    waitFor([] { return false; }, plan.cpuWindowMs);
    const double cpu = cpuSeconds() - cpuBefore;
    const quint64 polls = totalPolls(fleet) - pollsBefore;
    const double seconds = static_cast<double>(window.elapsed()) / 1000.0;
    std::printf("%d modules every %d ms: %.0f polls/s (%.0f planned), CPU %.1f %% of a core\n", plan.modules,
                plan.fleetPeriodMs, static_cast<double>(polls) / seconds, plan.modules * 1000.0 / plan.fleetPeriodMs,
                100.0 * cpu / seconds);
    std::printf("CPU per module per poll: %.2f us\n", polls > 0 ? cpu * 1e6 / static_cast<double>(polls) : 0.0);
    std::printf("resident memory: %.1f MB\n", residentMegabytes());

    std::vector<live::ModulePoller *> others(fleet.modules().begin(), fleet.modules().end() - 1);
    Sampler without(control, others, plan.fleetPeriodMs, plan.fleetChanges);
    const Figures alone = figuresOf(without.run());
    print("others, none silent", alone);
    live::ModulePoller *silent = fleet.modules().back();
    control.send(silent->address() + QStringLiteral(" silent on"));
    waitFor([&] { return !silent->isAvailable(); }, 10000);
    Sampler beside(control, others, plan.fleetPeriodMs, plan.fleetChanges);
    const Figures withSilent = figuresOf(beside.run());
    print("others, one silent", withSilent);
    std::printf("  p99 with one silent / without: %.3f\n", alone.p99 > 0 ? withSilent.p99 / alone.p99 : 0.0);
    control.send(silent->address() + QStringLiteral(" silent off"));
    status |= without.missed() + beside.missed() > 0 || silent->isAvailable() ? 1 : 0;
    if (control.errors() > 0)
        status = 1;

    std::printf("ratio: %.3f\n", worstRatio);
    fleet.stop();
    sim.terminate();
    sim.waitForFinished(10000);
    return status;
}
