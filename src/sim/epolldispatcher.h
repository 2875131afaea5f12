#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <chrono>
#include <set>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace tarn::sim {

// An event loop whose cost per event does not grow with the number of sockets it watches:
// epoll keeps the watched set in the kernel, and timers wait in a queue ordered by deadline.
// Qt's own loops poll every watched descriptor on each pass, which a simulator with thousands
// of modules (five listening sockets each, nearly all idle) pays on every packet.
// Installed with QCoreApplication::setEventDispatcher() before the application is created, or
// QThread::setEventDispatcher() before a thread starts.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

    // Work done, for tests: socket notifiers activated, and descriptors reported ready.
    quint64 activations() const { return m_activations; }
    quint64 readyDescriptors() const { return m_readyDescriptors; }
    std::size_t watchedDescriptors() const { return m_watches.size(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        bool inEpoll = false;
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        Clock::time_point deadline;
        bool firing = false;
    };

    void updateWatch(int fd);
    void dispatchReady(int fd, std::uint32_t events);
    bool activate(int fd, QSocketNotifier *Watch::*which);
    int waitTimeoutMs() const;
    bool fireTimers();
    void dropTimer(int timerId);

    int m_epoll = -1;
    int m_wake = -1; // an eventfd: wakeUp() from any thread
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_interrupted{false};
    std::unordered_map<int, Watch> m_watches;
    std::unordered_map<int, Timer> m_timers;
    std::set<std::pair<Clock::time_point, int>> m_deadlines;
    std::unordered_map<QObject *, std::vector<int>> m_timersOf;
    quint64 m_activations = 0;
    quint64 m_readyDescriptors = 0;
};

} // namespace tarn::sim
