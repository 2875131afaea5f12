#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tarn::config {

class MainPort;
class ModuleReply;
enum class Port;

// The I/O page's live view: the read of the view the module is shown in (a board's lines and A/D
// values; a box's inputs, outputs, threshold, supply and warnings), again and again while it is
// on. At most one read a Period, and never a second while one is unanswered, so a slow module
// is read as fast as it answers and no faster. It ends by itself when the connection ends or its
// blocks are no longer read as the main port's traffic; nothing is sent while it is off.
class LivePoll : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds Period{200}; // at most 5 reads a second
    // A read the module leaves unanswered this long is given up, and the next one follows.
    static constexpr std::chrono::milliseconds DefaultReplyTimeout{2000};

    explicit LivePoll(MainPort &mainPort, QObject *parent = nullptr);
    ~LivePoll() override;

    // Sends the first read at once. False, and nothing is sent, unless a connection for the
    // main port stands and its blocks are read as the main port's.
    bool start();
    // Nothing more is sent; a read still under way is no longer followed.
    void stop();
    bool isActive() const { return m_active; }

    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }

Q_SIGNALS:
    // It ended by itself (the connection ended, or the blocks are read as another port's), not
    // by stop().
    void ended();

private:
    bool canRead() const;
    void read();
    void readFinished();
    void nextRead();
    void release();
    void end();

    MainPort &m_mainPort;
    QTimer m_next;
    QElapsedTimer m_sinceRead;
    QPointer<ModuleReply> m_reply; // the read under way
    std::chrono::milliseconds m_replyTimeout = DefaultReplyTimeout;
    bool m_active = false;
};

} // namespace tarn::config
