#pragma once

#include "flashrun.h"
#include "flashsetup.h"
#include "invocation.h"

#include <QObject>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::ctl {

// A thread of its own for a share of a flash's runs: one event loop carries only so many
// connections before its own work per event (polling every socket) slows them all. Each run is
// started, sends and ends in this thread; once its sequence is gone, what is left of it is handed
// to `ended` in the thread of `receiver`.
class FlashWorker {
public:
    using Ended = std::function<void(std::shared_ptr<ModuleRun>)>;

    FlashWorker(const Invocation &invocation, const FlashSetup &setup, QObject &receiver, Ended ended);
    ~FlashWorker(); // every run it was given must have ended
    FlashWorker(const FlashWorker &) = delete;
    FlashWorker &operator=(const FlashWorker &) = delete;

    // From the receiver's thread: a run to start, and an interruption (its count: 1 finishes
    // each step under way, 2 stops at once; runs not begun are not begun).
    void start(std::shared_ptr<ModuleRun> run);
    void stop(int count);

private:
    // In the worker's thread.
    void startWaiting();
    void stopRuns(int count);
    void release(const std::shared_ptr<ModuleRun> &run);

    const Invocation &m_invocation;
    const FlashSetup &m_setup;
    QObject &m_receiver;
    Ended m_ended;
    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives in m_thread: what is called there is called on it
    std::deque<std::shared_ptr<ModuleRun>> m_waiting;
    std::vector<std::shared_ptr<ModuleRun>> m_runs;
    // A run's settings read waits in a loop of its own, in which further starts arrive: they
    // queue behind it instead of nesting another wait inside it.
    bool m_starting = false;
    bool m_stopping = false;
};

} // namespace tarn::ctl
