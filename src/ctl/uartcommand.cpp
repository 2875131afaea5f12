#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "steps.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

namespace tarn::ctl {

namespace {

const QCommandLineOption HexOption(QStringLiteral("hex"),
                                   QStringLiteral("Write the received bytes as hex, 16 to a line."));
// Standard input is read in blocks of ReadChunk, and only while fewer than HighWater bytes wait
// in the connection: a fast input (a file, a pipe) goes out as fast as the module takes it, and
// the memory held stays bounded whatever its length. Two blocks in flight keep the socket busy;
// more only spread the stream over memory that has to be touched afresh (larger blocks and a
// higher mark measured slower).
constexpr qint64 ReadChunk = 128 * 1024;
constexpr qint64 HighWater = 2 * ReadChunk;
// After the input has arrived, the module's answers are read until it has been silent for this
// part of --timeout (200 ms by default), or --timeout has passed: a longer --timeout for a slow
// device also waits longer for its next byte.
constexpr int QuietParts = 5;
// Bytes that the module takes none of for this long (or --timeout, when that is longer) are
// given up as not delivered.
constexpr int StallMs = 10000;
// Ctrl-C and the time limits are looked at within this tick.
constexpr int TickMs = 20;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
}

// Received bytes as they come: raw, or as hex lines that carry on across blocks.
class UartOutput {
public:
    explicit UartOutput(bool hex)
        : m_hex(hex)
    {
        std::fflush(stdout); // nothing of stdio's may come after the raw bytes
    }
    void write(const QByteArray &block)
    {
        if (!m_hex) {
            writeRaw(block);
            return;
        }
        for (const char byte : block) {
            m_line += QByteArray(1, byte).toHex().toUpper();
            if (++m_count % 16 == 0) {
                std::printf("%s\n", m_line.constData());
                m_line.clear();
            } else {
                m_line += ' ';
            }
        }
        std::fflush(stdout);
    }
    void finish()
    {
        if (m_hex && !m_line.isEmpty())
            std::printf("%s\n", m_line.trimmed().constData());
        std::fflush(stdout);
    }

private:
    // Straight to the descriptor, in as few writes as the pipe takes: stdio would split each
    // block at its buffer and copy the parts. An output that has gone away loses the rest.
    static void writeRaw(const QByteArray &block)
    {
        const char *data = block.constData();
        std::size_t left = static_cast<std::size_t>(block.size());
        while (left > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, left);
            if (written > 0) {
                data += written;
                left -= static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EAGAIN && !interrupted) {
                pollfd out{STDOUT_FILENO, POLLOUT, 0};
                ::poll(&out, 1, -1);
            } else if (written == 0 || errno != EINTR || interrupted) {
                return; // Ctrl-C still ends a write that a stalled reader holds up
            }
        }
    }

    bool m_hex;
    QByteArray m_line;
    std::size_t m_count = 0;
};

void uartOptions(QCommandLineParser &parser)
{
    parser.addOption(HexOption);
}

