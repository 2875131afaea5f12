#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace tarn::live {

// The one timer of a period for every poller of that period in a thread. Their polls then go
// out in the same pass of the event loop, and their answers come back together, instead of
// each module waking the loop on a timer of its own: with hundreds of modules the wakes, not
// the polls, would cost the most.
class PollClock : public QObject {
    Q_OBJECT

public:
    // This thread's clock of `periodMs`, running while anyone holds it.
    static std::shared_ptr<PollClock> forPeriod(int periodMs);
    ~PollClock() override;

    int periodMs() const { return m_timer.interval(); }

Q_SIGNALS:
    void tick();

private:
    explicit PollClock(int periodMs);

    QTimer m_timer;
};

} // namespace tarn::live
