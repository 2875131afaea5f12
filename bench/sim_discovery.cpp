// Discovery of 250 simulated modules in one tarnsim process, answering one broadcast in a lab
// of their own: how many replies come back, and how long after the request the last one does.
// The last line, "ratio: X", is the share of the modules that answered in the worst round; the
// goal is 1.00. Needs root (network namespaces, through scripts/netlab); exits 77 without it.
// With --quick: 20 modules and 2 rounds, to show that the bench still runs to its end.
#include "protocol/requests.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Not constants, because --quick lowers both in main() before the simulator's arguments are built
// or a round runs.
int ModuleCount = 250;
int Rounds = 5;
constexpr int IdleMs = 1000; // a round ends when nothing has come for this long
constexpr int ReadyTimeoutMs = 60000;

// Returns the child's pid, or -1 when it could not be started; the caller has to reap it.
// posix_spawn() does no PATH search, so the first argument must be a path to the program.
pid_t spawn(const std::vector<std::string> &arguments, int stdoutFd = -1)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not carry close-on-exec, so the child keeps it as stdout
    // while both original pipe ends, opened with O_CLOEXEC, close at exec.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits without a time limit; a child that never started, died from a signal or returned a nonzero
// code all count as false.
bool run(const std::vector<std::string> &arguments)
{
    const pid_t pid = spawn(arguments);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Polls 100 times at 50 ms, so the child has about 5 s to end after SIGTERM before SIGKILL. Either
// way it has been reaped on return.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads the simulator's output until its ready line.
bool waitForReady(int fd)
{
    // Gathers everything read so far, since the ready line may be split between two reads.
    std::string output;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReadyTimeoutMs);
    while (Clock::now() < deadline) {
        pollfd poller{fd, POLLIN, 0};
        // The short wait of 200 ms brings the loop back to its deadline check even when the child
        // prints nothing.
        if (poll(&poller, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        // End of file means the child ended before it was ready; it is only seen because main()
        // closes its own copy of the write end.
        if (count <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(count));
        if (output.find("tarnsim ready") != std::string::npos)
            return true;
    }
    return false;
}

// received counts reply datagrams, so a module that answers twice adds two there but one to
// distinctSenders.
struct Round {
    int received = 0;
    std::size_t distinctSenders = 0;
    double lastReplyMs = 0;
};

// Sends one request and gathers replies until ModuleCount have come or IdleMs pass without a
// datagram. The idle wait is not part of lastReplyMs, which is taken as each reply is read.
Round discover(int socketFd)
{
    const tarn::protocol::Bytes request = tarn::protocol::DiscoveryRequest();
    sockaddr_in broadcast{};
    broadcast.sin_family = AF_INET;
    broadcast.sin_port = htons(7010);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    Round round;
    std::set<std::uint32_t> senders;
    const auto sent = Clock::now();
    sendto(socketFd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&broadcast),
           sizeof broadcast);
    while (round.received < ModuleCount) {
        pollfd poller{socketFd, POLLIN, 0};
        if (poll(&poller, 1, IdleMs) <= 0)
            break;
        // Larger than a reply on purpose: a longer datagram shows a count above 42 and is skipped,
        // instead of being cut to a matching size.
        std::uint8_t buffer[512];
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t count =
            recvfrom(socketFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (count != 42) // a discovery reply: 6 + 34 + 2 bytes
            continue;
        ++round.received;
        senders.insert(sender.sin_addr.s_addr);
        round.lastReplyMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }
    round.distinctSenders = senders.size();
    return round;
}

// setns() moves this thread for good, so the socket has to be opened after it to belong to the
// lab. Whatever main() spawns later, such as netlab down, starts in that namespace too.
int measure(const std::string &name)
{
    const std::string nsPath = "/run/netns/" + name + "-pc";
    const int ns = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        std::printf("sim_discovery: cannot enter %s\n", nsPath.c_str());
        return 1;
    }
    close(ns);
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // 4 << 20 is 4 MiB; SO_RCVBUFFORCE may exceed the system's rmem_max limit, which needs
    // CAP_NET_ADMIN.
    const int bufferBytes = 4 << 20; // room for every reply at once
    setsockopt(socketFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(socketFd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);

    // Starts from the best possible result, so the min and max below can only worsen it. The two
    // figures may come from different rounds.
    Round worst{ModuleCount, static_cast<std::size_t>(ModuleCount), 0};
    for (int i = 1; i <= Rounds; ++i) {
        const Round round = discover(socketFd);
        std::printf("round %d: %d replies from %zu addresses, last after %.2f ms%s\n", i, round.received,
                    round.distinctSenders, round.lastReplyMs, i == 1 ? " (first: ARP included)" : "");
        worst.received = std::min(worst.received, round.received);
        worst.lastReplyMs = std::max(worst.lastReplyMs, round.lastReplyMs);
    }
    close(socketFd);
    std::printf("worst of %d rounds:\n", Rounds);
    std::printf("received: %d/%d, last reply after %.1f ms\n", worst.received, ModuleCount, worst.lastReplyMs);
    std::printf("ratio: %.2f\n", static_cast<double>(worst.received) / ModuleCount);
    // Judged on the count, not the printed ratio: 249 of 250 is 0.996, which prints as 1.00 but
    // still returns 1.
    return worst.received == ModuleCount ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering lets each round's line appear as it is finished, even when stdout is a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        ModuleCount = 20;
        Rounds = 2;
    }
    if (geteuid() != 0) {
        std::printf("sim_discovery: needs root to build its lab of network namespaces; not measured\n");
        return 77;
    }
    const std::string netlab = TARN_NETLAB_PATH;
    // At most 8 digits, because the interface name built below, "v" + "bd" + 8 digits + "-lan",
    // then has 15 characters, the longest Linux allows.
    const std::string name = "bd" + std::to_string(getpid() % 100000000);
    if (!run({netlab, "up", name})) {
        std::printf("sim_discovery: scripts/netlab up %s failed; not measured\n", name.c_str());
        run({netlab, "down", name});
        return 1;
    }

    std::vector<std::string> simulator{netlab, "lan", name, TARN_SIM_PATH, "--lab-interface", "v" + name + "-lan"};
    for (int i = 0; i < ModuleCount; ++i) {
        simulator.push_back("--module");
        // With 250 modules the addresses run from .2 to .251, within the last octet.
        simulator.push_back("ip=192.168.16." + std::to_string(2 + i)); // .1 is the PC
    }
    int output[2];
    // Stays 1 unless measure() runs, so a failed pipe, spawn or start ends as a failure.
    int status = 1;
    if (pipe2(output, O_CLOEXEC) == 0) {
        const pid_t sim = spawn(simulator, output[1]);
        // The child holds its own copy; with this one left open, waitForReady() would never see
        // end of file.
        close(output[1]);
        if (sim > 0 && waitForReady(output[0]))
            status = measure(name);
        else
            std::printf("sim_discovery: tarnsim did not get ready; not measured\n");
        // The simulator is stopped while the pipe's read end is still open, so output during its
        // shutdown raises no SIGPIPE, and before the lab it runs in is taken down.
        if (sim > 0)
            stop(sim);
        close(output[0]);
    }
    run({netlab, "down", name});
    return status;
}
