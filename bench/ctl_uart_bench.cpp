// tarnctl's UART bridge against a bare socket copy: the same 8 MiB of binary data through
// `tarnctl uart` and through a minimal copy program (this one, started with --bare-copy), each a
// process of its own with the data on its standard input, to the echo of one tarnsim module, in
// one run. Both move every byte: all of the input to the module and all of the echo to standard
// output, checked against the input. The first byte goes alone; its echo shows that the program
// has started and connected (that time, a Qt program's start-up above all, is printed on its
// own). The ratio compares the rest: from the moment it is handed to the program's standard
// input to the last byte of its echo on standard output (tarnctl's quiet time afterwards is not
// counted). Rounds of both are taken in turn; the median of each counts, the best is printed
// too. Prints the times and `ratio: X` (tarnctl / bare copy); the goal is at most 1.5.
// --quick: 256 KiB and one round, for the test run (no figure asserted); --rounds N.
#include "support/loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 FullBytes = 8 * 1024 * 1024;
constexpr qint64 QuickBytes = 256 * 1024;
constexpr int Rounds = 15;
// The pipe on each program's standard input: large enough for reads as large as from a file.
constexpr int PipeBytes = 1024 * 1024;
constexpr int StartMs = 30000;
constexpr int RunMs = 120000;
constexpr quint16 UartPort = 8000;
const QString HttpPort = QStringLiteral("18481");
// A loaded machine may hold the echo back for a moment: tarnctl waits for up to a fifth of this
// for the next byte before it ends.
const QString CtlTimeoutMs = QStringLiteral("5000");

