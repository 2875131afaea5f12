#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarn::common {

// SIGINT and SIGTERM as events of the loop, for a program that must not stop a step half
// done: while it exists, each signal is counted and told through signalled() instead of ending
// the program. One at a time; the earlier handlers are back when it is gone.
class Interruption : public QObject {
    Q_OBJECT
public:
    // Whether a system call that a signal interrupts is restarted. A program that may block in a
    // call of its own (a write to a reader that has stalled) has it fail with EINTR instead, and
    // then looks at raised().
    enum class Calls { Restarted, Interrupted };

    explicit Interruption(Calls calls = Calls::Restarted);
    ~Interruption() override;

    int count() const { return m_count; }
    // A signal arrived, whether or not the loop has told it yet: safe to ask outside the loop.
    bool raised() const;

Q_SIGNALS:
    void signalled(int count);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    int m_count = 0;
};

} // namespace tarn::common
