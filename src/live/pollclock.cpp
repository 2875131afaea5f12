#include "pollclock.h"

#include <map>

namespace tarn::live {

namespace {

// Per thread: a timer belongs to the thread whose event loop runs it.
thread_local std::map<int, std::weak_ptr<PollClock>> clocks;

} // namespace

std::shared_ptr<PollClock> PollClock::forPeriod(int periodMs)
{
    std::weak_ptr<PollClock> &slot = clocks[periodMs];
    if (auto clock = slot.lock())
        return clock;
    std::shared_ptr<PollClock> clock(new PollClock(periodMs));
    slot = clock;
    return clock;
}

PollClock::PollClock(int periodMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PollClock::tick);
    m_timer.start(periodMs);
}

PollClock::~PollClock()
{
    const auto found = clocks.find(periodMs());
    if (found != clocks.end() && found->second.expired())
        clocks.erase(found);
}

} // namespace tarn::live
