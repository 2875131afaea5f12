// tarngate, the gateway that polls Tarn modules once and serves their values to a plant's own
// systems: Modbus TCP, MQTT and Prometheus metrics, as its configuration file says.
#include "gate/core/gateconfig.h"
#include "gate/gatelog.h"
#include "gate/gateway.h"

#include "common/exitstatus.h"
#include "common/interruption.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

QString helpText()
{
    // %1 is filled from the same constant that gives --config its default, so the text and the
    // behaviour stay in step.
    return QStringLiteral("Usage: tarngate [--config FILE] [--check]\n"
                          "Polls Tarn modules once each and serves their values over Modbus TCP, MQTT and Prometheus\n"
                          "metrics, as its configuration file says.\n\n"
                          "Options:\n"
                          "  --config FILE  the configuration (YAML); default %1\n"
                          "  --check        check the configuration and exit: 0 when it is good, 2 with a message\n"
                          "                 that names the line and the key when it is not\n"
                          "  -h, --help     this text\n"
                          "  -V, --version  the version\n\n"
                          "Servers listen on loopback unless the file names another address; the MQTT password and a\n"
                          "client key are read from files that only tarngate's user may read.\n\n"
                          "Exit status: 0 done; 2 the command line or the configuration is wrong (nothing served).\n")
        .arg(QLatin1String(tarn::gate::DefaultConfigPath));
}

void print(std::FILE *stream, const QString &text)
{
    // The temporary byte array lives until the end of this statement, so its pointer holds for the
    // whole fputs() call.
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// The service manager's view of the daemon, when it runs under one (nothing is sent otherwise):
// ready once serving, a watchdog ping at half the interval it asks for, stopping at the end.
class ServiceNotifier {
public:
    void ready()
    {
        // The 0 keeps the notification variables in the environment, where the later watchdog and
        // stopping messages still need them.
        sd_notify(0, "READY=1");
        std::uint64_t intervalUs = 0;
        // Zero means that no watchdog is asked for and a negative value is an error; either way no
        // pings are sent.
        if (sd_watchdog_enabled(0, &intervalUs) <= 0 || intervalUs == 0)
            return;
        QObject::connect(&m_watchdog, &QTimer::timeout, &m_watchdog, [] { sd_notify(0, "WATCHDOG=1"); });
        // Microseconds divided by 2000 are half the interval in milliseconds: 30000000 gives a
        // ping every 15000 ms. Below 2000 the division gives 0, which would fire at every turn of
        // the event loop, so 1 is the least. The pings come from that loop, so a blocked loop ends
        // them.
        m_watchdog.start(static_cast<int>(std::max<std::uint64_t>(intervalUs / 2000, 1)));
    }
    void stopping()
    {
        m_watchdog.stop();
        sd_notify(0, "STOPPING=1");
    }

private:
    QTimer m_watchdog;
};

} // namespace

int main(int argc, char *argv[])
{
    // One line per event on standard error, its category first; QT_MESSAGE_PATTERN overrides it.
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarngate"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));

    QCommandLineParser parser;
    // The options carry no descriptions: the parser only recognises them, and the text printed is
    // helpText().
    const QCommandLineOption configOption(QStringLiteral("config"), QString(), QStringLiteral("FILE"),
                                          QLatin1String(tarn::gate::DefaultConfigPath));
    const QCommandLineOption checkOption(QStringLiteral("check"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    parser.addOptions({configOption, checkOption, helpOption, versionOption});
    // parse() returns where process() would print and exit by itself, so the message and status
    // stay with main. Positional arguments are no error to it, hence the second test: "tarngate
    // foo" reports unexpected argument 'foo'.
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
            ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().value(0))
            : parser.errorText();
        print(stderr, QStringLiteral("tarngate: %1 (see tarngate --help)\n").arg(why));
        return tarn::common::ExitUsage;
    }
    // Help and version come before the configuration is loaded, so they work with a missing or
    // broken file.
    if (parser.isSet(helpOption)) {
        print(stdout, helpText());
        return tarn::common::ExitOk;
    }
    if (parser.isSet(versionOption)) {
        print(stdout, QStringLiteral("tarngate " TARN_VERSION "\n"));
        return tarn::common::ExitOk;
    }

    const std::string path = parser.value(configOption).toLocal8Bit().toStdString();
    const auto config = tarn::gate::loadGateConfig(path);
    if (!config) {
        print(stderr, QStringLiteral("tarngate: %1\n").arg(QString::fromStdString(config.error().text(path))));
        return tarn::common::ExitUsage;
    }
    // The check ends before a Gateway exists: it binds no port, so it does not find a listen
    // address in use.
    if (parser.isSet(checkOption)) {
        print(stdout,
              QStringLiteral("%1: good, %2 module(s)\n").arg(QString::fromStdString(path)).arg(config->modules.size()));
        return tarn::common::ExitOk;
    }

    // SIGTERM and SIGINT from here on end the gateway through its own stop.
    tarn::common::Interruption interruption;
    tarn::gate::Gateway gateway(*config);
    if (const auto refused = gateway.listen()) {
        print(stderr, QStringLiteral("tarngate: %1\n").arg(QString::fromStdString(refused->text(path))));
        return tarn::common::ExitUsage;
    }
    ServiceNotifier notifier;
    QObject::connect(&interruption, &tarn::common::Interruption::signalled, &gateway, [&](int count) {
        // The first signal has already begun the stop, and stopped() ends the program; later ones
        // change nothing.
        if (count > 1)
            return;
        qCInfo(lcGate) << "stopping";
        notifier.stopping();
        gateway.stop();
    });
    QObject::connect(&gateway, &tarn::gate::Gateway::stopped, &application, &QCoreApplication::quit);
    gateway.start();
    // The listeners are bound by now, so a client started on this message can connect; it is
    // served once exec() runs the event loop.
    notifier.ready();
    // quit() makes exec() return 0, so a stop by signal counts as success.
    return application.exec() == 0 ? tarn::common::ExitOk : tarn::common::ExitFailed;
}
