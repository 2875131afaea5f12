#include "commandtable.h"
#include "interruption.h"
#include "invocation.h"
#include "modulelink.h"
#include "steps.h"
#include "uartpump.h"
#include "wait.h"

#include "config/uartlog.h"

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
const QCommandLineOption LogOption(QStringLiteral("log"),
                                   QStringLiteral("Also write the session to this file, a line per block each way."),
                                   QStringLiteral("file"));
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

// The log of the session, when --log names one; the blocks each way go to it as they pass.
bool openLog(config::UartLog &log, const Invocation &invocation, const QString &path)
{
    QString error;
    if (path.isEmpty() || log.open(path, &error))
        return true;
    invocation.fail(QStringLiteral("--log %1: %2").arg(path, error), steps::WriteFile);
    return false;
}

int runUart(Invocation &invocation, const Arguments &arguments)
{
    keepFreedBlocks();
    // The log is opened before anything is sent: a session it could not hold is not begun.
    config::UartLog log;
    const QString logPath = invocation.parser().value(LogOption);
    if (!openLog(log, invocation, logPath))
        return ExitFailed;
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
        log.write(config::UartLog::Direction::Received, block);
        lastReceived = clock.elapsed();
    });
    UartPump pump(session);
    QObject::connect(&pump, &UartPump::sent, &pump,
                     [&log](const QByteArray &block) { log.write(config::UartLog::Direction::Sent, block); });

    const int stallMs = std::max(StallMs, invocation.timeoutMs());
    const bool stalled = deliverInput(pump, interruption, stallMs);
    if (pump.delivered() && !pump.lost())
        readUntilQuiet(pump, interruption, invocation.timeoutMs(), clock, lastReceived);
    output.finish();
    const bool closedByModule = pump.lost(); // our own close below ends the connection too
    session.close();
    const int exit = uartExit(invocation, arguments.address, pump, closedByModule, stalled, stallMs);
    if (exit == ExitOk && !logPath.isEmpty() && !log.errorString().isEmpty())
        return invocation.fail(
            QStringLiteral("--log %1: %2 (the log stops there; the session went on)").arg(logPath, log.errorString()),
            steps::WriteFile);
    return exit;
}

Command describeUart()
{
    return {QStringLiteral("uart"),
            QStringLiteral("ADDR [{hex}] [{log}]"),
            QStringLiteral("Standard input to the module's serial port, its bytes to standard output."),
            QStringLiteral("Binary-safe, any amount: standard input is read only as fast as the module\n"
                           "takes it. At the end of the input it waits until the module has acknowledged\n"
                           "every byte; then the module's bytes are read until it has been quiet for a fifth\n"
                           "of --timeout (200 ms by default), for at most --timeout (a module that never\n"
                           "stops sending is cut off there). Ctrl-C ends it at once.\n"
                           "Exit 1 when bytes of the input were not delivered (the module closed the\n"
                           "connection, or took none of them for 10 s or --timeout, whichever is longer):\n"
                           "the message gives their count. --hex writes the received bytes as hex, 16 to a\n"
                           "line. --log FILE also writes the session to FILE (created or emptied first), a\n"
                           "line per block each way, flushed at once:\n"
                           "  2027-01-04T21:15:08.123Z > 5 \"hello\" 68 65 6C 6C 6F\n"
                           "(UTC with milliseconds, > sent or < received, the byte count, the bytes as text\n"
                           "with \\\" \\\\ \\r \\n \\t and \\xHH for the others, then in hex). A log that cannot be\n"
                           "opened is exit 1 before anything is sent, one that cannot be written on exit 1\n"
                           "after the session (step write-file).\n"
                           "No JSON: the output is the module's bytes."),
            1000,
            oneModule("uart", QStringLiteral("uart passes bytes as they come: --json does not apply")),
            {HexOption, LogOption},
            runUart};
}

} // namespace

const CommandRegistration registered{describeUart};

} // namespace tarn::ctl
