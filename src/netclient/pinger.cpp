/*
 * Sends one echo request and reports whether it was answered, through an ICMP socket or a child
 * ping process. An accepted ping() marks the run, then picks a route; replies, socket errors,
 * process exit and the timer all converge on finish(), where the first to arrive wins and later
 * ones find m_running false. finish() frees the run's socket or process through release() before
 * it emits. Failures detected inside ping() itself go through finishLater() instead, tagged with
 * m_run.
 */
#include "pinger.h"

#include "dottedaddress.h"
#include "icmpecho.h"
#include "logging.h"

#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>

namespace tarn::netclient {

namespace {

// The system's ping measures the time-out itself; ours only bounds a program that hangs or
// starts slowly.
constexpr int SystemPingGraceMs = 2000;

// 16 bytes, so the whole ICMP message is 24 bytes with its 8-byte header.
constexpr std::array<std::uint8_t, 16> EchoPayload{'t', 'a', 'r', 'n', ' ', 'e', 'c', 'h',
                                                   'o', ' ', 'r', 'e', 'q', 'u', 'e', 's'};

std::uint16_t randomU16()
{
    // The upper bound is exclusive, so the result covers 0 to 65535.
    return static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(0x10000u));
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Pinger::Pinger(QObject *parent)
    : QObject(parent)
    , m_id(randomU16())
    , m_sequence(randomU16())
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // Serves both routes: socket pings use the plain time-out, and startSystemPing() restarts the
    // same timer with a longer one.
    connect(m_timer, &QTimer::timeout, this, [this] { finish(false); });
}

Pinger::~Pinger()
{
    // Frees the socket or process without emitting finished().
    release();
}

bool Pinger::ping(const QString &address)
{
    if (m_running)
        return false;
    m_running = true;
    // Must change before any finishLater() call, which captures it to recognise its own run.
    ++m_run;
    const auto target = dottedIPv4(address);
    if (!target) {
        qCDebug(lcNet) << "not an address to ping:" << address;
        finishLater(false);
        return true;
    }
    // Kept in host byte order; sendEcho() and readReplies() convert at the socket boundary.
    m_target = target->toIPv4Address();
    m_timer->start(m_timeoutMs);

    const bool tryDatagram = m_method == Method::Automatic || m_method == Method::DatagramSocket;
    const bool tryRaw = m_method == Method::Automatic || m_method == Method::RawSocket;
    const bool trySystemPing = m_method == Method::Automatic || m_method == Method::SystemPing;
    // Short-circuiting opens the raw socket only when the datagram one was not tried or was
    // refused. Once a socket is open the choice is final: a failed send ends the ping and does not
    // fall through to the ping program.
    if ((tryDatagram && openSocket(SOCK_DGRAM)) || (tryRaw && openSocket(SOCK_RAW)))
        sendEcho();
    else if (trySystemPing)
        startSystemPing(target->toString());
    else
        finishLater(false);
    return true;
}

bool Pinger::openSocket(int type)
{
    // Non-blocking matters because readReplies() reads until the socket is empty and would
    // otherwise stall the event loop.
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        qCDebug(lcNet) << (type == SOCK_RAW ? "raw" : "datagram") << "ICMP socket refused:" << errnoText();
        return false;
    }
    m_fd = fd;
    m_raw = type == SOCK_RAW;
    m_notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Pinger::readReplies);
    return true;
}

void Pinger::sendEcho()
{
    // A new number for each request lets readReplies() reject a late reply to the previous one;
    // after 65535 it wraps to 0.
    ++m_sequence;
    // A datagram socket's id is replaced by the kernel, which passes back only the replies to
    // it; a raw socket sees every ICMP message of the host and matches the id itself.
    const protocol::Bytes request = echoRequest({m_id, m_sequence}, EchoPayload);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(m_target);
    const ssize_t sent =
        ::sendto(m_fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        qCDebug(lcNet) << "echo request not sent:" << errnoText();
        // Still inside ping() here, so the result has to be queued.
        finishLater(false);
    }
}

void Pinger::readReplies()
{
    // Ample for our reply, 24 bytes or 44 with a minimal IPv4 header; a longer packet is cut, but
    // only its headers are examined.
    std::array<std::uint8_t, 1500> buffer{};
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size =
            ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (size < 0) {
            // Nothing left to read, or an interrupted call: the ping stays open, and the notifier
            // fires again when data is waiting.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // An ICMP error about our request (host unreachable...) arrives as a socket error.
            qCDebug(lcNet) << "echo failed:" << errnoText();
            finish(false);
            return;
        }
        protocol::ByteView message(buffer.data(), static_cast<std::size_t>(size));
        // Raw sockets deliver the IPv4 header too. A malformed one yields an empty view, which
        // echoReplyIds() rejects, so the loop just moves on to the next packet.
        if (m_raw)
            message = icmpOfIpv4Packet(message);
        const auto ids = echoReplyIds(message);
        if (ids && ntohl(from.sin_addr.s_addr) == m_target && ids->sequence == m_sequence
            && (!m_raw || ids->id == m_id)) {
            // Return right after this: finish() has closed m_fd, and a handler of finished() may
            // already have started another ping that owns the members now.
            finish(true);
            return;
        }
    }
}

void Pinger::startSystemPing(const QString &address)
{
    // Separate arguments and no shell: the address is a checked dotted IPv4 text.
    const int seconds = std::max(1, static_cast<int>(std::ceil(m_timeoutMs / 1000.0)));
    m_process = new QProcess(this);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        finish(status == QProcess::NormalExit && exitCode == 0);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A program that never started emits no finished(), so it is handled here; a crash does
        // emit it and is reported there.
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    // Replaces the time-out started in ping(). With 1500 ms the wait rounds up to 2 seconds for
    // ping, and this timer runs 4000 ms.
    m_timer->start(seconds * 1000 + SystemPingGraceMs);
    m_process->start(QStringLiteral("ping"),
                     {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                      QString::number(seconds), address});
}

// From the event loop, so that finished() always comes after ping() has returned.
void Pinger::finishLater(bool answered)
{
    QMetaObject::invokeMethod(
        this,
        [this, answered, run = m_run] {
            // The timer may have ended this run first, and a new ping may have begun since; either
            // way the queued result is dropped.
            if (run == m_run && m_running)
                finish(answered);
        },
        Qt::QueuedConnection);
}

void Pinger::finish(bool answered)
{
    if (!m_running)
        return;
    // Cleanup and the cleared flag come before the signal, so a handler may call ping() again from
    // inside finished().
    release();
    m_running = false;
    qCDebug(lcNet) << "ping" << QHostAddress(m_target).toString() << (answered ? "answered" : "not answered");
    Q_EMIT finished(answered);
}

void Pinger::release()
{
    m_timer->stop();
    if (m_notifier) {
        // Disabled before the descriptor is closed, since the system may reuse its number at once.
        // Deletion is deferred because we may be inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (QProcess *process = m_process) {
        m_process = nullptr;
        // Cuts our handlers first, so that killing the process cannot report a result for this or
        // a later run.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            // Connected after the disconnect and with the process itself as receiver, so it
            // deletes itself once the kill has taken effect, without blocking here.
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->kill();
        } else {
            process->deleteLater();
        }
    }
}

} // namespace tarn::netclient
