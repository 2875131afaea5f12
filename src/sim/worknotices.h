#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <map>

class QTimer;

namespace tarn::sim {

// Work the simulator drops or delays (a connection it cannot accept yet, a reply it cannot
// send, an event loop that falls behind), said at most once a second per kind with a count, so
// that an overloaded simulator says so without flooding its output.
class WorkNotices : public QObject {
    Q_OBJECT
public:
    explicit WorkNotices(QObject *parent = nullptr);

    // One more occurrence of `what` ("connections waited: too many open files").
    void note(const QString &what);
    // Watches the event loop: a tick that comes much later than asked is noted.
    void watchEventLoop();

Q_SIGNALS:
    void warning(const QString &line);

private:
    void flush();
    void tick();

    std::map<QString, quint64> m_counts;
    QTimer *m_flush;
    QTimer *m_ticker = nullptr;
    QElapsedTimer m_sinceTick;
    qint64 m_worstLagMs = 0;
};

} // namespace tarn::sim
