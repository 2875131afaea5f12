// The control channel of the simulated module: its commands and replies on the core, what a
// read on the main port shows after a command, the Unix socket end to end, and the values that
// hold still or wander.
#include "peers.h"

#include "protocol/commands.h"
#include "protocol/packet.h"
#include "protocol/requests.h"
#include "sim/control.h"
#include "sim/simmodule.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/rootlab.h"
#include "support/simulatedmodules.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::test;
using protocol::Bytes;

namespace {

// Most tests run a simulator inside the test process: start() puts one module on a loopback
// address of its own, and commands reach it directly through control() or as lines on the Unix
// socket. Their effect is read back on the main port through a TcpPeer, or from the module's core
// without any connection. One test runs the real program in the lab instead, one compares the
// manual page with the command table, and the last steps bare modules through a minute of uptime
// that it sets by hand.
constexpr sim::Ports TestPorts{27110, 28100, 28104, 28110, 28180};
const QString Netlab = QStringLiteral(TARN_NETLAB_PATH);
const QString Tarnsim = QStringLiteral(TARN_SIM_PATH);

// The packet id comes back in the reply, which lets a test tell which of several requests was
// answered.
Bytes readPacket(std::uint16_t packetId, const Bytes &ids)
{
    return protocol::buildPacket(protocol::Command::ReadRequest, packetId, ids);
}

// Every value a module of this kind reads out, as the tools ask for them.
QString everything(sim::Module &module)
{
    // Feeds the request straight to the core on a fresh stream, so no socket is needed and no
    // earlier half-read request gets in the way. Two results can be compared only while no value
    // moves by itself.
    sim::RequestStream stream;
    const Bytes request = module.isBox() ? protocol::BoxReadRequest() : protocol::BoardReadRequest();
    QString text;
    for (const Bytes &write : module.feedMain(stream, request).writes)
        text += hexText(write);
    return text;
}

// A request line's arguments as groff splits them (a quoted argument keeps its spaces).
QStringList roffArguments(const QString &line)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Tells an empty argument from none at all: a "" sets it without adding a character, while a
    // run of spaces leaves it false. So a "" "b c" splits into three arguments: a, an empty one,
    // and b c.
    bool any = false;
    for (const QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u' ' && !quoted) {
            if (any)
                arguments.append(current);
            current.clear();
            any = false;
        } else {
            current.append(c);
            any = true;
        }
    }
    // The last argument has no space after it to end it. A quote left open also ends here, with
    // the rest of the line as one argument.
    if (any)
        arguments.append(current);
    return arguments;
}