// stdin to the module, the module to stdout, with poll() and nothing else; until killed. It
// reads in blocks as large as tarnctl's, so that neither reads its input in smaller bites.
int bareCopy(const char *address)
{
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(UartPort);
    if (socketFd < 0 || ::inet_pton(AF_INET, address, &peer.sin_addr) != 1
        || ::connect(socketFd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        std::perror("bare copy: connect");
        return 1;
    }
    ::fcntl(socketFd, F_SETFL, O_NONBLOCK);
    constexpr std::size_t MostPending = 256 * 1024;
    std::vector<char> pending; // read from stdin, not yet sent
    std::size_t sent = 0;
    bool endOfInput = false;
    std::vector<char> buffer(128 * 1024);
    for (;;) {
        const bool wantInput = !endOfInput && pending.size() - sent < MostPending;
        pollfd fds[2] = {{STDIN_FILENO, static_cast<short>(wantInput ? POLLIN : 0), 0},
                         {socketFd, static_cast<short>(POLLIN | (pending.size() > sent ? POLLOUT : 0)), 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (count <= 0)
                endOfInput = true;
            else
                pending.insert(pending.end(), buffer.data(), buffer.data() + count);
        }
        if (fds[1].revents & POLLOUT) {
            const ssize_t count = ::send(socketFd, pending.data() + sent, pending.size() - sent, 0);
            if (count > 0)
                sent += static_cast<std::size_t>(count);
            if (sent == pending.size()) {
                pending.clear();
                sent = 0;
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t count = ::recv(socketFd, buffer.data(), buffer.size(), 0);
            if (count == 0)
                return 0;
            for (ssize_t done = 0; count > 0 && done < count;) {
                const ssize_t written =
                    ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(count - done));
                if (written <= 0)
                    return 1;
                done += written;
            }
        }
    }
}

// Microseconds from the start of the process.
struct Timing {
    qint64 readyUs = -1;  // the echo of the first byte: the program has started and connected
    qint64 echoedUs = -1; // the whole echo
    qint64 exitedUs = -1; // the process ended by itself (-1: killed after the echo)
    qint64 transferUs() const { return echoedUs - readyUs; }
};

qint64 microseconds(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1000;
}

// The median and the best of one figure over the rounds.
struct Figure {
    std::vector<qint64> values;
    qint64 median() const
    {
        std::vector<qint64> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    qint64 best() const { return *std::min_element(values.begin(), values.end()); }
};

double milliseconds(qint64 us)
{
    return static_cast<double>(us) / 1000.0;
}

double ratio(qint64 ctl, qint64 bare)
{
    return static_cast<double>(ctl) / static_cast<double>(std::max<qint64>(bare, 1));
}

void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the program has gone; its echo tells
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// One copy program with `input` on its standard input, a pipe: its first byte alone, and once
// that has come back (the program has started and connected), the rest at once from a thread of
// its own, the pipe wide enough for a large read. The echo must match the input exactly.
Timing timeCopy(const QString &program, const QStringList &arguments, const QByteArray &input, bool waitForExit)
{
    Timing timing;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return timing;
    }
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, PipeBytes);
    const int readEnd = pipeEnds[0];
    int writeEnd = pipeEnds[1];
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setChildProcessModifier([readEnd] { ::dup2(readEnd, STDIN_FILENO); });
    QByteArray echoed;
    echoed.reserve(input.size());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.closeWriteChannel();
    ::close(readEnd);
    writeAll(writeEnd, input.constData(), 1);
    std::thread feeder;
    while (echoed.size() < input.size() && clock.elapsed() < RunMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        echoed += process.readAllStandardOutput();
        if (timing.readyUs < 0 && !echoed.isEmpty()) {
            timing.readyUs = microseconds(clock);
            feeder = std::thread([&input, writeEnd] {
                writeAll(writeEnd, input.constData() + 1, static_cast<std::size_t>(input.size() - 1));
                ::close(writeEnd);
            });
            writeEnd = -1;
        }
    }
    echoed += process.readAllStandardOutput();
    timing.echoedUs = microseconds(clock);
    if (waitForExit) {
        // waitForFinished() is false for a process that has already ended.
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(RunMs);
        if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0)
            timing.exitedUs = microseconds(clock);
    } else {
        process.kill();
        process.waitForFinished(RunMs);
    }
    if (feeder.joinable())
        feeder.join();
    if (writeEnd >= 0)
        ::close(writeEnd);
    echoed += process.readAllStandardOutput();
    if (echoed != input) {
        std::fprintf(stderr, "%s: %lld of %lld bytes came back%s (exit status %d%s)\n", qPrintable(program),
                     static_cast<long long>(echoed.size()), static_cast<long long>(input.size()),
                     echoed.size() == input.size() ? ", not as sent" : "", process.exitCode(),
                     process.exitStatus() == QProcess::CrashExit ? ", crashed" : "");
        timing.echoedUs = -1;
    }
    return timing;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--bare-copy") == 0)
        return bareCopy(argv[2]);
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const qint64 size = quick ? QuickBytes : FullBytes;

    QByteArray input(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : input) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 23);
    }
    std::signal(SIGPIPE, SIG_IGN); // a copy program that ended early is told by its echo

    const QString address = tarn::test::loopbackText(1);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(TARN_SIM_PATH),
              {QStringLiteral("--http-port"), HttpPort, QStringLiteral("--module"), QStringLiteral("ip=") + address});
    QByteArray simOutput;
    QElapsedTimer started;
    started.start();
    while (!simOutput.contains("tarnsim ready") && started.elapsed() < StartMs && sim.state() != QProcess::NotRunning) {
        sim.waitForReadyRead(1000);
        simOutput += sim.readAll();
    }
    if (!simOutput.contains("tarnsim ready")) {
        std::fprintf(stderr, "tarnsim did not start:\n%s\n", simOutput.constData());
        return 1;
    }

    // Rounds taken in turn, so that neither copy gets a warmer module or a quieter moment.
    int rounds = quick ? 1 : Rounds;
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--rounds")); at > 0)
        rounds = std::max(app.arguments().value(at + 1).toInt(), 1);
    const QString barePath = QCoreApplication::applicationFilePath();
    const QStringList bareArguments{QStringLiteral("--bare-copy"), address};
    const QString ctlPath = QStringLiteral(TARN_CTL_PATH);
    const QStringList ctlArguments{QStringLiteral("uart"), address, QStringLiteral("--timeout"), CtlTimeoutMs};
    Figure bareReady, bareTransfer, ctlReady, ctlTransfer, ctlEnd;
    for (int round = 0; round < rounds; ++round) {
        const Timing bareRound = timeCopy(barePath, bareArguments, input, false);
        const Timing ctlRound = timeCopy(ctlPath, ctlArguments, input, true);
        if (bareRound.echoedUs < 0 || ctlRound.echoedUs < 0 || ctlRound.exitedUs < 0) {
            std::fprintf(stderr, "a copy failed (tarnctl exit after %.1f ms)\n", milliseconds(ctlRound.exitedUs));
            sim.terminate();
            sim.waitForFinished(10000);
            return 1;
        }
        bareReady.values.push_back(bareRound.readyUs);
        bareTransfer.values.push_back(bareRound.transferUs());
        ctlReady.values.push_back(ctlRound.readyUs);
        ctlTransfer.values.push_back(ctlRound.transferUs());
        ctlEnd.values.push_back(ctlRound.exitedUs - ctlRound.echoedUs);
    }
    sim.terminate();
    sim.waitForFinished(10000);
    const double mebibytes = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("bytes: %lld\n", static_cast<long long>(size));
    std::printf("rounds: %d (median, best)\n", rounds);
    const auto show = [](const char *what, const Figure &figure) {
        std::printf("%s: %.2f ms, %.2f ms\n", what, milliseconds(figure.median()), milliseconds(figure.best()));
    };
    show("bare socket copy, start to the echo of the first byte", bareReady);
    show("bare socket copy, the rest of the input to the last byte of its echo", bareTransfer);
    show("tarnctl uart, start to the echo of the first byte", ctlReady);
    show("tarnctl uart, the rest of the input to the last byte of its echo", ctlTransfer);
    show("tarnctl uart, quiet time after the echo to its end", ctlEnd);
    std::printf("tarnctl uart: %.1f MiB/s\n", mebibytes * 1000.0 / std::max(milliseconds(ctlTransfer.median()), 0.001));
    std::printf("ratio of the best: %.2f\n", ratio(ctlTransfer.best(), bareTransfer.best()));
    std::printf("ratio: %.2f\n", ratio(ctlTransfer.median(), bareTransfer.median()));
    return 0;
}
