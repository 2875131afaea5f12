// The MQTT bridge against a real mosquitto broker started by the test with its own
// configuration on the test's loopback network, and Debian's mosquitto_sub / mosquitto_pub as
// the clients, over pollers of modules simulated in the test's own process. Subscribers print
// each message as "<retain> <topic> <payload>": a late subscriber sees retained ones with 1.
#include "gate/mqttbridge.h"

#include "gate/core/hadiscovery.h"
#include "gate/core/mqtttopics.h"
#include "live/poller.h"
#include "protocol/constants.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <memory>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

// Generous for a loaded machine: every wait ends as soon as its condition holds.
constexpr int WaitMs = 30000;
constexpr int BoardHost = 1;
constexpr int BoxHost = 2;
constexpr int BrokerHost = 10;
constexpr int PasswordBrokerHost = 11;
constexpr int TlsBrokerHost = 12;

QString program(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name), {u"/usr/sbin"_s, u"/usr/bin"_s});
}

// The bridge's log lines, for the commands it refuses.
QStringList &logged()
{
    static QStringList lines;
    return lines;
}
QtMessageHandler previousHandler = nullptr;
void keepLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logged() << message;
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

// A broker of the test's own: no persistence, one loopback listener, anonymous clients unless
// `extra` configures otherwise. It runs as the test's own user, so that it reads the test's files.
class Broker {
public:
    Broker(QString host, quint16 port, QString extra = u"allow_anonymous true\n"_s)
        : m_host(std::move(host))
        , m_port(port)
        , m_extra(std::move(extra))
    {
    }
    ~Broker() { stop(); }

    bool start()
    {
        QFile config(m_dir.filePath(u"mosquitto.conf"_s));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        config.write(u"listener %1 %2\npersistence false\nuser %3\n"_s.arg(m_port).arg(m_host, user).toUtf8()
                     + m_extra.toUtf8());
        config.close();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(program("mosquitto"), {u"-c"_s, config.fileName()});
        if (!m_process->waitForStarted(WaitMs))
            return false;
        QByteArray log;
        // The broker says when it listens.
        while (!log.contains("running") && m_process->state() == QProcess::Running)
            if (m_process->waitForReadyRead(WaitMs))
                log += m_process->readAll();
            else
                break;
        return log.contains("running");
    }
    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate(); // by its own process, as the broker going away
        if (!m_process->waitForFinished(WaitMs))
            m_process->kill();
        m_process.reset();
    }
    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_host;
    quint16 m_port;
    QString m_extra;
    std::unique_ptr<QProcess> m_process;
};

// mosquitto_sub on some topics, its lines kept as they come.
class Subscriber {
public:
    Subscriber(const Broker &broker, const QStringList &topics)
    {
        QStringList arguments{u"-h"_s, broker.host(), u"-p"_s, QString::number(broker.port()),
                              u"-q"_s, u"1"_s,        u"-F"_s, u"%r %t %p"_s};
        for (const QString &topic : topics)
            arguments << u"-t"_s << topic;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_process.readAllStandardOutput();
            qsizetype end = 0;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        });
        m_process.start(program("mosquitto_sub"), arguments);
    }
    ~Subscriber()
    {
        m_process.kill();
        m_process.waitForFinished(WaitMs);
    }
    bool sees(const QString &line) const { return m_lines.contains(line); }
    bool seesStart(const QString &start) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &line) { return line.startsWith(start); });
    }
    const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

bool run(const QString &name, const QStringList &arguments, const QString &directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program(name.toLatin1().constData()), arguments);
    const bool done = process.waitForFinished(WaitMs) && process.exitCode() == 0;
    if (!done)
        qWarning().noquote() << name << arguments.join(u' ') << ":" << process.readAll();
    return done;
}

// A certificate authority (ca.crt) and, signed by it, a certificate for `address` (server.crt,
// server.key), both in `directory`; another authority's certificate as other-ca.crt.
bool makeCertificates(const QString &directory, const QString &address)
{
    const QString days = u"2"_s;
    return run(u"openssl"_s,
               {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"ca.key"_s, u"-out"_s,
                u"ca.crt"_s, u"-days"_s, days, u"-subj"_s, u"/CN=test-ca"_s},
               directory)
        && run(u"openssl"_s,
               {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"other-ca.key"_s,
                u"-out"_s, u"other-ca.crt"_s, u"-days"_s, days, u"-subj"_s, u"/CN=other-ca"_s},
               directory)
        && run(u"openssl"_s,
               {u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"server.key"_s, u"-out"_s,
                u"server.csr"_s, u"-subj"_s, u"/CN="_s + address, u"-addext"_s, u"subjectAltName=IP:"_s + address},
               directory)
        && run(u"openssl"_s,
               {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.crt"_s, u"-CAkey"_s, u"ca.key"_s,
                u"-CAcreateserial"_s, u"-out"_s, u"server.crt"_s, u"-days"_s, days, u"-copy_extensions"_s, u"copy"_s},
               directory);
}