// Fills in each @, so the tables can be written before any module has its address. The expected
// replies go through here too, since some errors name the module.
QString withAddress(QString command, const QHostAddress &address)
{
    return command.replace(u'@', address.toString());
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row. Each row starts a simulator of its own, so rows do not see each other's changes.
class TestSimControl : public QObject {
    Q_OBJECT

private:
    // One module of `type` on a fresh loopback address.
    std::unique_ptr<sim::Simulator> start(quint32 type, const QStringList &faults = {}, const QString &controlPath = {})
    {
        sim::SimOptions options = inProcessOptions(TestPorts);
        options.controlPath = controlPath;
        // QVERIFY returns without a value, which this function cannot do, so the lambda takes that
        // return. A fault text that is not accepted marks the test as failed, and start() still
        // goes on.
        [&] { QVERIFY(addFaults(options.faults, faults)); }();
        sim::ModuleConfig config = moduleAt(loopbackAddress(++m_lastHost));
        config.deviceType = type;
        options.modules.push_back(config);
        return startSimulator(options);
    }

    // The host number last used. Qt Test runs all slots on one object, so it counts through the
    // whole run: the first start() gets 1 and no two calls share an address. That keeps a new
    // simulator clear of the previous one's connections, although the ports are the same.
    int m_lastHost = 0;

private Q_SLOTS:
    void commandsAndTheirReplies_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QString>("command"); // @: the module's address
        QTest::addColumn<QString>("reply");   // "ok", or how the error begins
        const quint32 board = protocol::DeviceTypeBoard13;
        const quint32 reduced = protocol::DeviceTypeBoard11;
        const quint32 box = protocol::DeviceTypeBox;
        const QString ok = QStringLiteral("ok");
        QTest::newRow("line") << board << u"@ line 19 on"_qs << ok;
        QTest::newRow("direction") << board << u"@ direction 5 output"_qs << ok;
        QTest::newRow("adc-full-scale") << board << u"@ adc 4 65535"_qs << ok;
        QTest::newRow("silent") << board << u"@ silent on"_qs << ok;
        // A run of spaces and tabs separates words as one space does, and blanks at either end do
        // not count.
        QTest::newRow("spaces-and-tabs") << board << u"  @ \t line  1   off "_qs << ok;
        QTest::newRow("box-line") << box << u"@ line 9 on"_qs << ok;
        QTest::newRow("box-analog") << box << u"@ analog 16 11.5"_qs << ok;
        QTest::newRow("box-supply") << box << u"@ supply 23.9"_qs << ok;
        QTest::newRow("box-warning") << box << u"@ warning high_voltage on"_qs << ok;
        QTest::newRow("box-output") << box << u"@ output 1 on"_qs << ok;
        QTest::newRow("box-threshold") << box << u"@ threshold 3.2"_qs << ok;

        QTest::newRow("empty") << board << QString() << u"error: a command is MODULE COMMAND"_qs;
        QTest::newRow("address-only") << board << u"@"_qs << u"error: a command is MODULE COMMAND"_qs;
        QTest::newRow("not-an-address") << board << u"300.1.2.3 line 1 on"_qs
                                        << u"error: '300.1.2.3' is not an IPv4 address"_qs;
        // Host 254 has to stay free of modules. start() counts up from 1, and the tests here do
        // not come near it.
        QTest::newRow("no-module") << board << loopbackText(254) + u" line 1 on"_qs
                                   << u"error: no module at "_qs + loopbackText(254);
        QTest::newRow("unknown-command") << board << u"@ jump 1"_qs << u"error: unknown command 'jump'"_qs;
        QTest::newRow("argument-missing") << board << u"@ line 3"_qs << u"error: usage: MODULE line N on|off"_qs;
        QTest::newRow("argument-extra") << box << u"@ supply 1 2"_qs << u"error: usage: MODULE supply VOLTS"_qs;
        QTest::newRow("line-zero") << board << u"@ line 0 on"_qs << u"error: line takes a number from 1 to 19"_qs;
        QTest::newRow("line-20") << board << u"@ line 20 on"_qs << u"error: line takes a number from 1 to 19"_qs;
        QTest::newRow("line-not-a-number") << board << u"@ line x on"_qs << u"error: line takes a number"_qs;
        // The range and the module are two separate checks: 9 lies within 1 to 19, so the refusal
        // here is about this board lacking the line. The A/D rows work the same way: 1 is in range
        // but absent on this board, 5 is out of range.
        QTest::newRow("reduced-board-line") << reduced << u"@ line 9 on"_qs << u"error: @ has no line 9"_qs;
        QTest::newRow("box-line-of-threshold") << box << u"@ direction 1 input"_qs << u"error: @ has no line 1"_qs;
        QTest::newRow("reduced-board-adc") << reduced << u"@ adc 1 5"_qs << u"error: @ has no A/D converter 1"_qs;
        QTest::newRow("box-adc") << box << u"@ adc 1 5"_qs << u"error: @ has no A/D converter 1"_qs;
        QTest::newRow("adc-5") << board << u"@ adc 5 0"_qs << u"error: adc takes a number from 0 to 4"_qs;
        QTest::newRow("adc-raw-too-big") << board << u"@ adc 0 65536"_qs
                                         << u"error: an A/D raw value takes a number from 0 to 65535"_qs;
        QTest::newRow("adc-raw-negative") << board << u"@ adc 0 -1"_qs << u"error: an A/D raw value takes"_qs;
        QTest::newRow("not-on-off") << board << u"@ line 1 yes"_qs << u"error: 'yes' is neither on nor off"_qs;
        QTest::newRow("direction-word") << board << u"@ direction 1 out"_qs
                                        << u"error: 'out' is neither input nor output"_qs;
        QTest::newRow("silent-word") << board << u"@ silent maybe"_qs << u"error: 'maybe' is neither on nor off"_qs;
        QTest::newRow("board-analog") << board << u"@ analog 1 2"_qs << u"error: analog: @ is a board"_qs;
        QTest::newRow("board-warning") << board << u"@ warning temperature on"_qs << u"error: warning: @ is a board"_qs;
        QTest::newRow("volts-nan") << box << u"@ supply nan"_qs << u"error: 'nan' is not a number of volts"_qs;
        QTest::newRow("volts-comma") << box << u"@ analog 1 2,5"_qs << u"error: '2,5' is not a number of volts"_qs;
        // This one is a number, but volts travel as 32 bits with 16 of them for the fraction,
        // which leaves no room for 1e9.
        QTest::newRow("volts-too-many") << box << u"@ threshold 1e9"_qs << u"error: '1e9' V does not fit"_qs;
        QTest::newRow("analog-17") << box << u"@ analog 17 1"_qs << u"error: analog takes a number from 1 to 16"_qs;
        QTest::newRow("output-17") << box << u"@ output 17 on"_qs << u"error: output takes a number from 1 to 16"_qs;
        QTest::newRow("unknown-warning") << box << u"@ warning smoke on"_qs
                                         << u"error: no warning 'smoke' (temperature, output_current"_qs;
    }

    // A refused command leaves every value as it was.
    void commandsAndTheirReplies()
    {
        QFETCH(quint32, type);
        QFETCH(QString, command);
        QFETCH(QString, reply);
        const auto simulator = start(type);
        QVERIFY(simulator);
        sim::SimModule *module = simulator->modules().front();
        const QString before = everything(module->core());
        const QString answer = simulator->control(withAddress(command, module->address()));
        const QString expected = withAddress(reply, module->address());
        // An accepted command has to match in full, an error only in its beginning, as the table
        // cuts some of them short. The snapshot is compared for refused commands alone, since an
        // accepted one may well change it.
        if (expected == u"ok"_qs) {
            QCOMPARE(answer, expected);
        } else {
            QVERIFY2(answer.startsWith(expected), qPrintable(answer));
            QCOMPARE(everything(module->core()), before);
        }
    }

    void aReadAfterACommandShowsIt_data()
    {
        QTest::addColumn<quint32>("type");
        // Set before the module starts, so commands work on top of them. In the warnings row 17 is
        // 0x11, bits 0 and 4: temperature off clears bit 0, high_voltage on sets bit 6, bit 4
        // stays, and the reply ends in 50.
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("ids");      // read in one ReadRequest
        // Each item is the id followed by its value, high byte first. Volts have 16 fraction bits,
        // so 3.5 reads 00 03 80 00 and 12.5 reads 00 0C 80 00. In the threshold row, FF F1 has
        // bits 4 to 15 set for inputs 5 to 16, and bit 0 for input 1.
        QTest::addColumn<QString>("expected"); // its reply's items
        const quint32 board = protocol::DeviceTypeBoard13;
        const quint32 box = protocol::DeviceTypeBox;
        // Still, the input lines 1 to 8 see 5A.
        QTest::newRow("input-levels") << board << QStringList() << QStringList{u"@ line 1 on"_qs, u"@ line 4 off"_qs}
                                      << u"21"_qs << u"21 53"_qs;
        QTest::newRow("output-state") << board << QStringList()
                                      << QStringList{u"@ direction 1 output"_qs, u"@ line 1 on"_qs} << u"20 21"_qs
                                      << u"20 FE 21 5B"_qs;
        QTest::newRow("high-lines") << board << QStringList() << QStringList{u"@ line 18 on"_qs, u"@ line 19 off"_qs}
                                    << u"2A"_qs << u"2A 02"_qs;
        // 12345 is 0x3039. The id follows the converter's number: 22 for adc 0, 24 for adc 2.
        QTest::newRow("adc") << board << QStringList() << QStringList{u"@ adc 2 12345"_qs} << u"24"_qs
                             << u"24 30 39"_qs;
        // Still, inputs 5 to 16 are above 3 V; input 1 now is, too.
        QTest::newRow("box-analog-against-threshold")
            << box << QStringList() << QStringList{u"@ analog 1 3.5"_qs, u"@ threshold 3"_qs} << u"30 23 20"_qs
            << u"30 00 03 80 00 23 FF F1 20 00 03 00 00"_qs;
        // The warnings fault sets where the bits start: temperature and low voltage.
        QTest::newRow("box-supply-and-warnings")
            << box << QStringList{u"warnings=17"_qs}
            << QStringList{u"@ supply 12.5"_qs, u"@ warning temperature off"_qs, u"@ warning high_voltage on"_qs}
            << u"07 08"_qs << u"07 00 0C 80 00 08 00 00 00 50"_qs;
        // The sixteen outputs fill two bytes: output 16 is bit 15 and output 1 is bit 0, hence 80
        // 01.
        QTest::newRow("box-outputs") << box << QStringList() << QStringList{u"@ output 1 on"_qs, u"@ output 16 on"_qs}
                                     << u"21"_qs << u"21 80 01"_qs;
    }

    void aReadAfterACommandShowsIt()
    {
        QFETCH(quint32, type);
        QFETCH(QStringList, faults);
        QFETCH(QStringList, commands);
        QFETCH(QString, ids);
        QFETCH(QString, expected);
        const auto simulator = start(type, faults);
        QVERIFY(simulator);
        const QHostAddress address = simulator->modules().front()->address();
        TcpPeer tool;
        QVERIFY(tool.connectTo(address, TestPorts.main));
        // The tool is connected before the commands are given, so the read has to show values that
        // changed under an open connection.
        for (const QString &command : std::as_const(commands))
            QCOMPARE(simulator->control(withAddress(command, address)), u"ok"_qs);
        tool.send(readPacket(1, bytesFromHex(ids.toLatin1().constData())));
        QVERIFY(tool.waitForPackets(1));
        QCOMPARE(hexText(tool.packets().front().data), hexText(expected.toLatin1().constData()));
    }

    // A silent module hears requests and answers none, on connections that stay open; it
    // answers again on the same connection.
    void silentModuleKeepsItsConnections()
    {
        const auto simulator = start(protocol::DeviceTypeBoard13);
        QVERIFY(simulator);
        sim::SimModule *module = simulator->modules().front();
        int heard = 0;
        // Nothing comes back from a silent module, so the trace is what shows that a request has
        // reached it. Only incoming data on the main port counts.
        module->core().setTrace([&heard](std::uint16_t port, bool outgoing, protocol::ByteView) {
            heard += port == TestPorts.main && !outgoing ? 1 : 0;
        });
        TcpPeer tool;
        QVERIFY(tool.connectTo(module->address(), TestPorts.main));
        const QString address = module->address().toString();
        QCOMPARE(simulator->control(address + u" silent on"_qs), u"ok"_qs);
        tool.send(readPacket(1, {protocol::VarAd0}));
        // The first request has to be heard while the module is still silent. Without this wait it
        // might be read only after "silent off" and be answered like the second.
        QTRY_COMPARE(heard, 1);
        QCOMPARE(simulator->control(address + u" silent off"_qs), u"ok"_qs);
        tool.send(readPacket(2, {protocol::VarAd0}));
        QVERIFY(tool.waitForPackets(1));
        QCOMPARE(tool.packets().front().packetId, std::uint16_t{2}); // the first was never answered
        QCOMPARE(tool.socket().state(), QAbstractSocket::ConnectedState);
    }

    // Lines from several clients, in one write or split; a line too long is refused once.
    void controlSocketEndToEnd()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"control"_qs);
        auto simulator = start(protocol::DeviceTypeBoard13, {}, path);
        QVERIFY(simulator);
        struct stat made { };
        // lstat does not follow a symbolic link, so a link at the path would not pass for the
        // socket.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &made), 0);
        QVERIFY(S_ISSOCK(made.st_mode));
        // The mask drops the file type and keeps the permission bits. With 0600 other users cannot
        // connect, as Linux asks for write permission on the socket file.
        QCOMPARE(made.st_mode & 07777, mode_t{0600});

        const QString address = simulator->modules().front()->address().toString();
        QLocalSocket first;
        QLocalSocket second;
        first.connectToServer(path);
        second.connectToServer(path);
        QVERIFY(first.waitForConnected(WaitMs));
        QVERIFY(second.waitForConnected(WaitMs));
        const QByteArray tooLong(sim::ControlServer::MaxLineLength + 1, 'x');
        // Three whole lines and the beginning of a fourth, which gets its "8" and newline in a
        // later write. The server has to hold such a beginning for each client separately, or it
        // would run into the other client's line.
        first.write((address + u" adc 0 7\nnonsense\n"_qs).toUtf8() + tooLong + "\n" + address.toUtf8() + " adc 1 ");
        // Ends in a carriage return and a newline, and still has to be read as "off".
        second.write((address + u" line 2 off\r\n"_qs).toUtf8());
        first.write("8\n");
        QByteArray firstReplies;
        QByteArray secondReplies;
        // Replies can arrive in pieces, so both sides are gathered over several tries. The second
        // socket is read only once the first has its four lines; until then its reply waits in the
        // socket's buffer.
        QTRY_VERIFY((firstReplies += first.readAll()).count('\n') >= 4
                    && (secondReplies += second.readAll()).count('\n') >= 1);
        const QList<QByteArray> lines = firstReplies.split('\n');
        // Four replies, each ending in a newline, split into four parts and an empty fifth. A
        // second error for the long line would make it six.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], "ok");
        QVERIFY2(lines[1].startsWith("error: "), lines[1].constData());
        QCOMPARE(lines[2], "error: a line holds at most 256 characters");
        QCOMPARE(lines[3], "ok");
        QCOMPARE(secondReplies, "ok\n");

        TcpPeer tool;
        QVERIFY(tool.connectTo(simulator->modules().front()->address(), TestPorts.main));
        tool.send(readPacket(1, {protocol::VarAd0, protocol::VarAd1, protocol::VarIoState1to8}));
        QVERIFY(tool.waitForPackets(1));
        QCOMPARE(hexText(tool.packets().front().data), hexText("22 00 07 23 00 08 21 58"));

        // Destroying the simulator has to remove its socket file, so it is destroyed here rather
        // than at the end of the test.
        simulator.reset();
        QVERIFY(!QFile::exists(path));
    }

    // Clients beyond the limit are turned away until a place is free; one that never reads its
    // replies is dropped before they pile up.
    void controlSocketBoundsItsClients()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"control"_qs);
        const auto simulator = start(protocol::DeviceTypeBoard13, {}, path);
        QVERIFY(simulator);
        const QByteArray turnedAway = "error: too many control clients\n";
        // A client and the first line it is answered.
        const auto join = [&path](QLocalSocket &client) {
            // "x" is no full command, so a client that was let in gets the "a command is" error
            // and one turned away gets the other text: the first line tells which happened. After
            // a timeout the result is empty and matches neither.
            client.connectToServer(path);
            client.write("x\n");
            return QTest::qWaitFor([&client] { return client.canReadLine(); }, WaitMs) ? client.readLine()
                                                                                       : QByteArray();
        };
        // Keeps the clients connected, since each holds its place only as long as its socket
        // lives. They are held by pointer because a QLocalSocket can be neither copied nor moved.
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (std::size_t i = 0; i < sim::ControlServer::MaxClients; ++i) {
            clients.push_back(std::make_unique<QLocalSocket>());
            QVERIFY(join(*clients.back()).startsWith("error: a command is"));
        }
        QLocalSocket extra;
        QCOMPARE(join(extra), turnedAway);
        QTRY_COMPARE(extra.state(), QLocalSocket::UnconnectedState);

        // A place freed is taken, once the server has seen it go.
        clients.front()->disconnectFromServer();
        // Starts as the refusal so that the loop is entered. The server may notice the closed
        // connection a little later, so a late client can still be refused and is replaced by a
        // new one, up to 100 times; after that the check below fails.
        QByteArray reply = turnedAway;
        for (int attempt = 0; attempt < 100 && reply == turnedAway; ++attempt) {
            QLocalSocket late;
            reply = join(late);
            // Done inside the loop because the socket that got the place is destroyed at the end
            // of this pass.
            if (reply != turnedAway) {
                // Each line gets a reply of about a hundred bytes: far more than a client that
                // never reads may leave waiting.
                late.write(QByteArray(200000, '\n'));
                QTRY_COMPARE(late.state(), QLocalSocket::UnconnectedState);
            }
        }
        QVERIFY(reply.startsWith("error: a command is"));
    }

    // A socket an earlier run left behind is taken over; what is anyone else's is left alone.
    void controlSocketPathInUse_data()
    {
        QTest::addColumn<QString>("left"); // what is at the path before
        QTest::addColumn<bool>("starts");
        QTest::newRow("stale-socket") << u"stale-socket"_qs << true;
        QTest::newRow("listening-socket") << u"listening-socket"_qs << false;
        QTest::newRow("regular-file") << u"regular-file"_qs << false;
    }

    void controlSocketPathInUse()
    {
        QFETCH(QString, left);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"control"_qs);
        QLocalServer other;
        if (left == u"regular-file"_qs) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        } else if (left == u"listening-socket"_qs) {
            // The server lives until the end of the test, so it is still listening when the
            // simulator tries the path and when the client connects below.
            QVERIFY(other.listen(path));
        } else {
            // Made with plain socket calls because a QLocalServer removes its file when it closes,
            // while close() on a bound descriptor leaves the file in place.
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // The address was zeroed above, so the copied path is followed by a null byte. The
            // path has to be shorter than sun_path, 108 bytes on Linux.
            std::copy_n(name.constData(), name.size(), address.sun_path);
            QCOMPARE(::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            ::close(descriptor); // the file stays, with nobody behind it
        }
        const auto simulator = start(protocol::DeviceTypeBoard13, {}, path);
        // A null result is how a simulator that could not start shows itself, and the two paths in
        // use by others expect exactly that.
        QCOMPARE(simulator != nullptr, starts);
        if (left == u"regular-file"_qs) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), "keep me");
        }
        // The other server has to be reachable through the path still: a simulator that removed
        // the file before giving up would fail here.
        if (left == u"listening-socket"_qs) {
            QLocalSocket client;
            client.connectToServer(path);
            QVERIFY(client.waitForConnected(WaitMs));
        }
    }

    // The program: --control and --wander from its command line, the socket gone after SIGTERM.
    void theProgramTakesItsOptions()
    {
        TARN_SKIP_WITHOUT_LAB();
        RootLab lab(Netlab, QStringLiteral("sc"), Tarnsim, WaitMs);
        QVERIFY2(lab.up(), "scripts/netlab up failed");
        QVERIFY(lab.enterPc());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"control"_qs);
        QVERIFY2(lab.startSim({u"--module"_qs, u"type=1.3"_qs, u"--control"_qs, path, u"--wander"_qs}),
                 qPrintable(lab.simOutput()));
        QLocalSocket control;
        control.connectToServer(path);
        QVERIFY(control.waitForConnected(WaitMs));
        control.write("192.168.16.100 adc 0 1234\n");
        QByteArray reply;
        // Gathers the reply until its newline, as one read may bring only part of it.
        QTRY_VERIFY((reply += control.readAll()).endsWith('\n'));
        QCOMPARE(reply, "ok\n");
        TcpPeer tool;
        QVERIFY(tool.connectTo(QHostAddress(u"192.168.16.100"_qs), protocol::MainPort));
        tool.send(readPacket(1, {protocol::VarAd0}));
        QVERIFY(tool.waitForPackets(1));
        QCOMPARE(hexText(tool.packets().front().data), hexText("22 04 D2")); // set, so it no longer wanders
        // Sends SIGTERM, which lets the program end by itself and remove its socket file; a killed
        // process would leave the file behind.
        lab.sim().terminate();
        QVERIFY(QTest::qWaitFor([&lab] { return lab.sim().state() == QProcess::NotRunning; }, WaitMs));
        QCOMPARE(lab.sim().exitCode(), 0);
        QVERIFY(!QFile::exists(path));
        QVERIFY(lab.tearDown());
    }

    // The manual page's list of commands is the channel's own, with the same arguments.
    void manualListsEveryCommand()
    {
        QFile page(QStringLiteral(TARN_SIM_MANUAL));
        QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(page.readAll());
        // Takes the text from this heading to the next one. If the heading is missing the result
        // is empty, and the comparison at the end fails instead of passing over nothing.
        const QString section = text.section(u".SH CONTROL CHANNEL\n"_qs, 1).section(u"\n.SH "_qs, 0, 0);
        QStringList listed;
        for (const QString &line : section.split(u'\n')) {
            if (!line.startsWith(u".IB module "_qs))
                continue;
            // The .IB macro sets its arguments in alternating fonts with no space between them, so
            // the spaces of the text sit inside the quotes. For example, module " line " N "
            // on|off" splits into four: the second, trimmed, is the name, and the rest joins to "N
            // on|off", giving "line N on|off".
            const QStringList arguments = roffArguments(line.mid(4));
            listed.append(arguments.value(1).trimmed() + u' ' + arguments.mid(2).join(QString()));
        }
        QStringList commands;
        for (const sim::ControlCommand &command : sim::controlCommands())
            commands.append(QString::fromStdString(std::string(command.name) + ' ' + std::string(command.arguments)));
        // Compares the order too, so the page has to list the commands as the table does.
        QCOMPARE(listed, commands);
    }

    // Still unless told to wander; wandering, the same seed gives the same values, each stays
    // within its bounds, and a value the channel sets stays as set.
    void valuesHoldStillOrWander()
    {
        const sim::ModuleConfig config = sim::defaultModuleConfig(0); // a board with every line
        sim::Module still(config, {});
        sim::Module wandering(config, {});
        sim::Module twin(config, {});
        sim::Module other(config, {});
        wandering.setWander(7);
        twin.setWander(7);
        other.setWander(8);
        // The four modules share one configuration, so the values of the still one also serve as
        // the centre around which the others wander.
        const sim::Measured base = still.measured();
        for (sim::Module *module : {&wandering, &twin}) {
            module->setAdRaw(1, 100);
            module->setLine(0, true); // line 1 is an input
        }
        // A quarter of a volt in raw converter steps, with one step to spare. The bound for analog
        // inputs is half a volt with 16 fraction bits, 32768 + 1.
        const double adBound = 0.25 * protocol::AdFullScaleRaw / protocol::AdFullScaleVolts + 1;
        const double analogBound = 0.5 * protocol::Fixed16One + 1;
        std::uint32_t linesChanged = 0;
        bool adMoved = false;
        bool analogMoved = false;
        bool seedsDiffer = false;
        // The uptime is set by hand, so a minute passes in 241 steps without any waiting.
        for (std::uint64_t ms = 0; ms <= 60000; ms += 250) {
            for (sim::Module *module : {&still, &wandering, &twin, &other})
                module->setUptime(ms);
            const sim::Measured now = wandering.measured();
            QCOMPARE(still.measured(), base);
            QCOMPARE(twin.measured(), now);
            seedsDiffer = seedsDiffer || !(other.measured() == now);
            QCOMPARE(now.ad[1], std::uint16_t{100});
            QVERIFY(now.lineLevels & 1U);
            // The XOR leaves the lines that differ from the start at this step, and the OR keeps
            // each one that ever did.
            linesChanged |= now.lineLevels ^ base.lineLevels;
            for (std::size_t k = 0; k < now.ad.size(); ++k) {
                // Converter 1 was set to 100, which need not lie near its starting value, so the
                // bound does not apply to it.
                if (k == 1)
                    continue;
                QVERIFY(std::abs(static_cast<double>(now.ad[k]) - static_cast<double>(base.ad[k])) <= adBound);
                adMoved = adMoved || now.ad[k] != base.ad[k];
            }
            for (std::size_t k = 0; k < now.analog.size(); ++k) {
                QVERIFY(now.analog[k] >= 0);
                QVERIFY(std::abs(static_cast<double>(now.analog[k]) - static_cast<double>(base.analog[k]))
                        <= analogBound);
                analogMoved = analogMoved || now.analog[k] != base.analog[k];
            }
            // The supply and the warnings do not take part in the wandering.
            QCOMPARE(now.supply, base.supply);
            QCOMPARE(now.warnings, base.warnings);
        }
        QVERIFY(seedsDiffer);
        QVERIFY(adMoved);
        QVERIFY(analogMoved);
        QCOMPARE(linesChanged | 1U, (1U << protocol::BoardLineCount) - 1); // every other line moved
    }
};

QTEST_GUILESS_MAIN(TestSimControl)
#include "tst_simcontrol.moc"
