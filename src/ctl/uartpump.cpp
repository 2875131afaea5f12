#include "uartpump.h"

#include "config/modulesession.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tarn::ctl {

namespace {

// Standard input is read in blocks of ReadChunk, and only while fewer than HighWater bytes wait
// in the connection. Two blocks in flight keep the socket busy; more only spread the stream over
// memory that has to be touched afresh (larger blocks and a higher mark measured slower).
constexpr qint64 ReadChunk = 128 * 1024;
constexpr qint64 HighWater = 2 * ReadChunk;

} // namespace

UartPump::UartPump(config::ModuleSession &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_input(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    m_clock.start();
    connect(&m_session, &config::ModuleSession::disconnected, this, [this] { m_lost = true; });
    connect(m_input, &QSocketNotifier::activated, this, &UartPump::readInput);
    connect(&m_session, &config::ModuleSession::bytesWritten, this, &UartPump::resumeInput);
}

UartPump::~UartPump() = default;

bool UartPump::delivered() const
{
    return m_endOfInput && m_session.bytesNotAcknowledged() == 0;
}

bool UartPump::stalledFor(qint64 milliseconds) const
{
    return m_session.bytesNotAcknowledged() > 0 && m_clock.elapsed() - m_lastProgressMs >= milliseconds;
}

void UartPump::sampleAcknowledged()
{
    if (!m_session.isConnected())
        return;
    const qint64 now = m_read - m_session.bytesNotAcknowledged();
    if (now != m_acknowledged) {
        m_acknowledged = now;
        m_lastProgressMs = m_clock.elapsed();
    }
}

// One read per wake-up: a second one could block on a terminal or a pipe with nothing more.
void UartPump::readInput()
{
    if (m_endOfInput || m_lost)
        return;
    // Read straight into the block that the connection then keeps as it stands.
    QByteArray block(ReadChunk, Qt::Uninitialized);
    const ssize_t count = ::read(STDIN_FILENO, block.data(), static_cast<std::size_t>(block.size()));
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        if (count < 0)
            m_inputError = QString::fromLocal8Bit(std::strerror(errno));
        m_endOfInput = true;
        m_input->setEnabled(false);
        return;
    }
    block.truncate(static_cast<qsizetype>(count));
    if (!m_session.send(config::Port::Uart, block)) {
        m_lost = true;
        return;
    }
    m_read += count;
    Q_EMIT sent(block);
    if (m_session.bytesToWrite() >= HighWater)
        m_input->setEnabled(false);
}

void UartPump::resumeInput()
{
    sampleAcknowledged();
    if (!m_endOfInput && !m_lost && m_session.bytesToWrite() < HighWater)
        m_input->setEnabled(true);
}

} // namespace tarn::ctl
