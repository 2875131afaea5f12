// The Modbus server against real clients from Debian (mbpoll, a pymodbus client), over
// pollers of modules simulated in the test's own process, all on the test's loopback network.
// The clients run as child processes while this process's event loop serves them.
#include "gate/modbusserver.h"

#include "live/poller.h"
#include "protocol/constants.h"
#include "support/childrun.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

// Generous for a loaded machine: every wait ends as soon as its condition holds.
constexpr int WaitMs = 20000;
constexpr int BoardHost = 1;
constexpr int BoxHost = 2;
constexpr int ServerHost = 10;

} // namespace

class TestModbusServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        sim::SimOptions options = inProcessOptions(sim::Ports{0, 0, 0, protocol::MainPort, 0});
        sim::ModuleConfig board = moduleAt(loopbackAddress(BoardHost), 0);
        board.deviceType = 0x00010003;
        sim::ModuleConfig box = moduleAt(loopbackAddress(BoxHost), 1);
        box.deviceType = 0x00080000;
        options.modules = {board, box};
        m_simulator = startSimulator(options);
        QVERIFY(m_simulator);

        live::PollSettings settings;
        settings.periodMs = 50;
        m_board = &m_poller.add(loopbackText(BoardHost), settings);
        m_box = &m_poller.add(loopbackText(BoxHost), settings);
        m_server = std::make_unique<gate::ModbusServer>(std::vector<gate::Network>{{0x7F000000U, 8}});
        m_server->addUnit(1, *m_board);
        m_server->addUnit(2, *m_box);
        const auto refused = m_server->listen({loopbackText(ServerHost).toStdString(), 0});
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        m_poller.start();
        QTRY_VERIFY_WITH_TIMEOUT(m_board->hasValues() && m_box->hasValues(), WaitMs);
    }

    void cleanupTestCase()
    {
        m_server.reset();
        m_poller.stop();
    }

    // Values as mbpoll prints them, 0-based and high word first, each read moved by tarnsim's
    // control channel first.
    void mbpollReads_data()
    {
        QTest::addColumn<QString>("control"); // on the module of the unit
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("printed");
        QTest::newRow("board-line-3-level")
            << u"line 3 on"_s << QStringList{u"-a1"_s, u"-t1"_s, u"-r2"_s} << u"[2]: \t1\n"_s;
        QTest::newRow("board-line-3-level-off")
            << u"line 3 off"_s << QStringList{u"-a1"_s, u"-t1"_s, u"-r2"_s} << u"[2]: \t0\n"_s;
        QTest::newRow("board-ad-raw") << u"adc 2 40000"_s << QStringList{u"-a1"_s, u"-t3"_s, u"-r2"_s}
                                      << u"[2]: \t40000 ("_s;
        QTest::newRow("box-analog-float")
            << u"analog 3 7.25"_s << QStringList{u"-a2"_s, u"-t3:float"_s, u"-r4"_s} << u"[4]: \t7.25\n"_s;
        QTest::newRow("box-supply-float")
            << u"supply 23.5"_s << QStringList{u"-a2"_s, u"-t3:float"_s, u"-r40"_s} << u"[40]: \t23.5\n"_s;
    }
    void mbpollReads()
    {
        QFETCH(QString, control);
        QFETCH(QStringList, arguments);
        QFETCH(QString, printed);
        live::ModulePoller *module = arguments.contains(u"-a1"_s) ? m_board : m_box;
        QCOMPARE(m_simulator->control(module->address() + u' ' + control), u"ok"_s);
        const quint64 polls = module->pollCount();
        QTRY_VERIFY_WITH_TIMEOUT(module->pollCount() > polls + 1, WaitMs);
        const ChildRun run = mbpoll(arguments);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(printed), qPrintable(run.output));
    }

    // mbpoll prints libmodbus's words for the exception and exits 1.
    void mbpollExceptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("words");
        QTest::newRow("unit-without-module")
            << QStringList{u"-a9"_s, u"-t0"_s} << QStringList() << u"Gateway path unavailable"_s;
        QTest::newRow("box-output-17") << QStringList{u"-a2"_s, u"-t0"_s, u"-r16"_s} << QStringList()
                                       << u"Illegal data address"_s;
        // Line 1 is an input, whose state is the module's to report.
        QTest::newRow("coil-of-input-line")
            << QStringList{u"-a1"_s, u"-t0"_s, u"-r0"_s} << QStringList{u"1"_s} << u"Illegal data value"_s;
    }
    void mbpollExceptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, values);
        QFETCH(QString, words);
        QCOMPARE(m_simulator->control(m_board->address() + u" direction 1 input"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT((m_board->values().lineInputs & 1U) != 0, WaitMs);
        const ChildRun run = mbpoll(arguments, values);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(words), qPrintable(run.output));
    }

    // A write is answered once the module's read shows it; the read that follows sees it too.
    void mbpollWrites()
    {
        QCOMPARE(mbpoll({u"-a1"_s, u"-t4"_s, u"-r0"_s}, {u"0"_s}).exitCode, 0); // every line 1-16 an output
        QCOMPARE(m_board->values().lineInputs & 0xFFFFU, 0U);
        QCOMPARE(mbpoll({u"-a1"_s, u"-t0"_s, u"-r4"_s}, {u"1"_s}).exitCode, 0);
        QVERIFY(m_board->values().lineStates & (1U << 4));
        const ChildRun read = mbpoll({u"-a1"_s, u"-t0"_s, u"-r4"_s});
        QVERIFY2(read.output.contains(u"[4]: \t1\n"_s), qPrintable(read.output));

        QCOMPARE(mbpoll({u"-a2"_s, u"-t4:float"_s, u"-r0"_s}, {u"3.5"_s}).exitCode, 0);
        QCOMPARE(m_box->values().threshold.volts(), 3.5);
        const ChildRun tenths = mbpoll({u"-a2"_s, u"-t4"_s, u"-r2"_s});
        QVERIFY2(tenths.output.contains(u"[2]: \t35\n"_s), qPrintable(tenths.output));
    }

    // pymodbus reads the identification objects and a float, as a SCADA client would.
    void pymodbusClient()
    {
        const QString script = uR"(
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
client = ModbusTcpClient(sys.argv[1], port=int(sys.argv[2]))
client.connect()
info = client.execute(ReadDeviceInformationRequest(read_code=2, unit=2))
for key in sorted(info.information):
    print(key, info.information[key].decode('latin-1'))
regs = client.read_input_registers(40, 2, slave=2)
print('supply-registers', regs.registers)
board = client.read_discrete_inputs(0, 19, slave=1)
print('board-inputs', len(board.bits))
client.close()
)"_s;
        QCOMPARE(m_simulator->control(m_box->address() + u" supply 24"_s), u"ok"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_box->values().supply.volts(), 24.0, WaitMs);
        const ChildRun run = start(QStringLiteral(TARN_SYSTEM_PYTHON),
                                   {u"-c"_s, script, loopbackText(ServerHost), QString::number(m_server->port())});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(u"0 Tarn\n1 8.0\n"_s), qPrintable(run.output));
        QVERIFY2(run.output.contains(u"6 "_s + QString::fromStdString(m_box->values().name) + u'\n'),
                 qPrintable(run.output));
        // 24.0 is 41 C0 00 00.
        QVERIFY2(run.output.contains(u"supply-registers [16832, 0]"_s), qPrintable(run.output));
        QVERIFY2(run.output.contains(u"board-inputs 24"_s), qPrintable(run.output)); // whole bytes of bits
    }

    // A module that falls silent is 0x0B as soon as its poller gives it up, and comes back.
    void silentModule()
    {
        QCOMPARE(m_simulator->control(m_box->address() + u" silent on"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_box->isAvailable(), WaitMs);
        const ChildRun silent = mbpoll({u"-a2"_s, u"-t1"_s});
        QCOMPARE(silent.exitCode, 1);
        QVERIFY2(silent.output.contains(u"Target device failed to respond"_s), qPrintable(silent.output));
        // The other module is served meanwhile.
        QCOMPARE(mbpoll({u"-a1"_s, u"-t1"_s}).exitCode, 0);
        QCOMPARE(m_simulator->control(m_box->address() + u" silent off"_s), u"ok"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_box->isAvailable(), WaitMs);
        QCOMPARE(mbpoll({u"-a2"_s, u"-t1"_s}).exitCode, 0);
    }

    // A client from outside the allowed networks is closed before it can ask anything.
    void refusedAtConnect()
    {
        gate::ModbusServer server({{0x0A000000U, 8}});
        server.addUnit(1, *m_board);
        QVERIFY(!server.listen({loopbackText(ServerHost + 1).toStdString(), 0}));
        QSignalSpy answered(&server, &gate::ModbusServer::answered);
        QTcpSocket client;
        client.connectToHost(loopbackAddress(ServerHost + 1), server.port());
        // Sent as soon as the connection is made, which the server then closes unanswered.
        client.write(QByteArray::fromHex("000100000006010100000001"));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, WaitMs);
        QCOMPARE(client.bytesAvailable(), 0);
        QCOMPARE(answered.size(), 0);
    }

    // A frame whose length field cannot be Modbus ends that connection only.
    void brokenFrameClosesConnection()
    {
        QTcpSocket client;
        QSignalSpy closed(&client, &QTcpSocket::disconnected);
        client.connectToHost(loopbackAddress(ServerHost), m_server->port());
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, WaitMs);
        client.write(QByteArray::fromHex("0001000000FF01"));
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, WaitMs);
        QCOMPARE(mbpoll({u"-a1"_s, u"-t1"_s}).exitCode, 0);
    }

    void listenAddressInUse()
    {
        gate::ModbusServer second({});
        const auto refused = second.listen({loopbackText(ServerHost).toStdString(), m_server->port()});
        QVERIFY(refused);
        QVERIFY2(refused->contains(u"cannot listen at "_s + loopbackText(ServerHost)), qPrintable(*refused));
    }

private:
    // Runs a client to its end while this process keeps serving.
    static ChildRun start(const QString &program, const QStringList &arguments)
    {
        return runChild(program, arguments, WaitMs);
    }

    // mbpoll with the options, the host, and the values to write if any.
    ChildRun mbpoll(const QStringList &options, const QStringList &values = {})
    {
        return start(QStringLiteral("mbpoll"),
                     QStringList{u"-0"_s, u"-B"_s, u"-1"_s, u"-m"_s, u"tcp"_s, u"-o"_s, u"5"_s, u"-p"_s,
                                 QString::number(m_server->port())}
                         + options + QStringList{loopbackText(ServerHost)} + values);
    }

    std::unique_ptr<sim::Simulator> m_simulator;
    live::Poller m_poller;
    live::ModulePoller *m_board = nullptr;
    live::ModulePoller *m_box = nullptr;
    std::unique_ptr<gate::ModbusServer> m_server;
};

QTEST_GUILESS_MAIN(TestModbusServer)
#include "tst_modbusserver.moc"
