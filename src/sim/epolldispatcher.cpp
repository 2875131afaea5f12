/*
 * Runs a Qt event loop on one epoll descriptor. Notifiers are gathered per descriptor in
 * m_watches, and updateWatch() passes their combined interest to the kernel; timers live in
 * m_timers, with m_deadlines as the queue that decides how long a pass may wait. Each
 * processEvents() call sends posted events, waits, activates the notifiers of ready descriptors
 * and then fires due timers. An eventfd in the same epoll set lets wakeUp() and interrupt() end a
 * wait. Handlers may change the watches and timers while a pass runs, so entries are looked up
 * again by descriptor or id instead of being held across an event.
 */
#include "epolldispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarn::sim {

namespace {

// Caps what one pass takes from epoll. Descriptors beyond it stay ready, as the watches are
// level-triggered, and come with a later pass.
constexpr int ReadyAtOnce = 256;

std::uint32_t epollEvents(const QSocketNotifier *read, const QSocketNotifier *write, const QSocketNotifier *exception)
{
    return (read ? std::uint32_t{EPOLLIN} : 0U) | (write ? std::uint32_t{EPOLLOUT} : 0U)
        | (exception ? std::uint32_t{EPOLLPRI} : 0U);
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll < 0 || m_wake < 0)
        qFatal("tarnsim: cannot create the event loop's epoll and eventfd descriptors");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    ::close(m_wake);
    ::close(m_epoll);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    // Creates the entry on first use. A descriptor has one slot per notifier type, so a later
    // notifier of the same type takes the earlier one's place.
    Watch &watch = m_watches[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        watch.read = notifier;
        break;
    case QSocketNotifier::Write:
        watch.write = notifier;
        break;
    case QSocketNotifier::Exception:
        watch.exception = notifier;
        break;
    }
    updateWatch(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    const auto found = m_watches.find(fd);
    if (found == m_watches.end())
        return;
    Watch &watch = found->second;
    for (QSocketNotifier *Watch::*which : {&Watch::read, &Watch::write, &Watch::exception}) {
        // Clears a slot only if it still holds this notifier; one registered since for the same
        // descriptor stays.
        if (watch.*which == notifier)
            watch.*which = nullptr;
    }
    updateWatch(fd);
}

// Tells epoll what the notifiers of `fd` now wait for; a descriptor nobody waits on leaves it.
void EpollEventDispatcher::updateWatch(int fd)
{
    // The entry must exist: registerSocketNotifier() has just made it and
    // unregisterSocketNotifier() has just found it.
    const auto found = m_watches.find(fd);
    Watch &watch = found->second;
    const std::uint32_t events = epollEvents(watch.read, watch.write, watch.exception);
    if (events == 0) {
        if (watch.inEpoll)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr); // fails harmlessly if already closed
        m_watches.erase(found);
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    // A descriptor closed and reopened under the same number is new to epoll: add it again.
    if (watch.inEpoll && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0)
        return;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    watch.inEpoll = true;
}

// Sends the notifier its activation; false when there is none (any more) for `which`.
bool EpollEventDispatcher::activate(int fd, QSocketNotifier *Watch::*which)
{
    const auto found = m_watches.find(fd); // an earlier activation may have changed the watches
    if (found == m_watches.end() || !(found->second.*which))
        return false;
    ++m_activations;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(found->second.*which, &event);
    return true;
}

void EpollEventDispatcher::dispatchReady(int fd, std::uint32_t events)
{
    ++m_readyDescriptors;
    // epoll reports a hang-up or error even when it was not asked for. Both the read and the write
    // notifier are then activated, so that whichever exists learns of it from its next call on the
    // socket.
    const bool failed = (events & (EPOLLHUP | EPOLLERR)) != 0;
    bool taken = false;
    if (events & EPOLLPRI)
        taken |= activate(fd, &Watch::exception);
    if ((events & EPOLLIN) || failed)
        taken |= activate(fd, &Watch::read);
    if ((events & EPOLLOUT) || failed)
        taken |= activate(fd, &Watch::write);
    // A hang-up that no notifier takes would wake every pass: the descriptor waits outside
    // epoll until a notifier asks for it again.
    if (!taken) {
        if (const auto found = m_watches.find(fd); found != m_watches.end() && found->second.inEpoll) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            // The watch itself stays in m_watches; with the flag cleared, the next updateWatch()
            // adds the descriptor again instead of modifying it.
            found->second.inEpoll = false;
        }
    }
}

// Enters the timer in three places: by id, in the deadline queue and in its object's list. Removal
// has to clear all three. The queue's key pairs deadline and id, so two timers may share a
// deadline.
void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(interval);
    m_timers[timerId] = Timer{interval, timerType, object, deadline, false};
    m_deadlines.emplace(deadline, timerId);
    m_timersOf[object].push_back(timerId);
}

