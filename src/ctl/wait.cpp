#include "wait.h"

#include "fleetfiber.h"

#include <QCoreApplication>
#include <QTimer>

namespace tarn::ctl {

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // The alarm both wakes the loop and ends the wait: a deadline compared with the clock could
    // still lie ahead when a coarse timer fires early, and the loop would then sleep for ever.
    bool expired = false;
    QTimer alarm;
    alarm.setSingleShot(true);
    alarm.setTimerType(Qt::PreciseTimer);
    QObject::connect(&alarm, &QTimer::timeout, &alarm, [&expired] { expired = true; });
    alarm.start(timeoutMs);
    // A module's run among several waits in its fiber: the fleet's one loop runs the events.
    if (Fiber *fiber = Fiber::current()) {
        if (!done())
            fiber->waitFor([&] { return expired || done(); });
        return done();
    }
    while (!done()) {
        if (expired)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace tarn::ctl