int publish(const Broker &broker, const QString &topic, const QString &payload)
{
    QProcess pub;
    pub.start(program("mosquitto_pub"),
              {u"-h"_s, broker.host(), u"-p"_s, QString::number(broker.port()), u"-q"_s, u"1"_s, u"-t"_s, topic,
               u"-m"_s, payload});
    pub.waitForFinished(WaitMs);
    return pub.exitCode();
}

quint16 freePort(const QHostAddress &address)
{
    QTcpServer probe;
    probe.listen(address, 0);
    return probe.serverPort();
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

} // namespace

class TestMqttBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(keepLog);
        sim::SimOptions options = inProcessOptions(sim::Ports{0, 0, 0, protocol::MainPort, 0});
        sim::ModuleConfig board = moduleAt(loopbackAddress(BoardHost), 0);
        board.deviceType = 0x00010003;
        sim::ModuleConfig box = moduleAt(loopbackAddress(BoxHost), 1);
        box.deviceType = 0x00080000;
        options.modules = {board, box};
        m_simulator = startSimulator(options);
        QVERIFY(m_simulator);

        const QHostAddress brokerAddress = loopbackAddress(BrokerHost);
        m_broker = std::make_unique<Broker>(brokerAddress.toString(), freePort(brokerAddress));
        QVERIFY(m_broker->start());

        live::PollSettings settings;
        settings.periodMs = 50;
        // Only a module silenced by the test goes offline, however loaded the machine.
        settings.staleMs = 3000;
        m_board = &m_poller.add(loopbackText(BoardHost), settings);
        m_box = &m_poller.add(loopbackText(BoxHost), settings);
        gate::MqttConfig config;
        config.broker = {m_broker->host().toStdString(), m_broker->port()};
        config.clientId = "gate-test";
        config.deadbandVolts = 0.05;
        m_bridge = std::make_unique<gate::MqttBridge>(config, m_poller, [this](const live::ModulePoller &module) {
            return std::string(&module == m_board ? "board" : "box");
        });
        QString error;
        QVERIFY2(m_bridge->start(&error), qPrintable(error));
        m_poller.start();
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge->isConnected() && m_board->hasValues() && m_box->hasValues(), WaitMs);
        m_discovery.gatewayId = "gate-test";
    }

    void cleanupTestCase()
    {
        m_bridge.reset();
        m_poller.stop();
        m_broker.reset();
        qInstallMessageHandler(previousHandler);
    }

    // A subscriber that comes later finds every state, availability and discovery config.
    void retainedForLateSubscriber()
    {
        for (live::ModulePoller *module : {m_board, m_box}) {
            const std::string id = module == m_board ? "board" : "box";
            waitForStates();
            Subscriber late(*m_broker, {u"tarn/#"_s, u"homeassistant/#"_s});
            QTRY_VERIFY_WITH_TIMEOUT(late.sees(u"1 tarn/"_s + text(id) + u"/availability online"_s), WaitMs);
            QStringList expected{u"1 tarn/bridge/status online"_s};
            for (const auto &state : gate::mqtt::stateMessages("tarn", id, module->values()))
                expected << u"1 "_s + text(state.topic + ' ' + state.payload);
            for (const auto &config : gate::mqtt::moduleConfigs(m_discovery, id, module->values()))
                expected << u"1 "_s + text(config.topic + ' ' + config.payload);
            const auto gateway = gate::mqtt::gatewayConfig(m_discovery);
            QVERIFY(gateway.payload.find("\"gate-test\"") != std::string::npos);
            expected << u"1 "_s + text(gateway.topic) + u' ';
            for (const QString &line : expected)
                QTRY_VERIFY2_WITH_TIMEOUT(late.seesStart(line), qPrintable(line), WaitMs);
        }
    }

    // A change is published as the poll sees it; an analog value only beyond the deadband.
    void changePublished()
    {
        Subscriber live(*m_broker, {u"tarn/box/#"_s});
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"1 tarn/box/availability online"_s), WaitMs);
        QCOMPARE(m_simulator->control(m_box->address() + u" analog 3 7.25"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/analog/3 7.25"_s), WaitMs);
        QCOMPARE(m_simulator->control(m_box->address() + u" analog 3 7.27"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(m_box->values().analog[2].volts() - 7.27) < 0.001, WaitMs);
        // Messages arrive in order: once analog 4's is in, 3's would have been before it.
        QCOMPARE(m_simulator->control(m_box->address() + u" analog 4 1.5"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/analog/4 1.50"_s), WaitMs);
        QVERIFY2(!live.seesStart(u"0 tarn/box/analog/3 7.27"_s), qPrintable(live.lines().join(u'\n')));
        QCOMPARE(m_simulator->control(m_box->address() + u" warning temperature on"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/warning/temperature ON"_s), WaitMs);
    }

    // At every heartbeat the voltages are published again, unchanged; other states are not.
    void heartbeatRepublishesVolts()
    {
        gate::MqttConfig config;
        config.broker = {m_broker->host().toStdString(), m_broker->port()};
        config.base = "beat";
        config.clientId = "gate-heartbeat";
        config.discovery = false;
        config.heartbeatS = 1;
        gate::MqttBridge bridge(config, m_poller, [this](const live::ModulePoller &module) {
            return std::string(&module == m_board ? "board" : "box");
        });
        QVERIFY(bridge.start(nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(bridge.isConnected(), WaitMs);
        Subscriber live(*m_broker, {u"beat/box/supply"_s, u"beat/box/output/1"_s});
        // The state as it stands (retained, or live if the subscriber came first), then a beat.
        QTRY_VERIFY_WITH_TIMEOUT(live.lines().filter(u"beat/box/supply "_s).size() >= 2, WaitMs);
        QCOMPARE(live.lines().filter(u"beat/box/output/1"_s).size(), 1);
    }

    // A set is carried out on the module, and the new state published once its read shows it.
    void commandCarriedOut()
    {
        QCOMPARE(m_simulator->control(m_board->address() + u" direction 5 output"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT((m_board->values().lineInputs & (1U << 4)) == 0, WaitMs);
        Subscriber live(*m_broker, {u"tarn/board/line/5"_s, u"tarn/box/threshold"_s, u"tarn/box/output/3"_s});
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"1 tarn/board/line/5 OFF"_s) && live.sees(u"1 tarn/box/output/3 OFF"_s),
                                 WaitMs);
        QCOMPARE(publish(*m_broker, u"tarn/board/line/5/set"_s, u"ON"_s), 0);
        QCOMPARE(publish(*m_broker, u"tarn/box/threshold/set"_s, u"3.5"_s), 0);
        QCOMPARE(publish(*m_broker, u"tarn/box/output/3/set"_s, u"ON"_s), 0);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/board/line/5 ON"_s), WaitMs);
        QVERIFY((m_board->values().lineStates & (1U << 4)) != 0);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/threshold 3.50"_s), WaitMs);
        QCOMPARE(m_box->values().threshold.volts(), 3.5);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/output/3 ON"_s), WaitMs);
        QVERIFY((m_box->values().outputs & (1U << 2)) != 0);
    }

    // A set on an input line changes nothing on the module, and says why in the log.
    void setOnInputLineRefused()
    {
        QCOMPARE(m_simulator->control(m_board->address() + u" direction 2 input"_s), u"ok"_s);
        QCOMPARE(m_simulator->control(m_board->address() + u" line 2 off"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT((m_board->values().lineInputs & 2U) != 0 && (m_board->values().lineStates & 2U) == 0,
                                 WaitMs);
        logged().clear();
        QCOMPARE(publish(*m_broker, u"tarn/board/line/2/set"_s, u"ON"_s), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logged().join(u'\n').contains(u"line 2 is an input"_s), WaitMs);
        const quint64 polls = m_board->pollCount();
        QTRY_VERIFY_WITH_TIMEOUT(m_board->pollCount() > polls + 1, WaitMs);
        QCOMPARE(m_board->values().lineStates & 2U, 0U);
    }

    // A line that turns trades its switch for a binary sensor: the old config removed first.
    void directionChangeRediscovers()
    {
        QCOMPARE(m_simulator->control(m_board->address() + u" direction 6 output"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT((m_board->values().lineInputs & (1U << 5)) == 0, WaitMs);
        const QString node = u"tarn_"_s + text(gate::mqtt::macText(m_board->values().mac));
        const QString switchTopic = u"homeassistant/switch/"_s + node + u"/line_6/config"_s;
        const QString sensorTopic = u"homeassistant/binary_sensor/"_s + node + u"/line_6/config"_s;
        Subscriber live(*m_broker, {switchTopic, sensorTopic, u"tarn/board/line/6/direction"_s});
        QTRY_VERIFY_WITH_TIMEOUT(live.seesStart(u"1 "_s + switchTopic + u" {"_s), WaitMs);
        QCOMPARE(m_simulator->control(m_board->address() + u" direction 6 input"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(live.seesStart(u"0 "_s + sensorTopic + u" {"_s), WaitMs);
        const QStringList &lines = live.lines();
        const qsizetype removed = lines.indexOf(u"0 "_s + switchTopic + u' ');
        QVERIFY2(removed >= 0, qPrintable(lines.join(u'\n')));
        QVERIFY(lines.indexOf(u"0 tarn/board/line/6/direction input"_s) >= 0);
    }

    // A module that falls silent goes offline, the other stays online; it comes back.
    void silentModuleOffline()
    {
        Subscriber live(*m_broker, {u"tarn/+/availability"_s});
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"1 tarn/box/availability online"_s), WaitMs);
        QCOMPARE(m_simulator->control(m_box->address() + u" silent on"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/availability offline"_s), WaitMs);
        QVERIFY(!live.seesStart(u"0 tarn/board/availability offline"_s));
        QCOMPARE(m_simulator->control(m_box->address() + u" silent off"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(live.sees(u"0 tarn/box/availability online"_s), WaitMs);
    }

    // The broker goes away and comes back empty: the bridge publishes everything again,
    // values that moved meanwhile as they now stand.
    void brokerRestartRepublishes()
    {
        QSignalSpy connected(m_bridge.get(), &gate::MqttBridge::connectedChanged);
        m_broker->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_bridge->isConnected(), WaitMs);
        QCOMPARE(m_simulator->control(m_box->address() + u" supply 20"_s), u"ok"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_box->values().supply.volts(), 20.0, WaitMs);
        QVERIFY(m_broker->start());
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge->isConnected(), WaitMs);
        QCOMPARE(connected.size(), 2);
        waitForStates();
        Subscriber late(*m_broker, {u"tarn/#"_s, u"homeassistant/#"_s});
        for (const QString &line : {u"1 tarn/bridge/status online"_s, u"1 tarn/box/supply 20.00"_s,
                                    u"1 tarn/board/availability online"_s, u"1 tarn/box/threshold 3.50"_s})
            QTRY_VERIFY2_WITH_TIMEOUT(late.sees(line), qPrintable(line), WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(late.seesStart(u"1 homeassistant/sensor/tarn_"_s), WaitMs);
    }

    // Home Assistant coming back online is answered with every config again.
    void assistantOnlineRepublishes()
    {
        Subscriber live(*m_broker, {u"homeassistant/switch/#"_s});
        QTRY_VERIFY_WITH_TIMEOUT(live.seesStart(u"1 homeassistant/switch/"_s), WaitMs);
        QCOMPARE(publish(*m_broker, u"homeassistant/status"_s, u"online"_s), 0);
        QTRY_VERIFY_WITH_TIMEOUT(live.seesStart(u"0 homeassistant/switch/"_s), WaitMs);
    }

    // The password comes from its file and the broker takes it; a wrong one is refused, and
    // neither is ever printed.
    void passwordFromFile()
    {
        const QHostAddress address = loopbackAddress(PasswordBrokerHost);
        QTemporaryDir dir;
        const QString passwords = dir.filePath(u"passwords"_s);
        Broker broker(address.toString(), freePort(address),
                      u"allow_anonymous false\npassword_file %1\n"_s.arg(passwords));
        QProcess passwd;
        passwd.start(program("mosquitto_passwd"), {u"-b"_s, u"-c"_s, passwords, u"gate"_s, u"Kq7-right"_s});
        QVERIFY(passwd.waitForFinished(WaitMs) && passwd.exitCode() == 0);
        QVERIFY(broker.start());

        const auto secretFile = [&dir](const char *name, const QByteArray &secret) {
            QFile file(dir.filePath(QLatin1String(name)));
            file.open(QIODevice::WriteOnly);
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            file.write(secret + '\n');
            return file.fileName().toStdString();
        };
        gate::MqttConfig config;
        config.broker = {broker.host().toStdString(), broker.port()};
        config.base = "site2";
        config.clientId = "gate-password";
        config.username = "gate";
        config.passwordFile = secretFile("right", "Kq7-right");
        logged().clear();
        {
            gate::MqttBridge bridge(config, m_poller, [](const live::ModulePoller &) { return std::string("m"); });
            QString error;
            QVERIFY2(bridge.start(&error), qPrintable(error));
            QTRY_VERIFY_WITH_TIMEOUT(bridge.isConnected(), WaitMs);
            QSignalSpy stopped(&bridge, &gate::MqttBridge::stopped);
            bridge.stop();
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, WaitMs);
        }
        config.passwordFile = secretFile("wrong", "Kq7-wrong");
        {
            gate::MqttBridge bridge(config, m_poller, [](const live::ModulePoller &) { return std::string("m"); });
            QVERIFY(bridge.start(nullptr));
            QTRY_VERIFY_WITH_TIMEOUT(logged().join(u'\n').contains(u"refused the connection"_s), WaitMs);
            QVERIFY(!bridge.isConnected());
        }
        QVERIFY2(!logged().join(u'\n').contains(u"Kq7"_s), qPrintable(logged().join(u'\n')));
    }

    // With a CA file the bridge speaks TLS and checks the broker's certificate against it.
    void tlsWithCaFile()
    {
        const QHostAddress address = loopbackAddress(TlsBrokerHost);
        QTemporaryDir dir;
        QVERIFY(makeCertificates(dir.path(), address.toString()));
        Broker broker(address.toString(), freePort(address),
                      u"allow_anonymous true\ncafile %1/ca.crt\ncertfile %1/server.crt\nkeyfile %1/server.key\n"_s.arg(
                          dir.path()));
        QVERIFY(broker.start());
        gate::MqttConfig config;
        config.broker = {broker.host().toStdString(), broker.port()};
        config.base = "site3";
        config.clientId = "gate-tls";
        config.caFile = dir.filePath(u"ca.crt"_s).toStdString();
        {
            gate::MqttBridge bridge(config, m_poller, [](const live::ModulePoller &) { return std::string("m"); });
            QVERIFY(bridge.start(nullptr));
            QTRY_VERIFY_WITH_TIMEOUT(bridge.isConnected(), WaitMs);
        }
        // A broker whose certificate another authority signed is not the one meant.
        config.caFile = dir.filePath(u"other-ca.crt"_s).toStdString();
        logged().clear();
        gate::MqttBridge bridge(config, m_poller, [](const live::ModulePoller &) { return std::string("m"); });
        QVERIFY(bridge.start(nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(logged().join(u'\n').contains(u"cannot connect to the broker"_s), WaitMs);
        QVERIFY(!bridge.isConnected());
    }

    // stop() leaves offline retained for the bridge and every module, then says it stopped.
    void stopPublishesOffline()
    {
        QSignalSpy stopped(m_bridge.get(), &gate::MqttBridge::stopped);
        m_bridge->stop();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, WaitMs);
        QVERIFY(!m_bridge->isConnected());
        Subscriber late(*m_broker, {u"tarn/bridge/status"_s, u"tarn/+/availability"_s});
        for (const QString &line : {u"1 tarn/bridge/status offline"_s, u"1 tarn/board/availability offline"_s,
                                    u"1 tarn/box/availability offline"_s})
            QTRY_VERIFY2_WITH_TIMEOUT(late.sees(line), qPrintable(line), WaitMs);
    }

private:
    // Once each module's last state is with the broker, every message published before it is
    // too: a subscriber that comes now sees them all as retained ones.
    void waitForStates()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge->isConnected(), WaitMs);
        Subscriber first(*m_broker, {u"tarn/board/line/19"_s, u"tarn/box/warning/high_voltage"_s});
        // Live or retained, whichever it came as.
        const auto seen = [&first](const QString &topic) {
            return first.seesStart(u"1 "_s + topic + u' ') || first.seesStart(u"0 "_s + topic + u' ');
        };
        QTRY_VERIFY_WITH_TIMEOUT(seen(u"tarn/board/line/19"_s) && seen(u"tarn/box/warning/high_voltage"_s), WaitMs);
    }

    std::unique_ptr<sim::Simulator> m_simulator;
    std::unique_ptr<Broker> m_broker;
    live::Poller m_poller;
    live::ModulePoller *m_board = nullptr;
    live::ModulePoller *m_box = nullptr;
    std::unique_ptr<gate::MqttBridge> m_bridge;
    gate::mqtt::Discovery m_discovery;
};

QTEST_GUILESS_MAIN(TestMqttBridge)
#include "tst_mqttbridge.moc"
