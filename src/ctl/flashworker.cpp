#include "flashworker.h"

#include <algorithm>

namespace tarn::ctl {

FlashWorker::FlashWorker(const Invocation &invocation, const FlashSetup &setup, QObject &receiver, Ended ended)
    : m_invocation(invocation)
    , m_setup(setup)
    , m_receiver(receiver)
    , m_ended(std::move(ended))
    , m_context(std::make_unique<QObject>())
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

FlashWorker::~FlashWorker()
{
    m_thread.quit();
    m_thread.wait();
}

void FlashWorker::start(std::shared_ptr<ModuleRun> run)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, run = std::move(run)]() mutable {
            m_waiting.push_back(std::move(run));
            startWaiting();
        },
        Qt::QueuedConnection);
}

void FlashWorker::stop(int count)
{
    QMetaObject::invokeMethod(
        m_context.get(), [this, count] { stopRuns(count); }, Qt::QueuedConnection);
}

void FlashWorker::startWaiting()
{
    if (m_starting)
        return;
    m_starting = true;
    while (!m_waiting.empty()) {
        std::shared_ptr<ModuleRun> run = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (m_stopping)
            endUnstarted(*run);
        else
            startRun(m_invocation, *run, m_setup, m_stopping);

        if (run->done) {
            release(run);
            continue;
        }
        m_runs.push_back(run);
        // Released from the loop, not from within the sequence's own signal.
        QObject::connect(run->sequence.get(), &flasher::UpgradeSequence::finished, m_context.get(),
                         [this, ended = std::weak_ptr<ModuleRun>(run)] {
                             QMetaObject::invokeMethod(
                                 m_context.get(),
                                 [this, ended] {
                                     if (const auto alive = ended.lock())
                                         release(alive);
                                 },
                                 Qt::QueuedConnection);
                         });
    }
    m_starting = false;
}

void FlashWorker::stopRuns(int count)
{
    m_stopping = true;
    for (const auto &run : m_runs) {
        if (run->sequence && run->sequence->isRunning())
            count == 1 ? run->sequence->stop() : run->sequence->abort();
    }
}

void FlashWorker::release(const std::shared_ptr<ModuleRun> &run)
{

    run->sequence.reset();
    run->policy.reset();
    m_runs.erase(std::remove(m_runs.begin(), m_runs.end(), run), m_runs.end());
    QMetaObject::invokeMethod(
        &m_receiver, [ended = m_ended, run] { ended(run); }, Qt::QueuedConnection);
}

} // namespace tarn::ctl
