#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class QProcess;
class QSocketNotifier;
class QTimer;

namespace tarn::netclient {

// One ICMP echo to a module, answered asynchronously: ping() is followed by exactly one
// finished(), true only when an echo reply to this request came back from that address within
// the time-out. Every failure (no right to send ICMP, no route, no such program) counts as
// no answer.
class Pinger : public QObject {
    Q_OBJECT
public:
    // How the echo is sent. Automatic tries them in this order: an ICMP datagram socket
    // (allowed to the groups in net.ipv4.ping_group_range), a raw socket (root), the system's
    // ping program.
    enum class Method { Automatic, DatagramSocket, RawSocket, SystemPing };

    static constexpr int DefaultTimeoutMs = 1000;

    explicit Pinger(QObject *parent = nullptr);
    ~Pinger() override;

    void setMethod(Method method) { m_method = method; }
    Method method() const { return m_method; }

    // Milliseconds to wait for the reply.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }

    // Starts one echo to a dotted IPv4 address and returns at once; false, and nothing happens,
    // while a ping runs. A text that is not a valid address is never answered.
    bool ping(const QString &address);

    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void finished(bool answered);

private:
    bool openSocket(int type);
    void sendEcho();
    void readReplies();
    void startSystemPing(const QString &address);
    void finishLater(bool answered);
    void finish(bool answered);
    void release();

    Method m_method = Method::Automatic;
    int m_timeoutMs = DefaultTimeoutMs;
    bool m_running = false;
    quint64 m_run = 0; // counts ping() calls, so a late event of an earlier ping is ignored
    quint32 m_target = 0;
    std::uint16_t m_id;
    std::uint16_t m_sequence;
    int m_fd = -1;
    bool m_raw = false;
    QSocketNotifier *m_notifier = nullptr;
    QProcess *m_process = nullptr;
    QTimer *m_timer;
};

} // namespace tarn::netclient
