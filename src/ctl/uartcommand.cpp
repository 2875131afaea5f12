#include "commands.h"
#include "invocation.h"
#include "modulelink.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tarn::ctl {

namespace {

const QCommandLineOption HexOption(QStringLiteral("hex"),
                                   QStringLiteral("Write the received bytes as hex, 16 to a line."));
constexpr std::size_t ReadChunk = 4096;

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
    }
    void write(const QByteArray &block)
    {
        if (!m_hex) {
            std::fwrite(block.constData(), 1, static_cast<std::size_t>(block.size()), stdout);
            std::fflush(stdout);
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
    bool m_hex;
    QByteArray m_line;
    std::size_t m_count = 0;
};

} // namespace

void uartOptions(QCommandLineParser &parser)
{
    parser.addOption(HexOption);
}

int runUart(Invocation &invocation)
{
    const QStringList arguments = invocation.positional();
    if (arguments.size() != 1)
        return invocation.usage(QStringLiteral("uart takes one module address"));
    if (invocation.json())
        return invocation.usage(QStringLiteral("uart passes bytes as they come: --json does not apply"));
    int exitCode = ExitOk;
    const auto address = addressArgument(invocation, arguments.first(), exitCode);
    if (!address)
        return exitCode;

    ModuleLink link(invocation, *address);
    if (!link.open(config::Port::Uart))
        return invocation.fail(link.failure());
    config::ModuleSession &session = link.session();
    UartOutput output(invocation.parser().isSet(HexOption));
    bool lost = false;
    qint64 lastReceived = 0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&session, &config::ModuleSession::uartReceived, &session, [&](const QByteArray &block) {
        output.write(block);
        lastReceived = clock.elapsed();
    });
    QObject::connect(&session, &config::ModuleSession::disconnected, &session, [&lost] { lost = true; });

    bool endOfInput = false;
    bool sendFailed = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[ReadChunk];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            endOfInput = true;
            input.setEnabled(false);
            return;
        }
        sendFailed = !session.send(config::Port::Uart, QByteArray(buffer, static_cast<qsizetype>(count)));
    });
    struct sigaction action { };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Ctrl-C is seen within this tick.
    constexpr int TickMs = 100;
    while (!interrupted && !lost && !sendFailed && !endOfInput)
        waitUntil([&] { return interrupted || lost || sendFailed || endOfInput; }, TickMs);
    // After the input: the answers still coming, until the line has been quiet for --timeout.
    lastReceived = clock.elapsed();
    while (endOfInput && !interrupted && !lost && clock.elapsed() - lastReceived < invocation.timeoutMs())
        waitUntil([&] { return interrupted || lost; }, TickMs);
    output.finish();
    if (lost || sendFailed)
        return invocation.fail(QStringLiteral("%1: the module closed the serial connection").arg(*address),
                               QStringLiteral("transfer"));
    session.close();
    return ExitOk;
}

} // namespace tarn::ctl
