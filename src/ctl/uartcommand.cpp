#include "commandtable.h"
#include "interruption.h"
#include "invocation.h"
#include "modulelink.h"
#include "steps.h"
#include "uartpump.h"
#include "wait.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

namespace tarn::ctl {

namespace {

const QCommandLineOption HexOption(QStringLiteral("hex"),
                                   QStringLiteral("Write the received bytes as hex, 16 to a line."));
// After the input has arrived, the module's answers are read until it has been silent for this
// part of --timeout (200 ms by default), or --timeout has passed: a longer --timeout for a slow
// device also waits longer for its next byte.
constexpr int QuietParts = 5;
// Bytes that the module takes none of for this long (or --timeout, when that is longer) are
// given up as not delivered.
constexpr int StallMs = 10000;
// The time limits are looked at within this tick.
constexpr int TickMs = 20;

// Received bytes as they come: raw, or as hex lines that carry on across blocks.
class UartOutput {
public:
    UartOutput(bool hex, const Interruption &interruption)
        : m_hex(hex)
        , m_interruption(interruption)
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
    void writeRaw(const QByteArray &block) const
    {
        const char *data = block.constData();
        std::size_t left = static_cast<std::size_t>(block.size());
        while (left > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, left);
            if (written > 0) {
                data += written;
                left -= static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EAGAIN && !m_interruption.raised()) {
                pollfd out{STDOUT_FILENO, POLLOUT, 0};
                ::poll(&out, 1, -1);
            } else if (written == 0 || errno != EINTR || m_interruption.raised()) {
                return; // Ctrl-C still ends a write that a stalled reader holds up
            }
        }
    }

    bool m_hex;
    const Interruption &m_interruption;
    QByteArray m_line;
    std::size_t m_count = 0;
};

// Every block of the stream is a buffer freed soon after: kept for the next one, instead of
// going back to the system each time (that trimming cost more than the copying).
void keepFreedBlocks()
{
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
#endif
}

// The input, until all of it has reached the module, the connection is gone or a signal came;
// true when the module took nothing for `stallMs` first.
bool deliverInput(UartPump &pump, const Interruption &interruption, int stallMs)
{
    const auto stop = [&] { return interruption.raised() || pump.lost() || pump.delivered(); };
    bool stalled = false;
    while (!stop() && !stalled) {
        waitUntil(stop, TickMs);
        pump.sampleAcknowledged();
        stalled = pump.stalledFor(stallMs);
    }
    pump.sampleAcknowledged();
    return stalled;
}

// What the module still sends once the input is delivered: until it falls quiet for a part of
// --timeout, and never longer than --timeout.
void readUntilQuiet(const UartPump &pump, const Interruption &interruption, int timeoutMs, const QElapsedTimer &clock,
                    const qint64 &lastReceived)
{
    const qint64 inputDone = clock.elapsed();
    const qint64 quietMs = std::max(timeoutMs / QuietParts, 1);
    const auto over = [&] {
        const qint64 now = clock.elapsed();
        return interruption.raised() || pump.lost() || now - inputDone >= timeoutMs
            || now - std::max(inputDone, lastReceived) >= quietMs;
    };
    while (!over())
        waitUntil([&] { return interruption.raised() || pump.lost(); }, TickMs);
}

// The exit of a run whose input has gone as far as it went; `closedByModule`: the module ended
// the connection, not tarnctl.
int uartExit(const Invocation &invocation, const QString &address, const UartPump &pump, bool closedByModule,
             bool stalled, int stallMs)
{
    if (!pump.inputError().isEmpty())
        return invocation.fail(QStringLiteral("standard input: %1 (after %2 bytes, %3 of them not delivered)")
                                   .arg(pump.inputError())
                                   .arg(pump.readTotal())
                                   .arg(pump.notDelivered()),
                               steps::Input);
    if (pump.notDelivered() > 0) {
        QString why = QStringLiteral("interrupted");
        if (closedByModule)
            why = QStringLiteral("the module closed the serial connection");
        else if (stalled)
            why = QStringLiteral("the module took no bytes for %1 s").arg(stallMs / 1000.0);
        return invocation.fail(
            QStringLiteral("%1: %2: %3 of %4 bytes not delivered%5")
                .arg(address, why)
                .arg(pump.notDelivered())
                .arg(pump.readTotal())
                .arg(pump.endOfInput() ? QString() : QStringLiteral(" (the rest of the input was not read)")),
            steps::Transfer);
    }
    if (closedByModule)
        invocation.message(QStringLiteral("%1: the module closed the serial connection").arg(address));
    return ExitOk;
}

int runUart(Invocation &invocation, const Arguments &arguments)
{
    keepFreedBlocks();
    ModuleLink link(invocation, arguments.address);
    if (!link.open(config::Port::Uart))
        return invocation.fail(link.failure());
    config::ModuleSession &session = link.session();
    // Ctrl-C also ends a write to an output whose reader has stalled: such a call is not resumed.
    const Interruption interruption(Interruption::Calls::Interrupted);
    UartOutput output(invocation.parser().isSet(HexOption), interruption);
    QElapsedTimer clock;
    clock.start();
    qint64 lastReceived = 0;
    QObject::connect(&session, &config::ModuleSession::uartReceived, &session, [&](const QByteArray &block) {
        output.write(block);
        lastReceived = clock.elapsed();
    });
    UartPump pump(session);

    const int stallMs = std::max(StallMs, invocation.timeoutMs());
    const bool stalled = deliverInput(pump, interruption, stallMs);
    if (pump.delivered() && !pump.lost())
        readUntilQuiet(pump, interruption, invocation.timeoutMs(), clock, lastReceived);
    output.finish();
    const bool closedByModule = pump.lost(); // our own close below ends the connection too
    session.close();
    return uartExit(invocation, arguments.address, pump, closedByModule, stalled, stallMs);
}

Command describeUart()
{
    return {QStringLiteral("uart"),
            QStringLiteral("ADDR [{hex}]"),
            QStringLiteral("Standard input to the module's serial port, its bytes to standard output."),
            QStringLiteral("Binary-safe, any amount: standard input is read only as fast as the module\n"
                           "takes it. At the end of the input it waits until the module has acknowledged\n"
                           "every byte; then the module's bytes are read until it has been quiet for a fifth\n"
                           "of --timeout (200 ms by default), for at most --timeout (a module that never\n"
                           "stops sending is cut off there). Ctrl-C ends it at once.\n"
                           "Exit 1 when bytes of the input were not delivered (the module closed the\n"
                           "connection, or took none of them for 10 s or --timeout, whichever is longer):\n"
                           "the message gives their count. --hex writes the received bytes as hex, 16 to a\n"
                           "line. No JSON: the output is the module's bytes."),
            1000,
            oneModule("uart", QStringLiteral("uart passes bytes as they come: --json does not apply")),
            {HexOption},
            runUart};
}

} // namespace

const CommandRegistration registered{describeUart};

} // namespace tarn::ctl
