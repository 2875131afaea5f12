// tarnsim's cost per module: one tarnsim process with 100, 1 000 and 4 000 modules on loopback
// addresses, each fleet measured the same way. Its resident memory once ready, divided by the
// module count, and the CPU time it spends per request (read on /proc from the scheduler's own
// nanosecond count) while 50 modules spread over the fleet are each sent main-port reads and
// unicast discovery requests, one at a time per module. The last line, "ratio: X", is the CPU per
// request of the largest fleet over that of the smallest; the goal is at most 1.3 (the work of
// a request does not depend on how many modules there are).
// The full run needs root: it runs in a network namespace of its own (only its loopback), where
// tarnsim may take the discovery port's 0.0.0.0 socket for all its modules (--shared-udp: 4 000
// modules fit in 20 000 open files); exits 77 without it. With --quick: 50 and 200 modules, each
// with its own sockets, on the tests' loopback addresses, to show in a few seconds that the bench
// runs to its end.
#include "protocol/packetreassembler.h"
#include "protocol/requests.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ReadyTimeoutMs = 120000;
constexpr int ReplyTimeoutMs = 5000;
constexpr int SampledModules = 50;
constexpr const char *HttpPort = "18481";

struct Fleet {
    pid_t pid = -1;
    int output = -1; // tarnsim's standard output and error
    std::vector<in_addr_t> addresses;
};

in_addr_t moduleAddress(int index, bool quick)
{
    if (quick) // 250 hosts on each of the allocator's four networks
        return htonl(tarn::test::loopbackAddress(1 + index % 250, index / 250).toIPv4Address());
    const auto network = static_cast<in_addr_t>(index / 250);
    const auto host = static_cast<in_addr_t>(1 + index % 250);
    return htonl((127U << 24) | (255U << 16) | (network << 8) | host);
}

