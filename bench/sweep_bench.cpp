// The sweep of a /20 (4096 addresses, 4094 asked) holding 250 simulated modules on loopback,
// in-process: how many are found, and how long the sweep took against its plan,
// ratio = sweep time / (addresses / rate + quiet time).
//
//   sweep_bench [--rate N] [--quick]
//
// --quick sweeps a /26 with 5 modules, to show the bench still runs (no figure is judged).
// The modules answer on a port the bench holds on 0.0.0.0 for its whole run, so the requests to
// the addresses without a module end there instead of at a program elsewhere on this host that
// listens on the discovery port.
#include "discovery/addresssweep.h"
#include "sim/simulator.h"
#include "support/loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

using namespace tarn;

namespace {

struct Plan {
    int prefix = 20;
    int modules = 250;
    int rate = 2000;
    int quietMs = 500;
};

std::unique_ptr<sim::Simulator> startModules(quint32 base, const Plan &plan, quint16 port, QString *error)
{
    sim::SimOptions options;
    options.listenForBroadcast = false;
    options.ports = sim::Ports{port, 0, 0, 0, 0};
    const quint32 size = 1U << (32 - plan.prefix);
    const quint32 step = size / static_cast<quint32>(plan.modules + 1);
    for (int i = 0; i < plan.modules; ++i) {
        sim::ModuleConfig config = sim::defaultModuleConfig(static_cast<std::size_t>(i));
        const quint32 address = base + step * static_cast<quint32>(i + 1);
        config.address = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
        options.modules.push_back(config);
    }
    auto simulator = std::make_unique<sim::Simulator>(options);
    if (!simulator->start(error))
        return nullptr;
    return simulator;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Plan plan;
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--quick")))
        plan = Plan{26, 5, 1000, 200};
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rate")); at >= 0 && at + 1 < arguments.size())
        plan.rate = arguments.at(at + 1).toInt();

    QUdpSocket holder;
    if (!holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        std::printf("sweep_bench: no port: %s\n", qPrintable(holder.errorString()));
        return 1;
    }
    // The test allocator's network for this process, widened to the block of the bench's size.
    const quint32 mask = ~((1U << (32 - plan.prefix)) - 1);
    const quint32 base = test::loopbackAddress(1).toIPv4Address() & mask;
    QString error;
    const auto simulator = startModules(base, plan, holder.localPort(), &error);
    if (!simulator) {
        std::printf("sweep_bench: modules did not start: %s\n", qPrintable(error));
        return 1;
    }

    discovery::AddressSweep sweep;
    discovery::SweepSettings settings;
    settings.ranges = {{base + 1, base + ~mask - 1}};
    settings.rate = plan.rate;
    settings.quietTimeMs = plan.quietMs;
    settings.port = holder.localPort();
    QElapsedTimer clock;
    QObject::connect(&sweep, &discovery::AddressSweep::finished, &app, [&] { app.exit(0); });
    // Requests to addresses without a module land here; read them so the buffer never fills.
    QObject::connect(&holder, &QUdpSocket::readyRead, &app, [&holder] {
        while (holder.hasPendingDatagrams())
            holder.receiveDatagram();
    });
    clock.start();
    if (!sweep.start(settings)) {
        std::printf("sweep_bench: rate %d is out of bounds\n", plan.rate);
        return 1;
    }
    const qint64 planned = discovery::AddressSweep::plannedMs(sweep.addressCount(), plan.rate, plan.quietMs);
    QTimer::singleShot(static_cast<int>(planned * 3 + 10000), &app, [&app] { app.exit(1); });
    if (app.exec() != 0) {
        std::printf("sweep_bench: the sweep did not end\n");
        return 1;
    }
    const qint64 elapsed = clock.elapsed();
    std::printf("swept %s/%d: %llu addresses at %d a second, %d ms quiet\n", qPrintable(QHostAddress(base).toString()),
                plan.prefix, static_cast<unsigned long long>(sweep.addressCount()), plan.rate, plan.quietMs);
    std::printf("found: %zu of %d modules\n", sweep.modules().size(), plan.modules);
    std::printf("time: %lld ms, planned %lld ms\n", static_cast<long long>(elapsed), static_cast<long long>(planned));
    std::printf("ratio: %.3f\n", static_cast<double>(elapsed) / static_cast<double>(planned));
    return 0;
}
