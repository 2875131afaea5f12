// tarngate end to end, as a plant runs it: tarnsim and the gateway as child processes, a broker
// of the test's own, and Debian's clients (mbpoll, mosquitto_sub, promtool) reading what it
// serves, all on the test's own loopback network. tarnsim's control channel moves the values.
#include "support/childrun.h"
#include "support/loopback.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

// Generous for a loaded machine: every wait ends as soon as its condition holds.
constexpr int WaitMs = 20000;
constexpr int BoardHost = 1;
constexpr int BoxHost = 2;
constexpr int GatewayHost = 10;
constexpr int SpareHost = 11; // a second gateway's listeners
constexpr int BrokerHost = 20;
// Each on the test's own addresses, which no other test shares.
constexpr int ModbusPort = 1502;
constexpr int MetricsPort = 9707;
constexpr int BrokerPort = 1883;
constexpr int SimHttpPort = 8080;

// The box is the second module of tarnsim and has no id in the file: its MAC names it.
const QString BoxId = u"000a1b000002"_s;

ChildRun run(const QString &program, const QStringList &arguments, const QString &input = {})
{
    return runChild(program, arguments, WaitMs, input);
}

// The value of one sample ("tarn_up{module=\"board\"}") in a metrics text.
std::optional<QString> sample(const QString &text, const QString &series)
{
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (line.startsWith(series) && line.size() > series.size() && line.at(series.size()) == u' ')
            return line.mid(series.size() + 1).toString();
    }
    return std::nullopt;
}

// The service manager's end of NOTIFY_SOCKET: a Unix datagram socket whose messages
// ("READY=1", "WATCHDOG=1", ...) are kept in the order they came.
class NotifySocket {
public:
    explicit NotifySocket(const QString &path)
        : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
            qFatal("cannot make a notify socket at %s", name.constData());
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            qFatal("cannot bind %s: %s", name.constData(), std::strerror(errno));
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    const QString &path() const { return m_path; }
    const QStringList &messages() const { return m_messages; }
    qsizetype count(const QString &message) const { return m_messages.count(message); }

private:
    void drain()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size <= 0)
                return;
            for (const QString &line : QString::fromUtf8(buffer, size).split(u'\n', Qt::SkipEmptyParts))
                m_messages.append(line);
        }
    }

    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringList m_messages;
};

} // namespace

