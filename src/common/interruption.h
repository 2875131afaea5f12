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
    Interruption();
    ~Interruption() override;

    int count() const { return m_count; }

Q_SIGNALS:
    void signalled(int count);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    int m_count = 0;
};

} // namespace tarn::common
