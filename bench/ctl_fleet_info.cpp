// tarnctl info on a fleet: one call for 250 modules against one call for one module, all
// modules in one tarnsim process on loopback, its modules spread over --sim-threads threads
// (default 4) so that the simulator is not what is measured. Prints each time (the median of
// --rounds runs, default 5) and `ratio: X` (fleet call / single call); the goal is at most 2:
// the modules' exchanges overlap, so a call for 250 costs hardly more than the process start-up
// and one module's read. With --quick: 10 modules, one round.
#include "support/loopback.h"
#include "support/simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int StartMs = 60000;
constexpr int RunMs = 120000;

// The milliseconds of one tarnctl info call on `addresses`; -1 when it failed.
double info(const QStringList &arguments)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    ctl.start(QStringLiteral(TARN_CTL_PATH), QStringList{QStringLiteral("info"), QStringLiteral("--json")} + arguments);
    if (!ctl.waitForFinished(RunMs) || ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0) {
        std::fprintf(stderr, "tarnctl info failed:\n%s\n", ctl.readAllStandardOutput().left(2000).constData());
        return -1;
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int optionValue(const QStringList &arguments, const QString &name, int otherwise)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : otherwise;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const int fleetSize = quick ? 10 : 250;
    const int rounds = quick ? 1 : std::max(1, optionValue(arguments, QStringLiteral("--rounds"), 5));
    const int parallel = optionValue(arguments, QStringLiteral("--parallel"), 64);
    const int simThreads = std::max(1, optionValue(arguments, QStringLiteral("--sim-threads"), 4));

    QStringList modules{QStringLiteral("--threads"), QString::number(simThreads)};
    for (int host = 1; host <= fleetSize + 1; ++host)
        modules << QStringLiteral("--module")
                << QStringLiteral("ip=%1,type=%2,version=1.9")
                       .arg(tarn::test::loopbackText(host),
                            host % 2 == 0 ? QStringLiteral("8.0") : QStringLiteral("1.3"));
    QProcess sim;
    QByteArray simOutput;
    if (!tarn::test::startSimProcess(sim, QStringLiteral(TARN_SIM_PATH), modules, StartMs, &simOutput)) {
        std::fprintf(stderr, "tarnsim did not start:\n%s\n", simOutput.constData());
        return 1;
    }

    // The fleet as a range, as a script names it: hosts 2 to fleetSize + 1.
    const QString fleet =
        QStringLiteral("%1-%2").arg(tarn::test::loopbackText(2), tarn::test::loopbackText(fleetSize + 1));
    std::vector<double> singles;
    std::vector<double> fleets;
    for (int round = 0; round < rounds; ++round) {
        singles.push_back(info({tarn::test::loopbackText(1)}));
        fleets.push_back(info({fleet, QStringLiteral("--parallel"), QString::number(parallel)}));
    }
    sim.terminate();
    sim.waitForFinished(10000);
    if (std::any_of(singles.begin(), singles.end(), [](double ms) { return ms < 0; })
        || std::any_of(fleets.begin(), fleets.end(), [](double ms) { return ms < 0; }))
        return 1;
    const double single = median(singles);
    const double many = median(fleets);
    std::printf("one module: %.1f ms\n", single);
    std::printf("%d modules in one call, --parallel %d: %.1f ms (%.2f ms a module)\n", fleetSize, parallel, many,
                many / fleetSize);
    std::printf("ratio: %.3f\n", many / single);
    return 0;
}
