#include "flashscheduler.h"

#include "flashreport.h"
#include "flashrun.h"
#include "flashworker.h"
#include "interruption.h"
#include "wait.h"

#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarn::ctl {

namespace {

// Runs at a time that one thread carries, and the most threads a flash takes. The runs wait on
// their modules far more than they compute: the threads bound what each event loop polls and
// the settings reads each thread makes one after another before its runs start, not the cores.
constexpr qsizetype RunsPerThread = 32;
constexpr int MostThreads = 32;

qsizetype atOnce(const FlashSetup &setup, const QStringList &addresses)
{
    return std::min<qsizetype>(setup.parallel, addresses.size());
}

int threadsFor(qsizetype atOnce)
{
    return static_cast<int>(std::clamp<qsizetype>((atOnce + RunsPerThread - 1) / RunsPerThread, 1, MostThreads));
}

// The runs of one flash, --parallel at a time: the next starts as one ends, and a run that
// ended gives its row to the report and is gone, so that what a flash holds grows with
// --parallel, not with the fleet. The runs are spread over a few threads. Ctrl-C or SIGTERM:
// every run ends where it leaves its module whole, the runs not begun are not begun; a second
// one ends the runs at once.
class FlashScheduler {
public:
    FlashScheduler(const Invocation &invocation, const FlashSetup &setup, const QStringList &addresses,
                   FlashReport &report)
        : m_invocation(invocation)
        , m_setup(setup)
        , m_addresses(addresses)
        , m_report(report)
    {
        for (int i = 0; i < threadsFor(atOnce(setup, addresses)); ++i)
            m_workers.push_back(
                std::make_unique<FlashWorker>(invocation, setup, m_receiver, [this](std::shared_ptr<ModuleRun> run) {
                    m_ended.push_back(std::move(run));
                }));
        QObject::connect(&m_interruption, &Interruption::signalled, &m_interruption,
                         [this](int count) { interrupted(count); });
    }

    // Every module's run, to its end: each step of each run is bounded by its sequence.
    void runAll()
    {
        startMore();
        while (m_active > 0) {
            waitUntil([this] { return !m_ended.empty(); }, 60000);
            for (const auto &run : m_ended)
                m_report.add(*run);
            m_active -= static_cast<qsizetype>(m_ended.size());
            m_ended.clear();
            startMore();
        }
    }

private:
    void interrupted(int count)
    {
        m_stopping = true;
        if (count == 1)
            m_invocation.message(QStringLiteral("interrupted: each module's step under way is finished first (a "
                                                "second interrupt stops at once)"));
        else if (count == 2)
            m_invocation.message(QStringLiteral("stopping at once"));
        for (const auto &worker : m_workers)
            worker->stop(count);
    }

    void startMore()
    {
        while (m_active < m_setup.parallel && m_next < m_addresses.size()) {
            auto run = std::make_shared<ModuleRun>();
            run->index = static_cast<std::size_t>(m_next);
            run->address = m_addresses[m_next];
            ++m_next;
            if (m_stopping) {
                endUnstarted(*run);
                m_report.add(*run);
                continue;
            }
            m_workers[static_cast<std::size_t>(m_next) % m_workers.size()]->start(std::move(run));
            ++m_active;
        }
    }

    const Invocation &m_invocation;
    const FlashSetup &m_setup;
    const QStringList &m_addresses;
    FlashReport &m_report;
    Interruption m_interruption;
    QObject m_receiver; // where the workers hand back the runs that ended
    std::vector<std::unique_ptr<FlashWorker>> m_workers;
    std::vector<std::shared_ptr<ModuleRun>> m_ended;
    bool m_stopping = false;
    qsizetype m_next = 0;
    qsizetype m_active = 0; // runs handed to a worker and not yet back
};

} // namespace

int runFlashFleet(const Invocation &invocation, const QStringList &addresses, const FlashSetup &setup)
{
    // Each thread's event loop holds a file of its own to be woken by, and each thread reads one
    // module's settings at a time before its run starts.
    const qsizetype runs = atOnce(setup, addresses);
    if (!fitOpenFileLimit(invocation, runs, 2 * qsizetype{threadsFor(runs)}))
        return ExitUsage;
    FlashReport report(invocation, setup, static_cast<std::size_t>(addresses.size()));
    FlashScheduler(invocation, setup, addresses, report).runAll();
    report.finish();
    return report.anyFailed() ? ExitFailed : ExitOk;
}

} // namespace tarn::ctl