std::string dotted(in_addr_t address)
{
    char text[INET_ADDRSTRLEN];
    in_addr value{address};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool start(Fleet &fleet, int count, bool quick)
{
    std::vector<std::string> arguments{TARN_SIM_PATH, "--http-port", HttpPort};
    if (!quick)
        arguments.emplace_back("--shared-udp");
    for (int i = 0; i < count; ++i) {
        fleet.addresses.push_back(moduleAddress(i, quick));
        arguments.push_back("--module");
        arguments.push_back("ip=" + dotted(fleet.addresses.back()));
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    if (posix_spawn(&fleet.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        fleet.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    fleet.output = pipeFds[0];
    if (fleet.pid < 0)
        return false;

    // Until the ready line; what tarnsim says on standard error (its capacity) is shown.
    std::string output;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReadyTimeoutMs);
    while (Clock::now() < deadline && output.find("tarnsim ready") == std::string::npos) {
        pollfd poller{fleet.output, POLLIN, 0};
        if (poll(&poller, 1, 200) <= 0)
            continue;
        char buffer[65536];
        const ssize_t read = ::read(fleet.output, buffer, sizeof buffer);
        if (read <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(read));
    }
    std::size_t from = 0;
    while ((from = output.find("tarnsim: ", from)) != std::string::npos) {
        const std::size_t end = output.find('\n', from);
        std::printf("  %s\n", output.substr(from, end - from).c_str());
        from = end;
    }
    if (output.find("tarnsim ready") == std::string::npos) {
        std::printf("tarnsim with %d modules did not get ready:\n%s\n", count, output.substr(0, 2000).c_str());
        return false;
    }
    return true;
}

void stop(Fleet &fleet)
{
    if (fleet.pid > 0) {
        kill(fleet.pid, SIGTERM);
        waitpid(fleet.pid, nullptr, 0);
    }
    if (fleet.output >= 0)
        close(fleet.output);
}

// Keeps tarnsim's output pipe from filling up while it runs.
void drain(const Fleet &fleet)
{
    char buffer[65536];
    pollfd poller{fleet.output, POLLIN, 0};
    while (poll(&poller, 1, 0) > 0 && (poller.revents & POLLIN) && ::read(fleet.output, buffer, sizeof buffer) > 0) { }
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// CPU time of every thread of the process, in nanoseconds.
long long cpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long ns = 0;
        if (stat >> ns)
            total += ns;
    }
    closedir(dir);
    return total;
}

sockaddr_in endpoint(in_addr_t address, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = address;
    return to;
}

// One module's main-port connection and the reply bytes it has read.
struct Peer {
    int tcp = -1;
    std::size_t replies = 0;
    std::unique_ptr<tarn::protocol::PacketReassembler> reassembler;
};

bool connectPeers(const Fleet &fleet, std::vector<Peer> &peers)
{
    const std::size_t step = fleet.addresses.size() / SampledModules;
    peers.reserve(SampledModules); // each reassembler's handler holds its peer
    for (std::size_t i = 0; i < SampledModules; ++i) {
        Peer &peer = peers.emplace_back();
        peer.reassembler = std::make_unique<tarn::protocol::PacketReassembler>(
            [&peer](const tarn::protocol::ReceivedPacket &) { ++peer.replies; });
        peer.tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(peer.tcp, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const sockaddr_in to = endpoint(fleet.addresses[i * step], 8010);
        if (connect(peer.tcp, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            std::printf("cannot connect to %s:8010: %s\n", dotted(to.sin_addr.s_addr).c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Every peer sends one read and waits for its reply; false on a time-out.
bool readRound(std::vector<Peer> &peers)
{
    const tarn::protocol::Bytes request = tarn::protocol::BoardReadRequest();
    std::vector<pollfd> pollers;
    for (Peer &peer : peers) {
        peer.replies = 0;
        if (send(peer.tcp, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        pollers.push_back({peer.tcp, POLLIN, 0});
    }
    std::size_t waiting = peers.size();
    while (waiting > 0) {
        if (poll(pollers.data(), pollers.size(), ReplyTimeoutMs) <= 0)
            return false;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (!(pollers[i].revents & POLLIN))
                continue;
            std::uint8_t buffer[4096];
            const ssize_t read = recv(peers[i].tcp, buffer, sizeof buffer, 0);
            if (read <= 0)
                return false;
            peers[i].reassembler->feed(buffer, static_cast<std::size_t>(read));
            if (peers[i].replies > 0) {
                pollers[i].events = 0;
                --waiting;
            }
        }
    }
    return true;
}

// One unicast discovery request to each sampled module; false unless each answered once.
bool discoveryRound(int udp, const Fleet &fleet)
{
    const tarn::protocol::Bytes request = tarn::protocol::DiscoveryRequest();
    const std::size_t step = fleet.addresses.size() / SampledModules;
    for (std::size_t i = 0; i < SampledModules; ++i) {
        const sockaddr_in to = endpoint(fleet.addresses[i * step], 7010);
        sendto(udp, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    for (int received = 0; received < SampledModules;) {
        pollfd poller{udp, POLLIN, 0};
        if (poll(&poller, 1, ReplyTimeoutMs) <= 0)
            return false;
        std::uint8_t buffer[512];
        if (recv(udp, buffer, sizeof buffer, 0) > 0)
            ++received;
    }
    return true;
}

struct Figures {
    long residentKiB = 0;
    double kibPerModule = 0;
    double usPerRequest = 0;
};

bool measure(int count, int rounds, bool quick, Figures &figures)
{
    Fleet fleet;
    bool ok = start(fleet, count, quick);
    std::vector<Peer> peers;
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = endpoint(htonl(INADDR_LOOPBACK), 0);
    ok = ok && bind(udp, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0 && connectPeers(fleet, peers);
    // A first round of each, unmeasured: connections accepted, buffers grown.
    ok = ok && readRound(peers) && discoveryRound(udp, fleet);
    if (ok) {
        const long rss = residentKiB(fleet.pid);
        const long long before = cpuNs(fleet.pid);
        for (int round = 0; ok && round < rounds; ++round) {
            ok = readRound(peers) && discoveryRound(udp, fleet);
            drain(fleet);
        }
        const long long spent = cpuNs(fleet.pid) - before;
        const double requests = 2.0 * rounds * SampledModules;
        figures.residentKiB = rss;
        figures.kibPerModule = static_cast<double>(rss) / count;
        figures.usPerRequest = static_cast<double>(spent) / 1000.0 / requests;
        if (ok)
            std::printf("%5d modules: RSS %7.1f MiB, %6.1f KiB a module; CPU %6.1f us a request (%.0f requests)\n",
                        count, static_cast<double>(rss) / 1024.0, figures.kibPerModule, figures.usPerRequest, requests);
        else
            std::printf("%d modules: a request went unanswered\n", count);
    }
    for (const Peer &peer : peers)
        close(peer.tcp);
    close(udp);
    stop(fleet);
    return ok;
}

// A network namespace with nothing but its loopback, up; tarnsim inherits it.
bool enterNamespaceOfItsOwn()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        std::printf("sim_fleet: needs root for a network namespace of its own; not measured\n");
        return false;
    }
    char ip[] = "ip", link[] = "link", set[] = "set", lo[] = "lo", up[] = "up";
    char *argv[] = {ip, link, set, lo, up, nullptr};
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, ip, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid
        || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("sim_fleet: ip link set lo up failed; not measured\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<int> counts = quick ? std::vector<int>{SampledModules, 200} : std::vector<int>{100, 1000, 4000};
    const int rounds = quick ? 20 : 400;
    if (!quick && !enterNamespaceOfItsOwn())
        return 77;
    std::vector<Figures> figures(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!measure(counts[i], rounds, quick, figures[i]))
            return 1;
    }
    std::printf("memory beyond the %d modules' fleet: %.1f KiB a module\n", counts.front(),
                static_cast<double>(figures.back().residentKiB - figures.front().residentKiB)
                    / (counts.back() - counts.front()));
    std::printf("CPU per request, %d modules against %d\n", counts.back(), counts.front());
    std::printf("ratio: %.2f\n", figures.back().usPerRequest / figures.front().usPerRequest);
    return 0;
}
