#include "flashscheduler.h"

#include "flashreport.h"
#include "flashrun.h"
#include "interruption.h"
#include "wait.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace tarn::ctl {

namespace {

// The runs of one flash, --parallel at a time: the next starts as one ends, and a run that
// ended gives its row to the report and is released, so that what a flash holds grows with
// --parallel, not with the fleet. Ctrl-C or SIGTERM: every run ends where it leaves its module
// whole, the runs not begun are not begun; a second one ends the runs at once.
class FlashScheduler {
public:
    FlashScheduler(const Invocation &invocation, const FlashSetup &setup, const QStringList &addresses,
                   FlashReport &report)
        : m_invocation(invocation)
        , m_setup(setup)
        , m_addresses(addresses)
        , m_report(report)
    {
        QObject::connect(&m_interruption, &Interruption::signalled, &m_interruption,
                         [this](int count) { interrupted(count); });
    }

    // Every module's run, to its end: each step of each run is bounded by its sequence.
    void runAll()
    {
        startMore();
        while (!m_running.empty()) {
            waitUntil([this] { return m_ended > 0; }, 60000);
            collectEnded();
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
        for (const auto &run : m_running) {
            if (run->sequence && run->sequence->isRunning())
                count == 1 ? run->sequence->stop() : run->sequence->abort();
        }
    }

    void startMore()
    {
        while (m_running.size() < static_cast<std::size_t>(m_setup.parallel)
               && m_next < static_cast<std::size_t>(m_addresses.size())) {
            auto run = std::make_unique<ModuleRun>();
            run->index = m_next;
            run->address = m_addresses[static_cast<qsizetype>(m_next)];
            ++m_next;
            if (m_stopping) {
                endUnstarted(*run);
                m_report.add(*run);
                continue;
            }
            startRun(m_invocation, *run, m_setup, m_stopping);
            if (run->done)
                ++m_ended;
            else
                QObject::connect(run->sequence.get(), &flasher::UpgradeSequence::finished, run->sequence.get(),
                                 [this] { ++m_ended; });
            m_running.push_back(std::move(run));
        }
    }

    // Called from the loop, never from within a run's own signals: a run is deleted here.
    void collectEnded()
    {
        const auto ended = std::stable_partition(m_running.begin(), m_running.end(),
                                                 [](const std::unique_ptr<ModuleRun> &run) { return !run->done; });
        for (auto run = ended; run != m_running.end(); ++run)
            m_report.add(**run);
        m_running.erase(ended, m_running.end());
        m_ended = 0;
    }

    const Invocation &m_invocation;
    const FlashSetup &m_setup;
    const QStringList &m_addresses;
    FlashReport &m_report;
    std::vector<std::unique_ptr<ModuleRun>> m_running; // at most --parallel
    Interruption m_interruption;
    bool m_stopping = false;
    std::size_t m_next = 0;
    int m_ended = 0; // runs that ended since the last collection
};

} // namespace

int runFlashFleet(const Invocation &invocation, const QStringList &addresses, const FlashSetup &setup)
{
    if (!fitOpenFileLimit(invocation, std::min<qsizetype>(setup.parallel, addresses.size())))
        return ExitUsage;
    FlashReport report(invocation, setup, static_cast<std::size_t>(addresses.size()));
    FlashScheduler(invocation, setup, addresses, report).runAll();
    report.finish();
    return report.anyFailed() ? ExitFailed : ExitOk;
}

} // namespace tarn::ctl