int runUart(Invocation &invocation, const Arguments &arguments)
{
    const QString &address = arguments.address;
#ifdef __GLIBC__
    // Every block of the stream is a buffer freed soon after: kept for the next one, instead of
    // going back to the system each time (that trimming cost more than the copying).
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
#endif

    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Uart))
        return invocation.fail(link.failure());
    config::ModuleSession &session = link.session();
    UartOutput output(invocation.parser().isSet(HexOption));
    QElapsedTimer clock;
    clock.start();
    qint64 lastReceived = 0;
    bool lost = false;
    QObject::connect(&session, &config::ModuleSession::uartReceived, &session, [&](const QByteArray &block) {
        output.write(block);
        lastReceived = clock.elapsed();
    });

    // What was read, and what the module has acknowledged of it, sampled while the connection
    // lasts: once it is gone, what was not yet acknowledged counts as not delivered.
    qint64 readTotal = 0;
    qint64 acknowledged = 0;
    qint64 lastProgress = 0;
    const auto sampleAcknowledged = [&] {
        if (!session.isConnected())
            return;
        const qint64 now = readTotal - session.bytesNotAcknowledged();
        if (now != acknowledged) {
            acknowledged = now;
            lastProgress = clock.elapsed();
        }
    };
    QObject::connect(&session, &config::ModuleSession::disconnected, &session, [&lost] { lost = true; });

    bool endOfInput = false;
    QString inputError;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // One read per wake-up: a second one could block on a terminal or a pipe with nothing more.
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        if (endOfInput || lost)
            return;
        // Read straight into the block that the connection then keeps as it stands.
        QByteArray block(ReadChunk, Qt::Uninitialized);
        const ssize_t count = ::read(STDIN_FILENO, block.data(), static_cast<std::size_t>(block.size()));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) {
            if (count < 0)
                inputError = QString::fromLocal8Bit(std::strerror(errno));
            endOfInput = true;
            input.setEnabled(false);
            return;
        }
        block.truncate(static_cast<qsizetype>(count));
        if (!session.send(config::Port::Uart, block)) {
            lost = true;
            return;
        }
        readTotal += count;
        if (session.bytesToWrite() >= HighWater)
            input.setEnabled(false);
    });
    QObject::connect(&session, &config::ModuleSession::bytesWritten, &input, [&] {
        sampleAcknowledged();
        if (!endOfInput && !lost && session.bytesToWrite() < HighWater)
            input.setEnabled(true);
    });
    struct sigaction action { };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The input, until all of it has reached the module.
    const int stallMs = std::max(StallMs, invocation.timeoutMs());
    bool stalled = false;
    const auto delivered = [&] { return endOfInput && session.bytesNotAcknowledged() == 0; };
    while (!interrupted && !lost && !stalled && !delivered()) {
        waitUntil([&] { return interrupted || lost || delivered(); }, TickMs);
        sampleAcknowledged();
        stalled = session.bytesNotAcknowledged() > 0 && clock.elapsed() - lastProgress >= stallMs;
    }
    sampleAcknowledged();
    // Then what the module still sends: until it falls quiet, and never longer than --timeout.
    if (delivered() && !lost) {
        const qint64 inputDone = clock.elapsed();
        const qint64 quietMs = std::max(invocation.timeoutMs() / QuietParts, 1);
        const auto over = [&] {
            const qint64 now = clock.elapsed();
            return interrupted || lost || now - inputDone >= invocation.timeoutMs()
                || now - std::max(inputDone, lastReceived) >= quietMs;
        };
        while (!over())
            waitUntil([&] { return interrupted || lost; }, TickMs);
    }
    output.finish();
    const qint64 notDelivered = readTotal - acknowledged;
    const bool closedByModule = lost; // our own close below ends the connection too
    session.close();
    if (!inputError.isEmpty())
        return invocation.fail(QStringLiteral("standard input: %1 (after %2 bytes, %3 of them not delivered)")
                                   .arg(inputError)
                                   .arg(readTotal)
                                   .arg(notDelivered),
                               steps::Input);
    if (notDelivered > 0) {
        QString why = QStringLiteral("interrupted");
        if (closedByModule)
            why = QStringLiteral("the module closed the serial connection");
        else if (stalled)
            why = QStringLiteral("the module took no bytes for %1 s").arg(stallMs / 1000.0);
        return invocation.fail(
            QStringLiteral("%1: %2: %3 of %4 bytes not delivered%5")
                .arg(address, why)
                .arg(notDelivered)
                .arg(readTotal)
                .arg(endOfInput ? QString() : QStringLiteral(" (the rest of the input was not read)")),
            steps::Transfer);
    }
    if (closedByModule)
        invocation.message(QStringLiteral("%1: the module closed the serial connection").arg(address));
    return ExitOk;
}

} // namespace

const CommandRegistration registered{"uart", runUart, uartOptions};

} // namespace tarn::ctl
