// tarnctl's fleet upgrade: one module flashed alone against 50 flashed with --parallel 50, all
// in one tarnsim process on loopback, in one run. Prints each time and `ratio: X` (fleet time /
// single time); the goal is at most 1.3: the fleet's steps overlap, so 50 modules take hardly
// longer than one. With --quick: 5 modules and a web bundle alone (an upload, no reset and
// no wait for the flashing), to show in a few seconds that the bench still runs to its end.
#include "support/loopback.h"
#include "webload/webbundle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

int FleetSize = 50;
constexpr int StartMs = 60000;
constexpr int RunMs = 180000;
const QString HttpPort = QStringLiteral("18480");

QByteArray bootFile()
{
    // The 18-byte header at offset 16: signature, device type 1.3, firmware 2.0, minimum 1.0.
    QByteArray file(16, '\x11');
    file += "Korvan";
    file += QByteArray::fromHex("00010003"
                                "00020000"
                                "00010000");
    for (int i = 0; i < 4000; ++i)
        file += static_cast<char>(i * 7);
    return file;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A two-file site: a bundle of 1 132 bytes, 18 blocks.
QByteArray webBundle()
{
    const std::string page(1000, 'p');
    const std::string style(100, 's');
    const auto view = [](const std::string &text) {
        return tarn::protocol::ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    };
    const auto built = tarn::webload::BuildWebBundle({{"index.htm", view(page)}, {"style.css", view(style)}});
    const auto &bytes = built.value();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// One tarnctl flash of `files` ("--boot fw.bin --without-web" or "--web site.web"); the milliseconds it took,
// or -1 when it failed.
qint64 flash(const QStringList &addresses, const QStringList &files, int parallel)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    ctl.start(QStringLiteral(TARN_CTL_PATH),
              QStringList{QStringLiteral("flash")} + addresses + files
                  + QStringList{QStringLiteral("--http-port"), HttpPort, QStringLiteral("--parallel"),
                                QString::number(parallel)});
    if (!ctl.waitForFinished(RunMs) || ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0) {
        std::fprintf(stderr, "tarnctl flash failed:\n%s\n", ctl.readAllStandardOutput().constData());
        return -1;
    }
    return clock.elapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    if (quick)
        FleetSize = 5;
    QTemporaryDir dir;
    const QString boot = dir.filePath(QStringLiteral("fw.bin"));
    const QString site = dir.filePath(QStringLiteral("site.web"));
    if (!dir.isValid() || !writeFile(boot, bootFile()) || !writeFile(site, webBundle()))
        return 1;
    const QStringList files = quick ? QStringList{QStringLiteral("--web"), site}
                                    : QStringList{QStringLiteral("--boot"), boot, QStringLiteral("--without-web")};

    QStringList modules;
    QStringList addresses;
    for (int host = 1; host <= FleetSize + 1; ++host) {
        addresses.append(tarn::test::loopbackText(host));
        modules << QStringLiteral("--module") << QStringLiteral("ip=%1,type=1.3,version=1.9").arg(addresses.last());
    }
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(
        QStringLiteral(TARN_SIM_PATH),
        QStringList{QStringLiteral("--reboot-seconds"), QStringLiteral("1"), QStringLiteral("--http-port"), HttpPort}
            + modules);
    sim.waitForStarted(StartMs);
    QByteArray simOutput;
    QElapsedTimer started;
    started.start();
    while (!simOutput.contains("tarnsim ready") && started.elapsed() < StartMs && sim.state() == QProcess::Running) {
        sim.waitForReadyRead(1000);
        simOutput += sim.readAll();
    }
    if (!simOutput.contains("tarnsim ready")) {
        std::fprintf(stderr, "tarnsim did not start:\n%s\n", simOutput.constData());
        return 1;
    }

    const qint64 single = flash({addresses.first()}, files, 1);
    const qint64 fleet = flash(addresses.mid(1), files, FleetSize);
    sim.terminate();
    sim.waitForFinished(10000);
    if (single <= 0 || fleet <= 0)
        return 1;
    std::printf("single module: %.2f s\n", static_cast<double>(single) / 1000.0);
    std::printf("%d modules, --parallel %d: %.2f s\n", FleetSize, FleetSize, static_cast<double>(fleet) / 1000.0);
    std::printf("ratio: %.3f\n", static_cast<double>(fleet) / static_cast<double>(single));
    return 0;
}
