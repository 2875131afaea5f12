#include "worknotices.h"

#include <QTimer>

namespace tarn::sim {

namespace {

constexpr int FlushIntervalMs = 1000;
constexpr int TickIntervalMs = 100;
// A tick this much later than asked means every module's answers waited as long.
constexpr qint64 LagWorthSayingMs = 250;

} // namespace

WorkNotices::WorkNotices(QObject *parent)
    : QObject(parent)
    , m_flush(new QTimer(this))
{
    m_flush->setSingleShot(true);
    connect(m_flush, &QTimer::timeout, this, &WorkNotices::flush);
}

void WorkNotices::note(const QString &what)
{
    ++m_counts[what];
    if (!m_flush->isActive())
        m_flush->start(FlushIntervalMs);
}

void WorkNotices::watchEventLoop()
{
    if (m_ticker)
        return;
    m_ticker = new QTimer(this);
    m_ticker->setTimerType(Qt::PreciseTimer);
    connect(m_ticker, &QTimer::timeout, this, &WorkNotices::tick);
    m_ticker->start(TickIntervalMs);
    m_sinceTick.start();
}

void WorkNotices::tick()
{
    const qint64 lag = m_sinceTick.restart() - TickIntervalMs;
    if (lag < LagWorthSayingMs)
        return;
    m_worstLagMs = std::max(m_worstLagMs, lag);
    note(QStringLiteral("requests delayed: the event loop fell behind"));
}

void WorkNotices::flush()
{
    for (const auto &[what, count] : m_counts) {
        QString line = QStringLiteral("%1 (%2 in the last second)").arg(what).arg(count);
        if (what.startsWith(QLatin1String("requests delayed")))
            line += QStringLiteral(", by up to %1 ms").arg(m_worstLagMs);
        Q_EMIT warning(line);
    }
    m_counts.clear();
    m_worstLagMs = 0;
}

} // namespace tarn::sim
