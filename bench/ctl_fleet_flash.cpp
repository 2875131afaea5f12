// tarnctl's fleet upgrade: one module flashed alone against a fleet (1 000 by default) flashed in
// one call with --parallel equal to the fleet, every module on a loopback address of its own.
// Prints each time, tarnctl's peak resident memory for each call, and `ratio: X` (fleet time /
// single time); the goals are a ratio of at most 1.3 (the fleet's steps overlap, the fixed wait
// after the reset above all) and a peak of at most 200 MB with a 60 KB boot file.
//   --modules N     the fleet's size (default 1000, at most 1015)
//   --boot-kb K     the boot file's size in KB (default 60, at most 63)
//   --sims P        tarnsim processes the fleet is spread over (default 4); the lone module has
//                   a tarnsim of its own
//   --quick         5 modules and a web bundle alone (an upload, no reset and no wait for the
//                   flashing), to show in a few seconds that the bench still runs to its end.
// The peak is the child's own high-water mark (getrusage of the children, read after each call
// while the simulators still run, so that only tarnctl has been reaped).
#include "support/bootfilebytes.h"
#include "support/loopback.h"
#include "webload/webbundle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int StartMs = 120000;
constexpr int RunMs = 300000;
constexpr int HostsPerNetwork = 254;
constexpr int Networks = 4;
const QString HttpPort = QStringLiteral("18480");

struct Settings {
    int modules = 1000;
    int bootKb = 60;
    int sims = 4;
    bool quick = false;
};