class TestGateway : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        startBroker();
        m_controlPath = m_dir.filePath(u"control"_s);
        m_sim = startChild(QStringLiteral(TARNSIM_PATH),
                           {u"--module"_s, u"ip=%1,type=1.3"_s.arg(loopbackText(BoardHost)), u"--module"_s,
                            u"ip=%1,type=8.0"_s.arg(loopbackText(BoxHost)), u"--http-port"_s,
                            QString::number(SimHttpPort), u"--control"_s, m_controlPath});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_controlPath), WaitMs);

        m_configPath = writeConfig(u"tarngate.yaml"_s, gatewayConfig(GatewayHost));
        // As systemd runs it: a notify socket and a watchdog of 0.4 s (a ping every 0.2 s).
        m_notify = std::make_unique<NotifySocket>(m_dir.filePath(u"notify"_s));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"NOTIFY_SOCKET"_s, m_notify->path());
        environment.insert(u"WATCHDOG_USEC"_s, u"400000"_s);
        m_gate = startChild(QStringLiteral(TARNGATE_PATH), {u"--config"_s, m_configPath}, environment);
        QTRY_VERIFY_WITH_TIMEOUT(metric(u"tarn_up{module=\"board\"}"_s) == u"1"_s
                                     && metric(u"tarn_up{module=\"%1\"}"_s.arg(BoxId)) == u"1"_s,
                                 WaitMs);
    }

    void cleanupTestCase()
    {
        for (QProcess *child : {m_gate.get(), m_sim.get(), m_broker.get()}) {
            if (child == nullptr || child->state() == QProcess::NotRunning)
                continue;
            child->terminate();
            if (!child->waitForFinished(WaitMs))
                child->kill();
        }
    }

    // A change made on the module shows on every face: Modbus through mbpoll (a line and a
    // float, high word first), the metrics and the retained MQTT state.
    void changeShowsEverywhere_data()
    {
        QTest::addColumn<QString>("module"); // of tarnsim
        QTest::addColumn<QString>("control");
        QTest::addColumn<QStringList>("mbpoll");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("topic"); // below the base
        QTest::addColumn<QString>("payload");
        QTest::newRow("board-line-on") << loopbackText(BoardHost) << u"line 3 on"_s
                                       << QStringList{u"-a1"_s, u"-t1"_s, u"-r2"_s} << u"[2]: \t1\n"_s
                                       << u"tarn_line_state{module=\"board\",line=\"3\"}"_s << u"1"_s
                                       << u"board/line/3"_s << u"ON"_s;
        QTest::newRow("board-line-off") << loopbackText(BoardHost) << u"line 3 off"_s
                                        << QStringList{u"-a1"_s, u"-t1"_s, u"-r2"_s} << u"[2]: \t0\n"_s
                                        << u"tarn_line_state{module=\"board\",line=\"3\"}"_s << u"0"_s
                                        << u"board/line/3"_s << u"OFF"_s;
        QTest::newRow("box-analog-float")
            << loopbackText(BoxHost) << u"analog 3 7.25"_s << QStringList{u"-a2"_s, u"-t3:float"_s, u"-r4"_s}
            << u"[4]: \t7.25\n"_s << u"tarn_analog_input_volts{module=\"%1\",input=\"3\"}"_s.arg(BoxId) << u"7.25"_s
            << BoxId + u"/analog/3"_s << u"7.25"_s;
    }
    void changeShowsEverywhere()
    {
        QFETCH(QString, module);
        QFETCH(QString, control);
        QFETCH(QStringList, mbpoll);
        QFETCH(QString, printed);
        QFETCH(QString, series);
        QFETCH(QString, value);
        QFETCH(QString, topic);
        QFETCH(QString, payload);
        QCOMPARE(this->control(module + u' ' + control), u"ok"_s);
        QTRY_COMPARE_WITH_TIMEOUT(metric(series), std::optional<QString>(value), WaitMs);
        const ChildRun read = this->mbpoll(mbpoll);
        QCOMPARE(read.exitCode, 0);
        QVERIFY2(read.output.contains(printed), qPrintable(read.output));
        QTRY_COMPARE_WITH_TIMEOUT(retained(u"tarn/"_s + topic), payload, WaitMs);
    }

    // What a late subscriber finds retained: the bridge and both modules online, each module's
    // states and its Home Assistant discovery (a box input a binary sensor, by its MAC).
    void mqttRetained()
    {
        QCOMPARE(metric(u"tarn_mqtt_connected"_s), std::optional<QString>(u"1"_s));
        QCOMPARE(retained(u"tarn/bridge/status"_s), u"online"_s);
        QCOMPARE(retained(u"tarn/board/availability"_s), u"online"_s);
        QCOMPARE(retained(u"tarn/%1/availability"_s.arg(BoxId)), u"online"_s);
        QCOMPARE(retained(u"tarn/board/line/1/direction"_s), u"input"_s);
        QCOMPARE(retained(u"tarn/%1/supply"_s.arg(BoxId)), u"24.00"_s);
        const QString discovery = retained(u"homeassistant/binary_sensor/tarn_%1/+/config"_s.arg(BoxId));
        QVERIFY2(discovery.contains(u"\"unique_id\":\"tarn_%1_"_s.arg(BoxId)), qPrintable(discovery));
    }

    void metricsPassPromtool()
    {
        const QString path = m_dir.filePath(u"metrics.txt"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(httpBody(get(u"/metrics"_s)));
        file.close();
        const ChildRun check = run(u"promtool"_s, {u"check"_s, u"metrics"_s}, path);
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    // The endpoint's answer to each kind of request, by its status line.
    void httpRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("metrics") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("200 OK");
        QTest::newRow("query") << QByteArray("GET /metrics?x=1 HTTP/1.0\r\n\r\n") << QByteArray("200 OK");
        QTest::newRow("bare-newlines") << QByteArray("GET /metrics HTTP/1.1\n\n") << QByteArray("200 OK");
        QTest::newRow("other-path") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("404 Not Found");
        QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\n\r\n") << QByteArray("405 Method Not Allowed");
        QTest::newRow("not-http") << QByteArray("hello there\r\n\r\n") << QByteArray("400 Bad Request");
        QTest::newRow("http-2") << QByteArray("GET /metrics HTTP/2.0\r\n\r\n") << QByteArray("400 Bad Request");
        QTest::newRow("head-too-large") << "GET /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n"
                                        << QByteArray("431 Request Header Fields Too Large");
    }
    void httpRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const QByteArray answer = http(request);
        QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + status + "\r\n")), answer.left(200).constData());
    }

    // Clients that connect and say nothing hold the endpoint's places only up to its bound: the
    // one past it is closed at once, and a scrape works again as soon as they go.
    void metricsClientsBounded()
    {
        constexpr int MaxClients = 16; // the endpoint's
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < MaxClients; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connectTo(*idle.back(), loopbackAddress(GatewayHost), MetricsPort));
        }
        QTcpSocket extra;
        QVERIFY(connectTo(extra, loopbackAddress(GatewayHost), MetricsPort));
        extra.write("GET /metrics HTTP/1.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QAbstractSocket::UnconnectedState, WaitMs);
        QCOMPARE(extra.readAll(), QByteArray());
        for (const auto &socket : idle)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        idle.clear();
        QTRY_VERIFY_WITH_TIMEOUT(get(u"/metrics"_s).startsWith("HTTP/1.1 200 OK\r\n"), WaitMs);
    }

    // Requests are counted by unit, function and exception; unit and function bytes the
    // gateway does not serve are counted together as 0, whatever a client sends.
    void modbusRequestsCounted()
    {
        const auto requests = [this](int unit, int function, const QString &exception) {
            return metric(u"tarn_modbus_requests_total{unit=\"%1\",function=\"%2\",exception=\"%3\"}"_s.arg(unit)
                              .arg(function)
                              .arg(exception))
                .value_or(u"0"_s)
                .toInt();
        };
        const int reads = requests(1, 2, u"none"_s);
        const int noModule = requests(0, 1, u"10"_s);
        const int unknownFunction = requests(1, 0, u"1"_s);
        const int unknownBoth = requests(0, 0, u"10"_s);
        QCOMPARE(mbpoll({u"-a1"_s, u"-t1"_s}).exitCode, 0);
        QCOMPARE(mbpoll({u"-a9"_s, u"-t0"_s}).exitCode, 1);
        QTcpSocket client;
        QVERIFY(connectTo(client, loopbackAddress(GatewayHost), ModbusPort));
        // Function 0x63 on unit 1, then 0x64 on unit 200: two exception answers of 9 bytes.
        client.write(QByteArray::fromHex("0001000000020163"
                                         "000200000002C864"));
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), 18, WaitMs);
        QCOMPARE(requests(1, 2, u"none"_s), reads + 1);
        QCOMPARE(requests(0, 1, u"10"_s), noModule + 1);
        QCOMPARE(requests(1, 0, u"1"_s), unknownFunction + 1);
        QCOMPARE(requests(0, 0, u"10"_s), unknownBoth + 1);
        QCOMPARE(metric(u"tarn_modbus_requests_total{unit=\"1\",function=\"99\",exception=\"1\"}"_s), std::nullopt);
    }

    // A module that falls silent is unavailable on every face while the other is served on;
    // it is picked up again when it answers.
    void silentModuleComesBack()
    {
        const QString up = u"tarn_up{module=\"%1\"}"_s.arg(BoxId);
        const QString availability = u"tarn/%1/availability"_s.arg(BoxId);
        QCOMPARE(control(loopbackText(BoxHost) + u" silent on"_s), u"ok"_s);
        QTRY_COMPARE_WITH_TIMEOUT(metric(up), std::optional<QString>(u"0"_s), WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(retained(availability), u"offline"_s, WaitMs);
        const ChildRun silent = mbpoll({u"-a2"_s, u"-t1"_s});
        QCOMPARE(silent.exitCode, 1);
        QVERIFY2(silent.output.contains(u"Target device failed to respond"_s), qPrintable(silent.output));
        QCOMPARE(mbpoll({u"-a1"_s, u"-t1"_s}).exitCode, 0);
        QCOMPARE(metric(u"tarn_up{module=\"board\"}"_s), std::optional<QString>(u"1"_s));

        QCOMPARE(control(loopbackText(BoxHost) + u" silent off"_s), u"ok"_s);
        QTRY_COMPARE_WITH_TIMEOUT(metric(up), std::optional<QString>(u"1"_s), WaitMs);
        QCOMPARE(mbpoll({u"-a2"_s, u"-t1"_s}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(retained(availability), u"online"_s, WaitMs);
    }

    // A broker that restarts has lost every retained message (it keeps none on disk): once the
    // gateway is back with it, they are all there again.
    void brokerComesBack()
    {
        m_broker->terminate();
        QTRY_VERIFY_WITH_TIMEOUT(m_broker->state() == QProcess::NotRunning, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(metric(u"tarn_mqtt_connected"_s), std::optional<QString>(u"0"_s), WaitMs);
        QCOMPARE(metric(u"tarn_up{module=\"board\"}"_s), std::optional<QString>(u"1"_s));
        startBroker();
        QTRY_COMPARE_WITH_TIMEOUT(metric(u"tarn_mqtt_connected"_s), std::optional<QString>(u"1"_s), WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(retained(u"tarn/bridge/status"_s), u"online"_s, WaitMs);
        QCOMPARE(retained(u"tarn/%1/availability"_s.arg(BoxId)), u"online"_s);
        QCOMPARE(retained(u"tarn/%1/analog/3"_s.arg(BoxId)), u"7.25"_s);
        QVERIFY(!retained(u"homeassistant/switch/tarn_%1/+/config"_s.arg(BoxId)).isEmpty());
    }

    // A gateway that cannot start exits 2 with the line and key, before serving anything.
    void refusedStart_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("message"); // after the file's path
        QTest::newRow("unknown-key") << u"poll_ms: 50\npol_ms: 50\nmodules:\n  - address: 127.0.0.1\n"_s
                                     << u":2: pol_ms: "_s;
        QTest::newRow("modbus-listen-in-use")
            << gatewayConfig(GatewayHost)
            << u":%1: modbus.listen: cannot listen at %2:%3"_s.arg(configLine(u"modbus"_s) + 1)
                   .arg(loopbackText(GatewayHost))
                   .arg(ModbusPort);
        // Its Modbus address is free: the metrics address then stops it.
        QString metricsInUse = gatewayConfig(GatewayHost);
        metricsInUse.replace(u"listen: %1:%2"_s.arg(loopbackText(GatewayHost)).arg(ModbusPort),
                             u"listen: %1:%2"_s.arg(loopbackText(SpareHost)).arg(ModbusPort));
        QTest::newRow("metrics-listen-in-use")
            << metricsInUse
            << u":%1: metrics.listen: cannot listen at %2:%3"_s.arg(configLine(u"metrics"_s) + 1)
                   .arg(loopbackText(GatewayHost))
                   .arg(MetricsPort);
    }
    void refusedStart()
    {
        QFETCH(QString, config);
        QFETCH(QString, message);
        const QString path = writeConfig(u"refused.yaml"_s, config);
        const ChildRun second = run(QStringLiteral(TARNGATE_PATH), {u"--config"_s, path});
        QCOMPARE(second.exitCode, 2);
        QVERIFY2(second.output.contains(path + message), qPrintable(second.output));
        QVERIFY2(!second.output.contains(u"polling"_s), qPrintable(second.output));
    }

    // The service manager hears that the gateway is ready, then its watchdog pings.
    void tellsServiceManager()
    {
        QCOMPARE(m_notify->messages().value(0), u"READY=1"_s);
        const qsizetype pings = m_notify->count(u"WATCHDOG=1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_notify->count(u"WATCHDOG=1"_s) >= pings + 2, WaitMs);
    }

    // Last: SIGTERM ends the gateway with status 0, saying so to the service manager, and
    // its last words to the broker are offline.
    void sigtermEndsCleanly()
    {
        m_gate->terminate();
        QTRY_VERIFY_WITH_TIMEOUT(m_gate->state() == QProcess::NotRunning, WaitMs);
        QCOMPARE(m_gate->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_gate->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_notify->messages().constLast(), u"STOPPING=1"_s, WaitMs);
        QCOMPARE(retained(u"tarn/bridge/status"_s), u"offline"_s);
        QCOMPARE(retained(u"tarn/board/availability"_s), u"offline"_s);
    }

private:
    QString gatewayConfig(int host) const
    {
        const QString listen = loopbackText(host);
        return uR"(poll_ms: 50
stale_ms: 300
modules:
  - address: %1
    id: board
  - address: %2
modbus:
  listen: %3:%4
metrics:
  listen: %3:%5
mqtt:
  broker: %6:%7
)"_s.arg(loopbackText(BoardHost), loopbackText(BoxHost), listen)
            .arg(ModbusPort)
            .arg(MetricsPort)
            .arg(loopbackText(BrokerHost))
            .arg(BrokerPort);
    }

    // The 1-based line of a top-level key in the gateway's configuration.
    int configLine(const QString &key) const
    {
        return static_cast<int>(
                   gatewayConfig(GatewayHost).left(gatewayConfig(GatewayHost).indexOf(key + u':')).count(u'\n'))
            + 1;
    }

    QString writeConfig(const QString &name, const QString &text)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text.toUtf8());
        return path;
    }

    void startBroker()
    {
        const QString config =
            writeConfig(u"mosquitto.conf"_s,
                        u"listener %1 %2\nallow_anonymous true\n"
                        u"persistence false\nlog_dest stderr\nlog_type error\nlog_type warning\n"_s.arg(BrokerPort)
                            .arg(loopbackText(BrokerHost)));
        m_broker = startChild(u"mosquitto"_s, {u"-c"_s, config});
        QTRY_VERIFY_WITH_TIMEOUT(accepts(loopbackAddress(BrokerHost), BrokerPort), WaitMs);
    }

    std::unique_ptr<QProcess> startChild(
        const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that dies half way takes its children with it.
        child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        child->start(program, arguments);
        if (!child->waitForStarted())
            qFatal("cannot start %s: %s", qPrintable(program), qPrintable(child->errorString()));
        return child;
    }

    // Whether a connection is made; false as soon as it is refused.
    static bool connectTo(QTcpSocket &socket, const QHostAddress &address, int port)
    {
        socket.connectToHost(address, static_cast<quint16>(port));
        return QTest::qWaitFor(
                   [&socket] {
                       return socket.state() == QAbstractSocket::ConnectedState
                           || socket.state() == QAbstractSocket::UnconnectedState;
                   },
                   WaitMs)
            && socket.state() == QAbstractSocket::ConnectedState;
    }
    static bool accepts(const QHostAddress &address, int port)
    {
        QTcpSocket socket;
        return connectTo(socket, address, port);
    }

    // One command on tarnsim's control channel, its reply line.
    QString control(const QString &line)
    {
        QLocalSocket socket;
        socket.connectToServer(m_controlPath);
        if (!socket.waitForConnected(WaitMs))
            return socket.errorString();
        socket.write((line + u'\n').toUtf8());
        if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, WaitMs))
            return u"no reply"_s;
        return QString::fromUtf8(socket.readLine()).trimmed();
    }

    // The whole answer to one request on the metrics endpoint, which closes the connection.
    QByteArray http(const QByteArray &request)
    {
        QTcpSocket socket;
        if (!connectTo(socket, loopbackAddress(GatewayHost), MetricsPort))
            return {};
        socket.write(request);
        if (!QTest::qWaitFor([&socket] { return socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs))
            return {};
        return socket.readAll();
    }
    QByteArray get(const QString &path) { return http("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
    static QByteArray httpBody(const QByteArray &answer)
    {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }
    std::optional<QString> metric(const QString &series)
    {
        return sample(QString::fromUtf8(httpBody(get(u"/metrics"_s))), series);
    }

    // The payload retained on a topic (the first of a filter), empty when none comes.
    QString retained(const QString &topic)
    {
        const ChildRun sub = run(u"mosquitto_sub"_s,
                                 {u"-h"_s, loopbackText(BrokerHost), u"-p"_s, QString::number(BrokerPort), u"-t"_s,
                                  topic, u"-C"_s, u"1"_s, u"-W"_s, u"3"_s});
        return sub.exitCode == 0 ? sub.output.trimmed() : QString();
    }

    ChildRun mbpoll(const QStringList &options)
    {
        return run(u"mbpoll"_s,
                   QStringList{u"-0"_s, u"-B"_s, u"-1"_s, u"-m"_s, u"tcp"_s, u"-o"_s, u"5"_s, u"-p"_s,
                               QString::number(ModbusPort)}
                       + options + QStringList{loopbackText(GatewayHost)});
    }

    QTemporaryDir m_dir;
    QString m_controlPath;
    QString m_configPath;
    std::unique_ptr<QProcess> m_broker;
    std::unique_ptr<QProcess> m_sim;
    std::unique_ptr<NotifySocket> m_notify;
    std::unique_ptr<QProcess> m_gate;
};

QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
