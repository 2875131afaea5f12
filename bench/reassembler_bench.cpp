// Throughput of PacketReassembler against a bare checksum loop over the same bytes.
//
// The stream holds valid packets of the sizes the modules send (9 to 200 bytes) and is fed in
// reads of random sizes, as TCP delivers it. The last line, "ratio: X", is the reassembler's
// time divided by that of the checksum loop over the same packets, which is the work no
// receiver can skip; the goal is at most 2.0. For scale, the line before it compares with one
// checksum over the whole stream as a single buffer, which no receiver of ~100-byte packets
// can match: it pays one call per 4 MB instead of one per packet. With --quick: a 256 KiB stream
// and a short minimum time, to show that the bench still runs to its end.
#include "protocol/checksum.h"
#include "protocol/packet.h"
#include "protocol/packetreassembler.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace tarn::protocol;

namespace {

std::atomic<std::size_t> g_allocations{0};
std::size_t g_streamBytes = 4 * 1024 * 1024; // set before the stream is first built

struct Stream {
    Bytes bytes;
    std::vector<std::size_t> readSizes;
    std::size_t packets = 0;
};

const Stream &stream()
{
    static const Stream s = [] {
        Stream out;
        std::mt19937 random(20261215);
        std::uniform_int_distribution<std::size_t> dataLength(1, 192);
        std::uniform_int_distribution<int> byte(0, 255);
        while (out.bytes.size() < g_streamBytes) {
            Bytes data(dataLength(random));
            for (auto &b : data)
                b = static_cast<std::uint8_t>(byte(random));
            const Bytes packet = buildPacket(0x0023, 0, data);
            out.bytes.insert(out.bytes.end(), packet.begin(), packet.end());
            ++out.packets;
        }
        std::uniform_int_distribution<std::size_t> readSize(1, 1460);
        for (std::size_t fed = 0; fed < out.bytes.size();) {
            const std::size_t n = std::min(readSize(random), out.bytes.size() - fed);
            out.readSizes.push_back(n);
            fed += n;
        }
        return out;
    }();
    return s;
}

void BM_Reassembler(benchmark::State &state)
{
    const Stream &s = stream();
    std::size_t delivered = 0;
    std::uint64_t sink = 0;
    PacketReassembler reassembler([&](const ReceivedPacket &packet) {
        ++delivered;
        sink += packet.data.size();
    });
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load(std::memory_order_relaxed);
        ByteView rest(s.bytes);
        for (const std::size_t n : s.readSizes) {
            reassembler.feed(rest.first(n));
            rest = rest.subspan(n);
        }
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    benchmark::DoNotOptimize(sink);
    if (delivered != s.packets * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("not every packet was delivered");
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes.size()) * state.iterations());
    state.counters["allocs_per_pass"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_Checksum(benchmark::State &state)
{
    const Stream &s = stream();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeChecksum(s.bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes.size()) * state.iterations());
}

// The checksum each packet needs, packet by packet: the work no receiver can skip.
void BM_ChecksumPerPacket(benchmark::State &state)
{
    const Stream &s = stream();
    for (auto _ : state) {
        ByteView rest(s.bytes);
        std::uint32_t sum = 0;
        while (!rest.empty()) {
            const std::size_t length = FrameOverhead + readU16(rest, 4);
            sum += ComputeChecksum(rest.first(length - ChecksumSize));
            rest = rest.subspan(length);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes.size()) * state.iterations());
}

// Keeps the time per iteration of each benchmark, by name, so that main() can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                timePerIteration[run.run_name.function_name] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> timePerIteration;
};

} // namespace

void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The replacement pair below is matched (malloc and free); g++ cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

int main(int argc, char **argv)
{
    // --quick is ours; the rest goes to the benchmark library.
    bool quick = false;
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]) == "--quick")
            quick = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (quick)
        g_streamBytes = 256 * 1024;
    const double minTime = quick ? 0.05 : 1.0;
    benchmark::RegisterBenchmark("BM_Reassembler", BM_Reassembler)->Unit(benchmark::kMillisecond)->MinTime(minTime);
    benchmark::RegisterBenchmark("BM_Checksum", BM_Checksum)->Unit(benchmark::kMillisecond)->MinTime(minTime);
    benchmark::RegisterBenchmark("BM_ChecksumPerPacket", BM_ChecksumPerPacket)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double reassembler = reporter.timePerIteration["BM_Reassembler"];
    const double checksum = reporter.timePerIteration["BM_Checksum"];
    const double perPacket = reporter.timePerIteration["BM_ChecksumPerPacket"];
    if (reassembler <= 0 || checksum <= 0 || perPacket <= 0) {
        std::fprintf(stderr, "missing a measurement\n");
        return 1;
    }
    std::printf("packets per pass: %zu, bytes per pass: %zu\n", stream().packets, stream().bytes.size());
    std::printf("reassembler / one checksum over the whole stream: %.2f\n", reassembler / checksum);
    std::printf("ratio: %.2f\n", reassembler / perPacket);
    return 0;
}
