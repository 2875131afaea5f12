// tarnctl's UART bridge against a bare socket copy: the same 8 MiB of binary data through
// `tarnctl uart` and through a minimal copy program (this one, started with --bare-copy), each a
// process of its own with the data on its standard input, to the echo of one tarnsim module, in
// one run. The ratio compares the streams: from the first echoed byte on standard output to the
// last (tarnctl's start-up, a Qt program's, and its quiet time at the end are not the bridge's
// throughput; the time from the start of each process is printed too). The best of five rounds
// of each. Prints the times and `ratio: X` (tarnctl / bare copy); the goal is at most 1.5.
// --quick: 256 KiB, for the test run (no figure asserted).
#include "support/loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 FullBytes = 8 * 1024 * 1024;
constexpr qint64 QuickBytes = 256 * 1024;
constexpr int Rounds = 5;
constexpr int StartMs = 30000;
constexpr int RunMs = 120000;
constexpr quint16 UartPort = 8000;
const QString HttpPort = QStringLiteral("18481");
// A loaded machine may hold the echo back for a moment: tarnctl waits for up to a fifth of this
// for the next byte before it ends.
const QString CtlTimeoutMs = QStringLiteral("5000");

// stdin to the module, the module to stdout, with poll() and nothing else; until killed.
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
    std::vector<char> buffer(64 * 1024);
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

// Milliseconds from the start of the process.
struct Timing {
    qint64 firstByteMs = -1; // the first byte of the echo on standard output
    qint64 echoedMs = -1;    // the whole echo
    qint64 exitedMs = -1;    // the process ended by itself (-1: killed after the echo)
    qint64 streamMs() const { return echoedMs - firstByteMs; }
};

// One copy program with `input` as its standard input; the echo must match it exactly.
Timing timeCopy(const QString &program, const QStringList &arguments, const QString &inputPath, const QByteArray &input,
                bool waitForExit)
{
    QProcess process;
    process.setStandardInputFile(inputPath);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray echoed;
    echoed.reserve(input.size());
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    while (echoed.size() < input.size() && clock.elapsed() < RunMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        echoed += process.readAllStandardOutput();
        if (timing.firstByteMs < 0 && !echoed.isEmpty())
            timing.firstByteMs = clock.elapsed();
    }
    echoed += process.readAllStandardOutput();
    timing.echoedMs = clock.elapsed();
    if (waitForExit) {
        // waitForFinished() is false for a process that has already ended.
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(RunMs);
        if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0)
            timing.exitedMs = clock.elapsed();
    } else {
        process.kill();
        process.waitForFinished(RunMs);
    }
    echoed += process.readAllStandardOutput();
    if (echoed != input) {
        std::fprintf(stderr, "%s: %lld of %lld bytes came back%s (exit status %d%s)\n", qPrintable(program),
                     static_cast<long long>(echoed.size()), static_cast<long long>(input.size()),
                     echoed.size() == input.size() ? ", not as sent" : "", process.exitCode(),
                     process.exitStatus() == QProcess::CrashExit ? ", crashed" : "");
        timing.echoedMs = -1;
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

    QTemporaryDir dir;
    const QString inputPath = dir.filePath(QStringLiteral("input.bin"));
    QByteArray input(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : input) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 23);
    }
    QFile file(inputPath);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(input) != size)
        return 1;
    file.close();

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

    // Rounds taken in turn, so that neither copy gets a warmer module; the best of each counts.
    const int rounds = quick ? 1 : Rounds;
    Timing bare;
    Timing ctl;
    for (int round = 0; round < rounds; ++round) {
        const Timing bareRound = timeCopy(QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--bare-copy"), address}, inputPath, input, false);
        const Timing ctlRound = timeCopy(QStringLiteral(TARN_CTL_PATH),
                                         {QStringLiteral("uart"), address, QStringLiteral("--timeout"), CtlTimeoutMs},
                                         inputPath, input, true);
        if (bareRound.echoedMs < 0 || ctlRound.echoedMs < 0 || ctlRound.exitedMs < 0) {
            std::fprintf(stderr, "a copy failed (tarnctl exit after %lld ms)\n",
                         static_cast<long long>(ctlRound.exitedMs));
            sim.terminate();
            sim.waitForFinished(10000);
            return 1;
        }
        if (round == 0 || bareRound.streamMs() < bare.streamMs())
            bare = bareRound;
        if (round == 0 || ctlRound.streamMs() < ctl.streamMs())
            ctl = ctlRound;
    }
    sim.terminate();
    sim.waitForFinished(10000);
    const double mebibytes = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("bytes: %lld\n", static_cast<long long>(size));
    std::printf("rounds: %d\n", rounds);
    const auto ms = [](qint64 value) { return static_cast<long long>(value); };
    std::printf("bare socket copy: %lld ms from the first echoed byte to the last, %lld ms from its start\n",
                ms(bare.streamMs()), ms(bare.echoedMs));
    std::printf("tarnctl uart: %lld ms from the first echoed byte to the last, %lld ms from its start, "
                "%lld ms to its end\n",
                ms(ctl.streamMs()), ms(ctl.echoedMs), ms(ctl.exitedMs));
    std::printf("tarnctl uart: %.1f MiB/s\n",
                mebibytes * 1000.0 / static_cast<double>(std::max<qint64>(ctl.streamMs(), 1)));
    std::printf("from the start, process start included: %.2f\n",
                static_cast<double>(ctl.echoedMs) / static_cast<double>(std::max<qint64>(bare.echoedMs, 1)));
    std::printf("ratio: %.2f\n",
                static_cast<double>(ctl.streamMs()) / static_cast<double>(std::max<qint64>(bare.streamMs(), 1)));
    return 0;
}