// Needs a known id. The queue entry goes first, because its key is the deadline stored in the
// timer. The object's list is left to the callers, as unregisterTimers() is walking it at that
// moment.
void EpollEventDispatcher::dropTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    m_deadlines.erase({found->second.deadline, timerId});
    m_timers.erase(found);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return false;
    const auto of = m_timersOf.find(found->second.object);
    if (of != m_timersOf.end()) {
        std::erase(of->second, timerId);
        if (of->second.empty())
            m_timersOf.erase(of);
    }
    dropTimer(timerId);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    const auto of = m_timersOf.find(object);
    if (of == m_timersOf.end())
        return false;
    for (const int timerId : of->second)
        dropTimer(timerId);
    m_timersOf.erase(of);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> timers;
    const auto of = m_timersOf.find(object);
    if (of == m_timersOf.end())
        return timers;
    for (const int timerId : of->second) {
        // at() relies on the object's list naming only timers that m_timers still holds.
        const Timer &timer = m_timers.at(timerId);
        timers.append(TimerInfo(timerId, static_cast<int>(timer.intervalMs), timer.type));
    }
    return timers;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return -1;
    // Cut to whole milliseconds: 1.9 ms left reads as 1, and an overdue timer as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(found->second.deadline - Clock::now());
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

void EpollEventDispatcher::wakeUp()
{
    // Only the first call since the loop last cleared the flag writes to the eventfd; the others
    // find a wake-up already on its way.
    if (!m_wakePending.exchange(true)) {
        const std::uint64_t one = 1;
        const ssize_t written = ::write(m_wake, &one, sizeof one);
        (void)written; // a full counter is awake already
    }
}

void EpollEventDispatcher::interrupt()
{
    // Set before the wake-up. If processEvents() has already tested the flag, the eventfd still
    // ends its wait.
    m_interrupted.store(true);
    wakeUp();
}

// Until the first timer's deadline, rounded up so that a wait never ends just before it.
int EpollEventDispatcher::waitTimeoutMs() const
{
    if (m_deadlines.empty())
        return -1;
    const auto left = m_deadlines.begin()->first - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // With 0.3 ms left the wait is 1 ms; 0 would spin through passes until the deadline. The cap
    // of one day keeps the value within int, and a longer timer just takes several waits.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<qint64>(ms, 24 * 3600 * 1000));
}

// Every timer due now fires once; each is set for its next deadline before its event, so that a
// handler may kill or restart it.
bool EpollEventDispatcher::fireTimers()
{
    const Clock::time_point now = Clock::now();
    // The ids are copied first, since handlers and the rescheduling below change m_deadlines. A
    // timer also fires at most once a pass this way, even with interval 0.
    std::vector<int> due;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= now; ++it)
        due.push_back(it->second);
    bool fired = false;
    for (const int timerId : due) {
        const auto found = m_timers.find(timerId);
        // Skips a timer that an earlier handler removed or restarted, and one whose own handler is
        // still running and has entered a nested event loop.
        if (found == m_timers.end() || found->second.firing || found->second.deadline > now)
            continue;
        Timer &timer = found->second;
        m_deadlines.erase({timer.deadline, timerId});
        // Counts from the old deadline so that delays do not add up. A 100 ms timer due at 1000
        // and fired at 1030 is next due at 1100; fired at 1250 it is due at 1350, and the missed
        // turns are dropped.
        timer.deadline += std::chrono::milliseconds(timer.intervalMs);
        if (timer.deadline <= now)
            timer.deadline = now + std::chrono::milliseconds(timer.intervalMs);
        m_deadlines.emplace(timer.deadline, timerId);
        timer.firing = true;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(timer.object, &event);
        fired = true;
        // Looked up anew because the handler may have removed the timer, which would leave the
        // reference above dangling.
        if (const auto still = m_timers.find(timerId); still != m_timers.end())
            still->second.firing = false;
    }
    return fired;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.store(false);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    // Posted events have just run and may have called interrupt(); the pass then only polls.
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted.load();
    const int timeoutMs = mayWait ? waitTimeoutMs() : 0;
    if (timeoutMs != 0)
        Q_EMIT aboutToBlock();
    std::array<epoll_event, ReadyAtOnce> ready{};
    // A failed wait, for instance one cut short by a signal, returns -1: the loop below handles
    // nothing and timers still get their turn.
    const int count = ::epoll_wait(m_epoll, ready.data(), ReadyAtOnce, timeoutMs);
    bool handled = false;
    for (int i = 0; i < count; ++i) {
        const int fd = ready[static_cast<std::size_t>(i)].data.fd;
        if (fd == m_wake) {
            std::uint64_t value = 0;
            // Cleared before the read. The other way round, a wakeUp() between the two would see
            // the flag still set, write nothing and be lost.
            m_wakePending.store(false);
            const ssize_t read = ::read(m_wake, &value, sizeof value);
            (void)read; // empty: another pass read it
            handled = true;
            continue;
        }
        // Left unread, the descriptor is reported again by a later pass that does not exclude
        // notifiers.
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue;
        dispatchReady(fd, ready[static_cast<std::size_t>(i)].events);
        handled = true;
    }
    if (!(flags & QEventLoop::X11ExcludeTimers))
        handled |= fireTimers();
    return handled;
}

} // namespace tarn::sim
