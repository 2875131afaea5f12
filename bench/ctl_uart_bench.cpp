// tarnctl's UART bridge against a bare socket copy: the same 8 MiB of binary data through
// `tarnctl uart` and through a minimal copy program (this one, started with --bare-copy), each a
// process of its own with the data on its standard input, to the echo of one tarnsim module, in
// one run. Each time runs from the start of the process to the moment the whole echo has come
// back on its standard output (tarnctl's quiet time after that is by design, not throughput).
// Prints both times and `ratio: X` (tarnctl / bare copy); the goal is at most 1.5.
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
constexpr int StartMs = 30000;
constexpr int RunMs = 120000;
constexpr quint16 UartPort = 8000;
const QString HttpPort = QStringLiteral("18481");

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
    std::vector<char> pending;
    std::size_t sent = 0;
    bool endOfInput = false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, static_cast<short>(!endOfInput && pending.empty() ? POLLIN : 0), 0},
                         {socketFd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (count <= 0) {
                endOfInput = true;
            } else {
                pending.assign(buffer.data(), buffer.data() + count);
                sent = 0;
            }
        }
        if (fds[1].revents & POLLOUT) {
            const ssize_t count = ::send(socketFd, pending.data() + sent, pending.size() - sent, 0);
            if (count > 0 && (sent += static_cast<std::size_t>(count)) == pending.size())
                pending.clear();
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t count = ::recv(socketFd, buffer.data(), buffer.size(), 0);
            if (count == 0)
                return 0;
            if (count > 0 && std::fwrite(buffer.data(), 1, static_cast<std::size_t>(count), stdout) == 0)
                return 1;
            std::fflush(stdout);
        }
    }
}

struct Timing {
    qint64 echoedMs = -1; // the whole echo back on standard output
    qint64 exitedMs = -1; // the process ended by itself (-1: killed after the echo)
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
    }
    echoed += process.readAllStandardOutput();
    timing.echoedMs = clock.elapsed();
    if (waitForExit) {
        if (process.waitForFinished(RunMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            timing.exitedMs = clock.elapsed();
    } else {
        process.kill();
        process.waitForFinished(RunMs);
    }
    echoed += process.readAllStandardOutput();
    if (echoed != input) {
        std::fprintf(stderr, "%s: %lld of %lld bytes came back%s\n", qPrintable(program),
                     static_cast<long long>(echoed.size()), static_cast<long long>(input.size()),
                     echoed.size() == input.size() ? ", not as sent" : "");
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

    const Timing bare = timeCopy(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-copy"), address},
                                 inputPath, input, false);
    const Timing ctl =
        timeCopy(QStringLiteral(TARN_CTL_PATH), {QStringLiteral("uart"), address}, inputPath, input, true);
    sim.terminate();
    sim.waitForFinished(10000);
    if (bare.echoedMs < 0 || ctl.echoedMs < 0 || ctl.exitedMs < 0) {
        std::fprintf(stderr, "a copy failed (tarnctl exit after %lld ms)\n", static_cast<long long>(ctl.exitedMs));
        return 1;
    }
    const double mebibytes = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("bytes: %lld\n", static_cast<long long>(size));
    std::printf("bare socket copy: %lld ms\n", static_cast<long long>(bare.echoedMs));
    std::printf("tarnctl uart: %lld ms to the whole echo, %lld ms to its end (%.1f MiB/s)\n",
                static_cast<long long>(ctl.echoedMs), static_cast<long long>(ctl.exitedMs),
                mebibytes * 1000.0 / static_cast<double>(std::max<qint64>(ctl.echoedMs, 1)));
    std::printf("ratio: %.2f\n",
                static_cast<double>(ctl.echoedMs) / static_cast<double>(std::max<qint64>(bare.echoedMs, 1)));
    return 0;
}