std::optional<int> intAfter(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    bool ok = false;
    const int value = arguments[at + 1].toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

Settings readSettings(const QStringList &arguments)
{
    Settings settings;
    settings.quick = arguments.contains(QStringLiteral("--quick"));
    if (settings.quick) {
        settings.modules = 5;
        settings.sims = 1;
    }
    settings.modules = intAfter(arguments, QStringLiteral("--modules")).value_or(settings.modules);
    settings.bootKb = intAfter(arguments, QStringLiteral("--boot-kb")).value_or(settings.bootKb);
    settings.sims = intAfter(arguments, QStringLiteral("--sims")).value_or(settings.sims);
    return settings;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray bytesOf(const tarn::protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A boot file of device type 1.3, firmware 2.0, needing 1.0, of `kb` KB in all.
QByteArray bootFile(int kb)
{
    const std::size_t total = static_cast<std::size_t>(kb) * 1024;
    return bytesOf(tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, total - 34));
}

// A two-file site: a bundle of 1 132 bytes, 18 blocks.
QByteArray webBundle()
{
    const std::string page(1000, 'p');
    const std::string style(100, 's');
    const auto view = [](const std::string &text) {
        return tarn::protocol::ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    };
    return bytesOf(tarn::webload::BuildWebBundle({{"index.htm", view(page)}, {"style.css", view(style)}}).value());
}

// The i-th loopback address of the bench: four networks of 254 hosts.
QString address(int index)
{
    return tarn::test::loopbackText(index % HostsPerNetwork + 1, index / HostsPerNetwork);
}

// The largest resident size of any child reaped so far, in MB.
double childrenPeakMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

struct Flash {
    qint64 ms = -1;
    double peakMb = 0;
};

// One tarnctl flash of `files`; its time (-1 when it failed) and the children's peak after it.
Flash flash(const QStringList &addresses, const QStringList &files)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    ctl.start(QStringLiteral(TARN_CTL_PATH),
              QStringList{QStringLiteral("flash")} + addresses + files
                  + QStringList{QStringLiteral("--http-port"), HttpPort, QStringLiteral("--parallel"),
                                QString::number(addresses.size())});
    Flash result;
    if (!ctl.waitForFinished(RunMs) || ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0) {
        std::fprintf(stderr, "tarnctl flash failed:\n%s\n", ctl.readAllStandardOutput().right(4000).constData());
        if (ctl.state() != QProcess::NotRunning) {
            ctl.kill();
            ctl.waitForFinished(10000);
        }
        return result;
    }
    result.ms = clock.elapsed();
    result.peakMb = childrenPeakMb();
    return result;
}

// One tarnsim process serving `addresses`, up and ready; nothing when it did not start.
std::unique_ptr<QProcess> startSim(const QStringList &addresses)
{
    QStringList arguments{QStringLiteral("--reboot-seconds"), QStringLiteral("1"), QStringLiteral("--http-port"),
                          HttpPort};
    for (const QString &module : addresses)
        arguments << QStringLiteral("--module") << QStringLiteral("ip=%1,type=1.3,version=1.9").arg(module);
    auto sim = std::make_unique<QProcess>();
    sim->setProcessChannelMode(QProcess::MergedChannels);
    sim->start(QStringLiteral(TARN_SIM_PATH), arguments);
    sim->waitForStarted(StartMs);
    QByteArray output;
    QElapsedTimer started;
    started.start();
    while (!output.contains("tarnsim ready") && started.elapsed() < StartMs && sim->state() == QProcess::Running) {
        sim->waitForReadyRead(1000);
        output += sim->readAll();
    }
    if (!output.contains("tarnsim ready")) {
        std::fprintf(stderr, "tarnsim did not start:\n%s\n", output.right(4000).constData());
        return nullptr;
    }
    // Its further lines are not read: trace is off, and a module says little else.
    return sim;
}

void stopAll(std::vector<std::unique_ptr<QProcess>> &sims)
{
    for (const auto &sim : sims)
        sim->terminate();
    for (const auto &sim : sims)
        sim->waitForFinished(10000);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Settings settings = readSettings(QCoreApplication::arguments());
    if (settings.modules < 1 || settings.modules + 1 > HostsPerNetwork * Networks || settings.sims < 1
        || settings.sims > settings.modules || settings.bootKb < 1 || settings.bootKb > 63) {
        std::fprintf(stderr, "usage: ctl_fleet_flash [--quick] [--modules 1..%d] [--boot-kb 1..63] [--sims P]\n",
                     HostsPerNetwork * Networks - 1);
        return 2;
    }
    QTemporaryDir dir;
    const QString boot = dir.filePath(QStringLiteral("fw.bin"));
    const QString site = dir.filePath(QStringLiteral("site.web"));
    if (!dir.isValid() || !writeFile(boot, bootFile(settings.bootKb)) || !writeFile(site, webBundle()))
        return 1;
    const QStringList files = settings.quick
        ? QStringList{QStringLiteral("--web"), site}
        : QStringList{QStringLiteral("--boot"), boot, QStringLiteral("--without-web")};

    // The lone module is the last address, in a tarnsim of its own; the fleet is spread evenly.
    const QString single = address(settings.modules);
    QStringList fleet;
    for (int i = 0; i < settings.modules; ++i)
        fleet.append(address(i));
    std::vector<std::unique_ptr<QProcess>> sims;
    const auto start = [&sims](const QStringList &addresses) {
        auto sim = startSim(addresses);
        if (!sim)
            return false;
        sims.push_back(std::move(sim));
        return true;
    };
    bool started = start({single});
    for (int p = 0; started && p < settings.sims; ++p) {
        const qsizetype from = fleet.size() * p / settings.sims;
        const qsizetype to = fleet.size() * (p + 1) / settings.sims;
        started = start(fleet.mid(from, to - from));
    }
    if (!started) {
        stopAll(sims);
        return 1;
    }

    const Flash alone = flash({single}, files);
    const Flash all = alone.ms > 0 ? flash(fleet, files) : Flash{};
    stopAll(sims);
    if (alone.ms <= 0 || all.ms <= 0)
        return 1;
    std::printf("boot file: %s\n",
                settings.quick ? "none (a web bundle alone)"
                               : qPrintable(QStringLiteral("%1 KB").arg(settings.bootKb)));
    std::printf("tarnsim: %d process(es) for the fleet (%d modules each at most), one for the lone module\n",
                settings.sims, (settings.modules + settings.sims - 1) / settings.sims);
    std::printf("single module: %.2f s, tarnctl peak RSS %.1f MB\n", static_cast<double>(alone.ms) / 1000.0,
                alone.peakMb);
    std::printf("%d modules, --parallel %d: %.2f s, tarnctl peak RSS %.1f MB\n", settings.modules, settings.modules,
                static_cast<double>(all.ms) / 1000.0, all.peakMb);
    std::printf("peak RSS: %.1f MB\n", all.peakMb);
    std::printf("ratio: %.3f\n", static_cast<double>(all.ms) / static_cast<double>(alone.ms));
    return 0;
}
