// The real tarnctl against modules simulated in this test, on loopback addresses of its own: a
// table of commands with their output, JSON and wire bytes (as the simulated modules trace
// them), the failures a module can cause and the usage errors that send nothing; then a fleet
// upgrade with one faulty module, an upgrade checked against the version the modules come back
// with, and the UART bridge with a long binary stream and with a module that never falls silent.
// Every row starts from fresh modules, with the faults it names.
#include "ctlrunner.h"

#include "ctl/steps.h"
#include "flasher/httpboottest.h"
#include "sim/simmodule.h"
#include "support/bootfilebytes.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/simulatedmodules.h"
#include "webload/webbundle.h"

#include "flasher/upgradesequence.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using tarn::test::CtlRun;
using tarn::test::jsonAt;
using tarn::test::loopbackText;
using tarn::test::runCtl;

namespace {

// The simulated modules serve HTTP on this port and tarnctl is told of it by --http-port, so both
// sides must agree. Some rows of commands_data spell the port as the text "--http-port 8080"
// instead of using this constant: a change here must be made there too, or the step that reads the
// uploaded boot file back finds nobody.
constexpr quint16 HttpPort = 8080; // every module has an address of its own
// How long the modules started by startSim stay away after a reset. It lies well below the
// shortest wait a row allows ("--reboot-timeout 1", 1000 ms), so that row fails through its
// no-return fault and not because the module was slow.
constexpr int RebootMs = 200;

// An address with every part written in three digits: "127.004.017.001".
QString zeroPadded(const tarn::protocol::Ipv4Bytes &bytes)
{
    // Each byte is written in base 10, to a width of 3, filled with zeros, so 4 becomes "004". The
    // result fills {board0}, with which the set-plan-normalises row shows that a padded address
    // counts as the same address and not as a change.
    QStringList parts;
    for (const std::uint8_t byte : bytes)
        parts << QStringLiteral("%1").arg(byte, 3, 10, QLatin1Char('0'));
    return parts.join(QLatin1Char('.'));
}

// The text of a log line's bytes read back: \" \\ \r \n \t and \xHH, every other character as it is.
QByteArray unescaped(const QString &text)
{
    // Expects well-formed text: a backslash is followed by at least one more character, and \x by
    // two hex digits. uartLogsTheSession makes sure of that by matching the line against its
    // pattern first. Nothing is checked again here.
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i].toLatin1();
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // The character after the backslash is consumed here, so a doubled backslash yields one
        // byte and its second half is not taken for the start of another escape.
        const char next = text[++i].toLatin1();
        if (next == 'x') {
            // For \xE9 the two characters after the x are read in base 16, giving 233, stored as
            // the single byte E9. The index then moves by 2 onto the last digit, and the loop's
            // own increment steps past it.
            bytes += static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            // Anything else after a backslash stands for itself; for the log's format that is the
            // double quote and the backslash.
            bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        }
    }
    return bytes;
}

} // namespace

// The simulators live in this process and answer only while its event loop runs, which is why
// tarnctl is run through runCtl or waited for with qWaitFor. Each test starts its modules, runs
// tarnctl as a separate process, then compares exit code, standard output, standard error, the
// recorded trace and, in some tests, the state inside the simulated module.
class TestCtl : public QObject {
    Q_OBJECT

private:
    // One tarnsim of modules that all share the faults given.
    std::unique_ptr<tarn::sim::Simulator> startSim(const QStringList &modules, const QStringList &faults)
    {
        // Gives null when a module text or a fault does not parse, or when the simulator does not
        // start. Callers check the pointer with QVERIFY before they run tarnctl, as the tool's own
        // "cannot connect" would otherwise hide the cause.
        tarn::sim::SimOptions options = tarn::test::inProcessOptions();
        options.rebootMs = RebootMs;
        options.ports.http = HttpPort;
        // Without the trace the modules report no packets, and the wire checks would have nothing
        // to look at: rows that expect silence would pass whatever was sent.
        options.trace = true;
        // The number of modules parsed so far is handed over as the index of the next one. The
        // module texts of commands() give no MAC address, yet its rows expect 00-0A-1B-00-00-01
        // for the board and 00-0A-1B-00-00-02 for the box, so the order of the texts matters.
        for (const QString &module : modules) {
            // A module's name is Latin-1, as tarnsim's command line takes it.
            auto parsed = tarn::sim::parseModuleOption(module.toLatin1().toStdString(), options.modules.size());
            if (!parsed)
                return nullptr;
            options.modules.push_back(*parsed);
        }
        if (!tarn::test::addFaults(options.faults, faults))
            return nullptr;
        auto simulator = tarn::test::startSimulator(options);
        if (simulator) {
            // The simulator also sends messages that are no packets, such as "module ADDRESS
            // resets"; the prefix keeps those out of m_trace, where a row expecting silence would
            // take them for traffic. Every simulator started here feeds the same list, so a test
            // with two of them tells the modules apart by the address after "trace ".
            connect(simulator.get(), &tarn::sim::Simulator::message, this, [this](const QString &line) {
                if (line.startsWith(QLatin1String("trace ")))
                    m_trace.append(line);
            });
        }
        return simulator;
    }

    // True only when the file opened and the whole content was taken. The file object is closed on
    // return, which flushes its buffer, so a tarnctl started afterwards reads the complete file.
    bool writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // Used for arguments, for expected output, JSON values and messages alike, so that a table row
    // can name addresses and paths that are known only at run time. The closing brace belongs to
    // each placeholder, so {board} does not match the start of {board0}. {nobody} is an address
    // where no module is started; {moved} is one the board can take at a reset.
    QString expand(QString text) const
    {
        return text.replace(QStringLiteral("{board}"), loopbackText(1))
            .replace(QStringLiteral("{box}"), loopbackText(2))
            .replace(QStringLiteral("{nobody}"), loopbackText(1, 2))
            .replace(QStringLiteral("{board0}"), zeroPadded(tarn::test::loopbackBytes(1)))
            .replace(QStringLiteral("{moved}"), loopbackText(9, 2))
            .replace(QStringLiteral("{dir}"), m_dir.path());
    }

    // Shared by the whole run: initTestCase fills it before the tests, rows add files such as
    // board.json to it, and it is removed with this object. Rows that need board.json make it in
    // their own setup and do not rely on an earlier row having run.
    QTemporaryDir m_dir;
    // Packets of the modules in order of arrival, one line for each. Nothing empties it by itself:
    // a test clears it right before the run whose traffic it judges, so that packets of a setup or
    // of an earlier test are not counted.
    QStringList m_trace;
    // Modules on the addresses that several tests and all rows share. It outlives the test that
    // started it, so whoever needs these addresses resets it first. The tests that hold their
    // simulators only in local variables use other addresses and cannot collide with modules still
    // held here.
    std::unique_ptr<tarn::sim::Simulator> m_modules;

private Q_SLOTS:
    // Qt Test runs initTestCase first, and none of the other tests if it fails. A function named
    // with _data fills the table of the function of the same name, which then runs once for each
    // row.
    void initTestCase();
    void commands_data();
    void commands();
    void outputsNeverDestroyWhatTheyName_data();
    void outputsNeverDestroyWhatTheyName();
    void stepsAreDocumented();
    void everyOptionIsInItsSynopsis();
    void namesDecodeAlike();
    void sharedMacIsAnError();
    void fleetUpgradeNamesTheFaultyModule();
    void flashChecksTheNewVersionAndSkipsCurrent();
    void flashFollowsTheModule();
    void storedAddressNobodyCanReach();
    void interruptedFlashSaysWhatWasLeft_data();
    void interruptedFlashSaysWhatWasLeft();
    void uartDeliversEveryByte();
    void uartEndsOnAModuleThatNeverStops();
    void uartCountsBytesNotDelivered();
    void uartLogsTheSession();
};

// Prepares the files that the tests name through {dir}. The contents matter where a row depends on
// them: style.css holds 6 bytes, which the bundle row expects as its size, and index.htm is what
// the apply-not-a-backup row offers as a file that is not JSON.
void TestCtl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(QStringLiteral("index.htm"), "<html>plant</html>"));
    QVERIFY(writeFile(QStringLiteral("style.css"), "body{}"));
    // site.web is made by tarnctl itself, so a tarnctl that cannot be started, or a broken bundle
    // command, stops the test here with its error text instead of failing many rows later.
    const CtlRun bundle =
        runCtl({QStringLiteral("bundle"), QStringLiteral("-o"), m_dir.filePath(QStringLiteral("site.web")),
                m_dir.filePath(QStringLiteral("index.htm")), m_dir.filePath(QStringLiteral("style.css"))});
    QVERIFY2(bundle.exitCode == 0, qPrintable(bundle.err));
    // The name is what counts: the space makes the bundle command refuse it, so the content is of
    // no interest.
    QVERIFY(writeFile(QStringLiteral("a b.htm"), "x"));
    // Firmware 2.0 for a 1.3 board, and a bundle, for the upgrades of modules of their own.
    QVERIFY(writeFile(QStringLiteral("fw.bin"),
                      tarn::test::asQByteArray(tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, 500))));
    // This bundle comes straight from the library and not from tarnctl's bundle command. It is
    // built from the name "index.htm"; flashFollowsTheModule later looks it up in the module as
    // "/index.htm".
    const tarn::protocol::Bytes page{'<', 'p', '>'};
    const auto fleetBundle = tarn::webload::BuildWebBundle({{"index.htm", page}});
    QVERIFY(fleetBundle.ok());
    const tarn::protocol::Bytes &bytes = *fleetBundle;
    QVERIFY(writeFile(QStringLiteral("fleet.web"),
                      QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()))));
    // Firmware 1.5 for a 1.3 board at 1.9: a downgrade within the major number.
    QVERIFY(writeFile(QStringLiteral("older.bin"),
                      tarn::test::asQByteArray(tarn::test::bootFileBytes(0x00010003, 0x00010005, 0x00010000, 500))));
    // For the plan: the board's own version, one that needs 2.0 first, one of major 0, a name in
    // capitals.
    QVERIFY(writeFile(QStringLiteral("same.bin"),
                      tarn::test::asQByteArray(tarn::test::bootFileBytes(0x00010003, 0x00010009, 0x00010000, 500))));
    // A version holds its major number in the upper 16 bits and its minor number in the lower 16.
    // Here 0x00020001 is firmware 2.1 and 0x00020000 the oldest version it accepts, 2.0. The board
    // runs 1.9, or 0x00010009, which is below that, so the plan refuses the file.
    QVERIFY(writeFile(QStringLiteral("needs2.bin"),
                      tarn::test::asQByteArray(tarn::test::bootFileBytes(0x00010003, 0x00020001, 0x00020000, 500))));
    // Firmware 0.9 with a minimum of 0.0: the minimum version cannot be the reason for a refusal.
    // Going from 1.9 to 0.9 changes the major number, which --allow-downgrade does not cover,
    // unlike the step from 1.9 to 1.5 with older.bin.
    QVERIFY(writeFile(QStringLiteral("major0.bin"),
                      tarn::test::asQByteArray(tarn::test::bootFileBytes(0x00010003, 0x00000009, 0x00000000, 500))));
    // Byte for byte the same as fw.bin, so a refusal can only come from the capitals in the name.
    // The two are separate files only on a file system that tells upper case from lower case.
    QVERIFY(writeFile(QStringLiteral("FW.BIN"),
                      tarn::test::asQByteArray(tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, 500))));
}

void TestCtl::commands_data()
{
    // commands() fetches these columns by name and type, and rows stream their values in exactly
    // this order. A new column needs a value in the row helper below and in each of the rows
    // written out with newRow.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output"); // each in standard output
    // The value is compared as the text jsonAt gives. An array itself reads as its length in
    // brackets, so "modules=[2]" demands exactly two entries, and "<missing>" demands that there
    // is no such value at all. PATH ends at the first equals sign, so a value may hold more of
    // them.
    QTest::addColumn<QStringList>("json");   // PATH=VALUE
    QTest::addColumn<QString>("message");    // in standard error
    QTest::addColumn<QString>("wire");       // in the modules' trace of this run; "-": nothing sent;
                                             // "once:BYTES": exactly one packet starting so;
                                             // "never:BYTES": no packet starting so
                                             // "reads": nothing but read requests on 8010
    QTest::addColumn<QStringList>("faults"); // of the fresh modules this row runs against
    QTest::addColumn<QStringList>("setup");  // tarnctl command lines run first, each must succeed

    using Texts = std::initializer_list<const char *>;
    const auto texts = [](Texts list) {
        QStringList result;
        for (const char *text : list)
            result.append(QString::fromUtf8(text));
        return result;
    };
    // Splits the arguments at spaces and drops empty parts, so "" means tarnctl without arguments.
    // An argument that itself holds a space cannot be written this way, and the input is always
    // empty: rows needing either are written out with newRow. An empty message or wire text means
    // that nothing is checked there.
    const auto row = [&texts](const char *name, const char *arguments, int exitCode, Texts output, Texts json,
                              const char *message, const char *wire = "", Texts faults = {}, Texts setup = {}) {
        QTest::newRow(name) << QString::fromUtf8(arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts) << QByteArray()
                            << exitCode << texts(output) << texts(json) << QString::fromUtf8(message)
                            << QString::fromUtf8(wire) << texts(faults) << texts(setup);
    };
    // Stands for "no expectation on standard error", not for "standard error must be empty":
    // commands() skips the check for an empty message.
    const char *none = "";

    row("version", "--version", 0, {"tarnctl 0.1.0"}, {}, none, "-");
    row("no-command", "", 2, {}, {}, "Usage: tarnctl COMMAND", "-");
    row("unknown-command", "frobnicate {board}", 2, {}, {}, "unknown command 'frobnicate'", "-");
    row("help-of-a-command", "flash --help", 0,
        {"Usage: tarnctl flash", "--allow-downgrade", "--skip-current", "JSON:"}, {}, none, "-");
    // The sweep: only the addresses asked answer (the modules' own sockets take their unicast).
    row("scan-sweep", "scan --range {board}-{box} --rate 200 --timeout 300 --json", 0, {},
        {"modules=[2]", "modules.0.address={board}", "modules.0.found=sweep", "modules.0.interface=null",
         "modules.0.mac=00-0A-1B-00-00-01", "modules.1.type=8.0", "modules.1.name=Box", "errors=[0]"},
        none, "7010 in  00 21 00 00 00 04 00 01 15 11 EA C8");
    // A module that answers the sweep with an error still counts as found: the exit code is 0, the
    // address is listed, and the error goes to the errors array and to standard error.
    row("scan-sweep-reply-error", "scan --range {board} --timeout 300 --json", 0, {},
        {"modules.0.address={board}", "errors.0.message={board}: IP Packet error: Unknown variable",
         "errors.0.step=sweep"},
        "{board}: IP Packet error: Unknown variable", "", {"unknown-variable"});
    // A /15 leaves 17 host bits, and 2 to the power of 17 is 131072, twice the 65536 addresses of
    // a /16. The refusal comes before the first packet.
    row("scan-range-too-large", "scan --range 10.0.0.0/15", 2, {}, {},
        "'10.0.0.0/15' holds 131072 addresses, more than a /16 (--allow-large-range sweeps it)", "-");
    row("scan-range-host-bits", "scan --range 10.20.0.5/22", 2, {}, {}, "the network is 10.20.0.0/22", "-");
    row("scan-rate-out-of-bounds", "scan --range {board} --rate 0", 2, {}, {},
        "--rate takes requests per second from 1 to 100000, not '0'", "-");
    row("info-board", "info {board} --json", 0, {},
        {"address={board}", "settings.type=1.3", "settings.version=1.9", "settings.name=Board",
         "settings.mac=00-0A-1B-00-00-01", "settings.timeout=60", "settings.baud=9600", "io.view=board",
         "io.lines.18.line=19", "io.ad.4.converter=4"},
        none, "8010 in  00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D");
    row("info-box", "info {box}", 0, {"type:     8.0", "name:     Box", "threshold: 2.5 V", "supply:"}, {}, none);
    // Supply warnings: the bits as reported, and one flag for each bit the module defines.
    row("info-box-warnings-json", "info {box} --json", 0, {},
        {"supply.warnings=340", "supply.warningFlags.temperature=false", "supply.warningFlags.output_current=true",
         "supply.warningFlags.low_voltage=true", "supply.warningFlags.high_voltage=true"},
        none, "", {"warnings=340"});
    // 17 is 0x11, bits 0 and 4. They are named Temperature and Low voltage. The JSON row above
    // agrees: 340 is 0x154, where bit 0 is clear and bit 4 set, so temperature is false and
    // low_voltage true.
    row("info-box-warnings", "info {box}", 0, {"warnings 0x00000011 (Temperature, Low voltage)"}, {}, none, "",
        {"warnings=17"});
    row("info-box-no-warnings", "info {box}", 0, {"warnings 0x00000000 (none)"}, {}, none);
    // -v traces every byte in upper-case hex, as the module's own trace and the JSON write it.
    row("trace-upper-case", "info {board} -v", 0, {}, {}, "sent \"00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D\"");
    row("trace-upper-case-sweep", "scan --range {board} --timeout 300 -v", 0, {}, {},
        "sweep: from \"{board}\" \"00 23 00 00 00 22 00 00 01 00 03 01 00 01 00 09 15 42 6F 61 72 64 00");
    // The values come from reading the module again after the writes, and mismatches=[0] says that
    // they all arrived. The wire text pins one of the writes: 45 seconds is 2D in the packet.
    // Without --save the values are not stored as user settings, hence saved=false.
    row("set-and-read-back", "set {board} timeout=45 name=Pump baud=19200 flow=on --json", 0, {},
        {"settings.timeout=45", "settings.name=Pump", "settings.baud=19200", "settings.flow=true", "mismatches=[0]",
         "saved=false"},
        none, "8010 in  00 22 00 00 00 02 14 2D EB AE");
    // Rate and flow share one byte: one write carries both, as the window sends it.
    row("set-baud-and-flow-in-one-write", "set {board} baud=19200 flow=on", 0, {"{board}: baud=19200"}, {}, none,
        "once:8010 in  00 22 00 00 00 02 16");
    row("set-and-save", "set {board} timeout=50 --save", 0, {"{board}: timeout=50", "saved as user settings"}, {},
        none);
    // The setup saves 50 and then sets 70 without saving. Coming back to 50 proves that the saved
    // value was restored, and neither the last one written nor the factory's 60.
    row("restore-the-saved", "restore {board} --json", 0, {}, {"done=restore", "settings.timeout=50"}, none, "", {},
        {"set {board} timeout=50 --save", "set {board} timeout=70"});
    // Both values are changed first, so finding 60 and Board afterwards shows that the factory
    // action took effect and that the answer was read after it.
    row("factory", "factory {board} --json", 0, {}, {"settings.timeout=60", "settings.name=Board"}, none, "", {},
        {"set {board} timeout=70 name=Other"});
    // A module that answers the save action: the answer completes nothing, and is reported.
    row("save-answered", "save {board} --json", 0, {}, {"done=save", "settings.type=1.3", "settings.timeout=60"},
        "a reply that answers no request (code 0x0023): IP Packet error: Unknown variable (0x03)", "",
        {"answer-actions"});
    // The same unexpected answer as in the row above, now to the save at the end of a set: it must
    // not be taken for a failure of the save, nor upset the values read back.
    row("set-save-answered", "set {board} timeout=40 --save --json", 0, {}, {"saved=true", "settings.timeout=40"}, none,
        "", {"answer-actions"});
    // A module that answers no write: the read-back confirms them.
    row("set-writes-unanswered", "set {board} timeout=45 name=Pump --json", 0, {},
        {"settings.timeout=45", "settings.name=Pump", "mismatches=[0]"}, none, "", {"unanswered-writes"});
    // 137 is 128 + 9: the top bit is the flow control and the lower bits are the index of the
    // rate, here 9, for which the table has no rate. The rows with this fault show that reading,
    // printing and changing such a byte all work.
    row("info-baud-outside-the-table", "info {board}", 0, {"baud:     index 9 (not in the rate table)"}, {}, none, "",
        {"uart-byte=137"});
    // The rate is null because the index has none, while baudIndex keeps the number the module
    // reported, so the JSON still tells which value it was. The supply is null because this module
    // is a board; the box is the one that reports it.
    row("info-baud-outside-the-table-json", "info {board} --json", 0, {},
        {"settings.baud=null", "settings.baudIndex=9", "settings.flow=true", "supply=null"}, none, "",
        {"uart-byte=137"});
    // The module keeps a byte it cannot use: the read-back names the value, and does not crash.
    row("set-flow-with-baud-outside-the-table", "set {board} flow=off --json", 1, {},
        {"settings.baudIndex=9", "settings.baud=null", "mismatches.0=flow=off", "error.step=read-back",
         "address={board}"},
        "{board}: the read-back does not show flow=off", "8010 in  00 22 00 00 00 02 16 09", {"uart-byte=137"});
    // The rate and the flow control share one byte, so giving only the rate must carry the flow
    // over from what was read. The module started with flow on, and it has to be on still after
    // index 9 was replaced by index 1.
    row("set-baud-over-an-index-outside-the-table", "set {board} baud=9600 --json", 0, {},
        {"settings.baud=9600", "settings.baudIndex=1", "settings.flow=true"}, none, "", {"uart-byte=137"});
    // The wire text "-" is the point of this and the following refusals: the value alone shows
    // that it is wrong, so tarnctl exits with 2 before it sends a packet. Exit 1 is kept for
    // failures that appear once a module is involved.
    row("set-timeout-too-short", "set {board} timeout=10", 2, {}, {},
        "timeout=10: the TCP time-out is 0 (never) or 30 to 255 seconds", "-");
    row("set-unknown-key", "set {board} speed=9600", 2, {}, {}, "unknown setting 'speed'", "-");
    row("set-rate-not-in-list", "set {board} baud=1200", 2, {}, {}, "baud=1200: the module's rates are", "-");
    // The name has 17 letters, A to Q, one more than the 16 the module's field holds.
    row("set-name-too-long", "set {board} name=ABCDEFGHIJKLMNOPQ", 2, {}, {}, "at most 16 Latin-1 characters", "-");
    row("set-bad-ip", "set {board} ip=192.168.1.300", 2, {}, {}, "ip=192.168.1.300: not a dotted IPv4", "-");
    row("set-bad-module-address", "set 300.1.1.1 timeout=40", 2, {}, {}, "'300.1.1.1' is not a dotted IPv4 address",
        "-");
    row("set-key-twice", "set {board} timeout=40 timeout=50", 2, {}, {}, "'timeout' is given twice", "-");
    // Addresses and masks that would cut the module off: refused before any write, by the mask
    // given beside them or the one the module reports (the board's is 255.255.255.0).
    const char *noWrite = "never:8010 in  00 22";
    // No mask can make this address usable, so it is refused without asking the module, and the
    // row demands "-". Where the module's own mask or address decides, a read must come first, and
    // the row can demand only that no write is sent.
    row("set-ip-unspecified", "set {board} ip=0.0.0.0", 2, {}, {}, "ip=0.0.0.0: 0.0.0.0 is no host's address", "-");
    row("set-ip-limited-broadcast", "set {board} ip=255.255.255.255", 2, {}, {},
        "ip=255.255.255.255: 255.255.255.255 is the limited broadcast", "-");
    row("set-ip-multicast", "set {board} ip=224.0.0.1", 2, {}, {}, "ip=224.0.0.1: 224.0.0.0 and above are multicast",
        "-");
    row("set-mask-not-contiguous", "set {board} mask=255.0.255.0", 2, {}, {},
        "mask=255.0.255.0: a mask is ones followed by zeros", "-");
    row("set-mask-32", "set {board} mask=255.255.255.255", 2, {}, {}, "a /31 or /32 mask leaves the module no network",
        "-");
    row("set-mask-31", "set {board} mask=255.255.255.254", 2, {}, {}, "a /31 or /32 mask", "-");
    row("set-ip-network-of-its-mask", "set {board} ip=10.1.2.0 mask=255.255.255.0", 2, {}, {},
        "ip=10.1.2.0 with mask=255.255.255.0: it is the network address of that mask", "-");
    // Without a mask among the arguments the module's own is needed, and it has to be read first.
    // That is why the row allows traffic but no write. The host part 255 has all bits set, which
    // is the broadcast address.
    row("set-ip-broadcast-of-the-modules-mask", "set {board} ip=10.1.2.255 --json", 2, {}, {},
        "ip=10.1.2.255 with the module's mask 255.255.255.0: it is the broadcast address of that mask", noWrite);
    row("set-mask-makes-the-modules-ip-a-broadcast", "set {board} mask=255.255.255.252", 2, {}, {},
        "mask=255.255.255.252 with the module's address 10.1.2.3: it is the broadcast address of that mask, no "
        "host's (give ip= as well to change it)",
        noWrite, {}, {"set {board} ip=10.1.2.3"});
    // A plan has to run the same checks as the real run, otherwise it would promise a change that
    // the run then refuses. The expected text and exit code are those of the row without --plan.
    row("set-plan-refuses-as-the-real-run", "set {board} ip=10.1.2.255 --plan", 2, {}, {},
        "ip=10.1.2.255 with the module's mask 255.255.255.0: it is the broadcast address", noWrite);
    row("change-ip-multicast", "change-ip 00-0A-1B-00-00-01 239.1.1.1", 2, {}, {},
        "'239.1.1.1': 224.0.0.0 and above are multicast", "-");
    row("change-ip-limited-broadcast", "change-ip 00-0A-1B-00-00-01 255.255.255.255", 2, {}, {},
        "255.255.255.255 is the limited broadcast", "-");
    // A clone takes the original's address only when told to.
    row("apply-another-modules-address", "apply {box} {dir}/board.json --json", 2, {}, {},
        "is the backup of 00-0A-1B-00-00-01, not of this module (00-0A-1B-00-00-02)", noWrite, {},
        {"backup {board} -o {dir}/board.json"});
    // The box takes the board's address into its settings only; takesEffect=next-reset says that
    // it goes on answering at {box} until then, so the read-back still finds it there.
    row("apply-another-modules-address-forced", "apply {box} {dir}/board.json --force --json", 0, {},
        {"settings.ip={board}", "settings.name=Board", "mismatches=[0]", "takesEffect=next-reset"}, none, "", {},
        {"backup {board} -o {dir}/board.json"});
    // The backup is taken at 70 and the module is then set to 50. Seeing 70 again proves that the
    // value came from the file. The address in it is the module's own, so no --force is needed.
    row("apply-its-own-backup", "apply {board} {dir}/board.json --json", 0, {},
        {"settings.ip={board}", "settings.timeout=70", "mismatches=[0]"}, none, "", {},
        {"set {board} timeout=70", "backup {board} -o {dir}/board.json", "set {board} timeout=50"});
    // The plan: what the real run would write, compared as its read-back compares.
    row("set-plan", "set {board} timeout=45 baud=9600 --plan --json", 0, {},
        {"address={board}", "plan=true", "settings.timeout=60", "changes=[1]", "changes.0.key=timeout",
         "changes.0.from=60", "changes.0.to=45", "takesEffect=now"},
        none, noWrite);
    // Written out because "name=Board   " holds spaces, which the row helper would split. Name,
    // address, mask and flow equal the present settings once the padding and the leading zeros are
    // removed, so the plan must list a single change: the time-out from 60 to 0.
    QTest::newRow("set-plan-normalises") << texts({"set", "{board}", "--plan", "--json", "name=Board   ", "ip={board0}",
                                                   "mask=255.255.255.000", "flow=off", "timeout=0"})
                                         << QByteArray() << 0 << QStringList()
                                         << texts({"changes=[1]", "changes.0.key=timeout", "changes.0.to=0",
                                                   "settings.name=Board"})
                                         << QString() << QString::fromLatin1(noWrite) << QStringList() << QStringList();
    row("set-plan-text", "set {board} name=Pump ip=10.1.2.3 --plan", 0,
        {"{board}: name 'Board' -> 'Pump'", "{board}: ip '{board}' -> '10.1.2.3' (taken at the next reset)"}, {}, none,
        noWrite);
    // 60 is the time-out the module already has. A plan without changes is a success and says so,
    // instead of printing nothing.
    row("set-plan-nothing-to-change", "set {board} timeout=60 --plan", 0, {"{board}: nothing to change"}, {}, none,
        noWrite);
    row("set-plan-timeout-too-short", "set {board} timeout=29 --plan", 2, {}, {},
        "timeout=29: the TCP time-out is 0 (never) or 30 to 255 seconds", "-");
    row("set-plan-name-too-long", "set {board} name=ABCDEFGHIJKLMNOPQ --plan", 2, {}, {},
        "at most 16 Latin-1 characters", "-");
    row("set-ip-taken-at-reset", "set {board} ip=10.1.2.3 --json", 0, {},
        {"settings.ip=10.1.2.3", "takesEffect=next-reset"}, none);
    row("set-ip-taken-at-reset-text", "set {board} mask=255.255.0.0", 0,
        {"{board}: mask=255.255.0.0", "taken at the module's next reset"}, {}, none);
    row("io-board-set", "io {board} set input1=0 state1=1 --json", 0, {},
        {"address={board}", "io.lines.0.input=false", "io.lines.0.state=true", "io.lines.1.input=true",
         "mismatches=[0]"},
        none, "8010 in  00 22 00 00 00 0C 20 FE 21");
    // Whether a line is an input is the module's: known only once it was read, so exit 1.
    row("io-state-of-an-input", "io {board} set state2=1 --json", 1, {}, {"error.step=check", "address={board}"},
        "line 2 is an input");
    // output3 is outputs.2 in the JSON array, which counts from 0. The neighbour outputs.1 is
    // checked as well, to show that setting one output leaves the next one alone.
    row("io-box-set", "io {box} set output3=1 threshold=3.7 --json", 0, {},
        {"io.view=box", "io.threshold=3.7", "io.outputs.2.state=true", "io.outputs.1.state=false"}, none);
    // input1 is a correct name, but for a board. What refuses it is the kind of module at this
    // address, so the run ends with 1 as a failed check, not with 2 as a usage error.
    row("io-box-has-no-lines", "io {box} set input1=1", 1, {}, {}, "a box has no input");
    row("io-unknown-name", "io {board} set relay1=1", 2, {}, {}, "'relay1=1': the names are", "-");
    // Lines and outputs count from 1; a name given twice leaves which value was meant open.
    row("io-line-zero", "io {board} set input0=1", 2, {}, {}, "'input0=1': this board has lines 1 to 19", "-");
    row("io-line-past-the-last", "io {board} set state20=1", 2, {}, {}, "'state20=1': this board has lines 1 to 19",
        "-");
    row("io-output-zero", "io {box} set output0=1", 2, {}, {}, "'output0=1': the box has outputs 1 to 16", "-");
    row("io-line-twice", "io {board} set input1=1 input1=0", 2, {}, {}, "'input1' is given twice", "-");
    // Names are compared by the number they stand for, not by their spelling: output02 and output2
    // are the same output, and the message uses the plain form.
    row("io-output-twice-in-two-spellings", "io {box} set output2=1 output02=0", 2, {}, {}, "'output2' is given twice",
        "-");
    row("io-threshold-twice", "io {box} set threshold=1 threshold=2", 2, {}, {}, "'threshold' is given twice", "-");
    row("i2c-scan", "i2c {board} scan --json", 0, {}, {"devices=[2]", "devices.0=80", "devices.1=104"}, none,
        "8010 in  00 05 00 00 00 00 FF FA");
    // The grid has one row for each 16 addresses: the device at 0x50 stands first in the row "50:"
    // and the one at 0x68 ninth in the row "60:". These are the 80 and 104 of the JSON row above.
    row("i2c-scan-grid", "i2c {board} scan", 0, {"50: 50 -- --", "60: -- -- -- -- -- -- -- -- 68 --"}, {}, none);
    // An empty bus answers with a reply without data: a prompt, empty result.
    row("i2c-scan-empty-bus", "i2c {board} scan --json --timeout 20000", 0, {}, {"address={board}", "devices=[0]"},
        none, "", {"i2c-empty-bus"});
    // The clock's month and year registers (01, 26) after its register pointer is set to 5.
    row("i2c-transfer", "i2c {board} transfer 0x68 --write 05 --read 2 --json", 0, {},
        {"slave=104", "written=05", "read=0126", "status=3"}, none, "8010 in  00 07 00 01 00 04 68 01 05 02");
    row("i2c-transfer-text", "i2c {board} transfer 0x68 --write 05 --read 2", 0, {"01 26"}, {}, none);
    // A write-only transfer is answered without data: done at once, not after the time-out.
    row("i2c-write-only", "i2c {board} transfer 0x50 --write 10AB --json --timeout 20000", 0, {},
        {"written=10AB", "read=", "status=3"}, none, "8010 in  00 07 00 01 00 05 50 02 10 AB 00");
    // The byte a module may answer a write-only transfer with is not data read.
    row("i2c-write-only-answered-with-a-byte", "i2c {board} transfer 0x50 --write 10AB --json", 0, {},
        {"written=10AB", "read=", "status=3"}, none, "", {"i2c-write-answer"});
    // The out line shows the module really sending a data byte, 02. Without that check the row
    // would also pass with a module that sends none, and would prove nothing about the byte being
    // left out of the result.
    row("i2c-write-only-answered-with-a-byte-text", "i2c {board} transfer 0x50 --write 10AB", 0,
        {"{board}: 2 bytes written to I2C slave 0x50"}, {}, none, "8010 out 00 03 00 01 00 01 02",
        {"i2c-write-answer"});
    // 0x51 is 81 and lies between the two devices on the simulated bus, 0x50 and 0x68. Here read
    // is null, since the transfer failed; a write-only transfer that succeeded gives an empty text
    // instead.
    row("i2c-slave-does-not-acknowledge", "i2c {board} transfer 0x51 --read 1 --json", 1, {},
        {"status=4", "read=null", "slave=81", "error.step=i2c-transfer", "address={board}"},
        "{board}: I2C slave 0x51 did not complete the transfer (reply code 0x0004, data 51)");
    row("i2c-transfer-on-an-empty-bus", "i2c {board} transfer 0x50 --read 1", 1, {}, {},
        "I2C slave 0x50 did not complete the transfer (reply code 0x0004", "", {"i2c-empty-bus"});
    // One byte over the limit of 50, so the row holds the upper bound exactly.
    row("i2c-read-out-of-range", "i2c {board} transfer 0x50 --read 51", 2, {}, {}, "--read takes 0 to 50 bytes", "-");
    // I2C addresses have 7 bits and end at 0x7F, so 0x80 is the first value that is none.
    row("i2c-slave-out-of-range", "i2c {board} transfer 0x80", 2, {}, {}, "'0x80' is not an I2C address", "-");
    row("i2c-bad-hex", "i2c {board} transfer 50 --write 0g", 2, {}, {}, "--write '0g' is not hex bytes", "-");
    // The JSON checks apply although --json is not given: without -o the backup itself is the
    // standard output, and it is a JSON document.
    row("backup-to-standard-output", "backup {board}", 0, {},
        {"format=tarnctl-settings", "formatVersion=1", "type=1.3", "mac=00-0A-1B-00-00-01", "settings.name=Board",
         "settings.ip={board}"},
        none);
    row("backup-to-a-file", "backup {board} -o {dir}/board.json --json", 0, {}, {"file={dir}/board.json"}, none);
    // The name is taken from the board's backup, while --keep-ip leaves the box its own address.
    // The type stays 8.0, since it belongs to the module and not to the settings that are written.
    row("apply-as-a-clone", "apply {box} {dir}/board.json --keep-ip --json", 0, {},
        {"settings.name=Board", "settings.ip={box}", "settings.type=8.0", "mismatches=[0]"}, none, "", {},
        {"backup {board} -o {dir}/board.json"});
    row("apply-not-a-backup", "apply {box} {dir}/index.htm", 2, {}, {}, "is not JSON", "-");
    row("bundle", "bundle -o {dir}/other.web --include {dir}/site.inc {dir}/index.htm {dir}/style.css --json", 0, {},
        {"files.0.name=/index.htm", "files.1.name=/style.css", "files.1.size=6", "include={dir}/site.inc"}, none, "-");
    row("bundle-missing-file", "bundle -o {dir}/bad.web {dir}/missing.htm", 2, {}, {},
        "Cannot open file \"{dir}/missing.htm\"", "-");
    // Written out because the row helper splits at spaces, and this file name holds one.
    QTest::newRow("bundle-name-with-space")
        << texts({"bundle", "-o", "{dir}/bad.web", "{dir}/a b.htm"}) << QByteArray() << 2 << QStringList()
        << QStringList() << QStringLiteral("\"a b.htm\" holds a space") << QStringLiteral("-") << QStringList()
        << QStringList();
    row("web-bundle", "web {board} {dir}/site.web --json", 0, {}, {"files=[2]", "files.0.name=/index.htm"}, none,
        "8004 in  00 31");
    row("web-files", "web {board} {dir}/index.htm", 0, {"{board}: 1 file uploaded"}, {}, none);
    // A bundle's name as the upgrader takes it, refused before anything is read or sent.
    row("web-bundle-name-in-capitals", "web {board} {dir}/site.WEB", 2, {}, {},
        "'{dir}/site.WEB': Wrong extension file: *.web", "-");
    row("web-bundle-among-files", "web {board} {dir}/index.htm {dir}/site.web", 2, {}, {},
        "'{dir}/site.web' is a web bundle: a bundle is uploaded alone", "-");
    row("bundle-output-in-capitals", "bundle -o {dir}/site.WEB {dir}/index.htm", 2, {}, {},
        "'{dir}/site.WEB': Wrong extension file: *.web", "-");
    row("no-module", "info {nobody}", 1, {}, {}, "{nobody}: cannot connect to port 8010");
    // The module takes the connection but does not answer on this port, so only the time-out can
    // end the wait. 500 ms keeps the row short and must appear in the message as given.
    row("silent-module", "info {board} --timeout 500 --json", 1, {},
        {"address={board}", "error.step=settings-read",
         "error.message={board}: no answer to the settings read within 500 ms"},
        "{board}: no answer to the settings read within 500 ms", "", {"silent=8010"});
    // The upload reports its time-out in seconds, so the 500 ms of the argument must appear as 0.5
    // s.
    row("web-silent-module", "web {board} {dir}/index.htm --timeout 500", 1, {}, {},
        "{board}: Upload not completed: no reply from the module within 0.5 s", "", {"silent=8004"});
    row("garbled-reply", "info {board}", 1, {}, {}, "{board}: settings read: IP Packet error: Unknown variable (0x09)",
        "", {"unknown-variable"});
    // Bad checksums alone are dropped: the wait names them instead of "no answer".
    row("only-wrong-checksums", "info {board} --timeout 500", 1, {}, {},
        "{board}: no answer to the settings read within 500 ms (1 packet with a wrong checksum was dropped)", "",
        {"corrupt-replies"});
    // A packet with a wrong checksum is dropped and the wait goes on, so the correct answer after
    // it completes the read and the run succeeds. With nothing but wrong packets, the row above,
    // the wait runs out.
    row("wrong-checksum-then-right", "info {board} --json", 0, {}, {"settings.type=1.3"}, none, "", {"bad-checksum"});
    // The long time-out separates two endings: the closed connection must be reported for what it
    // is, and not as "no answer" once 20 seconds have passed.
    row("reply-cut-by-the-close", "info {board} --json --timeout 20000", 1, {}, {"error.step=settings-read"},
        "{board}: settings read: the module closed the connection in the middle of a reply", "", {"cut-reply"});
    row("item-cut-short", "info {board} --timeout 20000", 1, {}, {},
        "{board}: settings read: IP Packet error: the reply was cut short: variable 0x00 runs past its data", "",
        {"short-item"});
    row("flash-downgrade-refused", "flash {board} --boot {dir}/older.bin --without-web --http-port 8080", 1,
        {"{board}: FAILED at check: the downgrade was refused", "0 upgraded, 1 failed"}, {},
        "You are downgrading ! Continue? (no: --allow-downgrade accepts it)");
    // "reads" allows no packet that writes, uploads or resets. It backs what the JSON claims with
    // changed=false and webPages=kept, which would otherwise rest on tarnctl's word alone.
    row("flash-downgrade-refused-changes-nothing", "flash {board} --boot {dir}/older.bin --without-web --json", 1, {},
        {"modules.0.result=failed", "modules.0.changed=false", "modules.0.webPages=kept", "modules.0.flashed=[0]",
         "modules.0.newAddress=null", "modules.0.error.step=check"},
        none, "reads");
    // A boot image replaces the module's pages: never unsaid.
    row("flash-boot-without-web", "flash {board} --boot {dir}/fw.bin", 2, {}, {},
        "the boot file replaces the module's web pages (only /hex.hex is served after it)", "-");
    row("flash-without-web-and-web", "flash {board} --boot {dir}/fw.bin --web {dir}/fleet.web --without-web", 2, {}, {},
        "--without-web goes with --boot alone, not with --web", "-");
    // The boot file arrives and is then read back over HTTP, where the fault spoils it. The run
    // stops before the firmware is activated, but the upload has already replaced the web pages,
    // so the output must name the loss and the command that repairs it.
    row("flash-fails-after-the-boot-upload", "flash {board} --boot {dir}/fw.bin --web {dir}/fleet.web --http-port 8080",
        1,
        {"{board}: FAILED at test-boot",
         "{board}: its web pages were replaced by the boot image (only /hex.hex is served): restore them with "
         "'tarnctl web {board} {dir}/fleet.web'"},
        {}, none, "", {"corrupt-hex"});
    // The same failure for scripts: changed is true because of the lost pages, while flashed is
    // empty because neither the firmware nor the web files were completed. The two fields must not
    // be derived from each other.
    row("flash-fails-after-the-boot-upload-json",
        "flash {board} --boot {dir}/fw.bin --web {dir}/fleet.web --http-port 8080 --json", 1, {},
        {"modules.0.error.step=test-boot", "modules.0.webPages=replaced-by-boot-image", "modules.0.changed=true",
         "modules.0.flashed=[0]", "modules.0.web=false"},
        none, "", {"corrupt-hex"});
    row("flash-reply-cut-short", "flash {board} --boot {dir}/fw.bin --without-web --timeout 1000", 1,
        {"{board}: FAILED at ", "IP Packet error: the reply was cut short: variable 0x00 runs past its data"}, {}, none,
        "", {"short-item"});
    // The plan: the run's checks, nothing sent but reads.
    row("plan-upgrade", "flash {board} --plan --boot {dir}/fw.bin --web {dir}/fleet.web --json", 0, {},
        {"plan=true", "modules.0.address={board}", "modules.0.action=upgrade", "modules.0.reason=null",
         "modules.0.from=1.9", "modules.0.to=2.0", "modules.0.boot=true", "modules.0.web=true",
         "modules.0.newAddress=null", "upgrade=1", "skip=0", "refuse=0"},
        none, "reads");
    // With --json-lines each module gives a line of its own. The expected text is the beginning of
    // such a line; its keys stand in alphabetical order, as Qt writes a JSON object, so a new key
    // that sorts between these would change it.
    row("plan-json-lines", "flash {board} --plan --web {dir}/fleet.web --json-lines", 0,
        {"{\"action\":\"upgrade\",\"address\":\"{board}\",\"boot\":false,"}, {}, none, "reads");
    row("plan-skip-current", "flash {board} --plan --boot {dir}/same.bin --web {dir}/fleet.web --skip-current --json",
        0, {}, {"modules.0.action=skip", "modules.0.reason=already at 1.9", "modules.0.boot=false", "skip=1"}, none,
        "reads");
    row("plan-minimum-version", "flash {board} --plan --boot {dir}/needs2.bin --without-web --json", 1, {},
        {"modules.0.action=refuse", "modules.0.reason=This file need at least a device with version 2.0 !", "refuse=1"},
        none, "reads");
    // The file is made for type 1.3 and the box is 8.0. One refused module makes the exit code 1,
    // yet the plan still covers the other one and counts both.
    row("plan-wrong-type", "flash {board} {box} --plan --boot {dir}/fw.bin --without-web", 1,
        {"{board}: would upgrade: 1.9 -> 2.0, no web pages after it",
         "{box}: would refuse: This file is not for this device !", "plan: 1 to upgrade, 0 to skip, 1 refused"},
        {}, none, "reads");
    row("plan-downgrade", "flash {board} --plan --boot {dir}/older.bin --without-web --json", 1, {},
        {"modules.0.action=refuse", "modules.0.reason=the downgrade was refused", "modules.0.from=1.9",
         "modules.0.to=1.5"},
        "You are downgrading ! Continue? (no: --allow-downgrade accepts it)", "reads");
    row("plan-downgrade-allowed", "flash {board} --plan --boot {dir}/older.bin --without-web --allow-downgrade --json",
        0, {}, {"modules.0.action=upgrade", "modules.0.boot=true", "modules.0.web=false"}, none, "reads");
    row("plan-downgrade-across-major",
        "flash {board} --plan --boot {dir}/major0.bin --without-web --allow-downgrade --json", 1, {},
        {"modules.0.action=refuse", "modules.0.reason=You can not downgrade to this version !"}, none, "reads");
    row("plan-bad-file-name", "flash {board} --plan --boot {dir}/FW.BIN --without-web", 2, {}, {},
        "Wrong extension file: *.bin", "-");
    row("plan-boot-without-web", "flash {board} --plan --boot {dir}/fw.bin", 2, {}, {},
        "the boot file replaces the module's web pages", "-");
    // The address in the settings differs from the one the module answers at, and the flash would
    // reset it. The plan must therefore foretell the new address, because the real run has to look
    // for the module there.
    row("plan-stored-address", "flash {board} --plan --boot {dir}/fw.bin --without-web --json", 0, {},
        {"modules.0.action=upgrade", "modules.0.newAddress={moved}"},
        "{board}: the module holds the address {moved} in its settings", "reads", {}, {"set {board} ip={moved}"});
    row("plan-no-module", "flash {nobody} --plan --web {dir}/fleet.web --json", 1, {},
        {"modules.0.action=refuse", "modules.0.reason=cannot connect to port 8010: Connection refused"}, none);
    // A reset waits for the module where it comes back.
    row("reset", "reset {board} --json", 0, {}, {"address={board}", "done=reset", "newAddress=null", "version=1.9"},
        none, "once:8010 in  00 21 00 00 00 01 02 FD DD");
    row("reset-to-the-stored-address", "reset {board}", 0, {"{board}: reset, back at {moved}, version 1.9"}, {},
        "{board}: the module holds the address {moved} in its settings", "", {}, {"set {board} ip={moved}"});
    // The simulated reboot takes 200 ms, so 1 second would be enough for a module that returns.
    // This one does not, and the wait must end at the limit given.
    row("reset-module-never-back", "reset {board} --reboot-timeout 1 --json", 1, {},
        {"error.step=wait-reset", "address={board}"}, "{board}: the module did not answer at {board} within 1 s", "",
        {"no-return"});
    row("set-and-reset", "set {board} ip={moved} --reset --json", 0, {},
        {"settings.ip={moved}", "reset.newAddress={moved}", "reset.version=1.9"}, none);
    // After a flash tarnctl first waits 16 seconds before it looks for the module, so a shorter
    // limit could not be met. A plain reset has no such wait and accepts 1 second, as a row above
    // uses.
    row("flash-reboot-timeout-below-the-wait", "flash {board} --web {dir}/fleet.web --reboot-timeout 10", 2, {}, {},
        "--reboot-timeout takes 16 to 3600 seconds, not '10'", "-");
    row("flash-without-files", "flash {board}", 2, {}, {}, "flash needs --boot FILE.bin, --web FILE.web or both", "-");
    row("flash-parallel-zero", "flash {board} --web {dir}/site.web --parallel 0", 2, {}, {},
        "--parallel takes a number of modules from 1, not '0'", "-");
    // Even when the two output options contradict each other, the run writes a document with the
    // step "usage", since --json was asked for.
    row("flash-json-and-json-lines", "flash {board} --web {dir}/site.web --json --json-lines", 2, {},
        {"error.step=usage"}, "give one of them", "-");
    row("flash-not-a-bin", "flash {board} --boot {dir}/site.web", 2, {}, {}, "Wrong extension file: *.bin", "-");
    row("flash-web-not-a-bundle-name", "flash {board} --web {dir}/index.htm", 2, {}, {},
        "'{dir}/index.htm': Wrong extension file: *.web", "-");
    // Without a boot file no version is read or compared, so from and expected are null, and the
    // module counts under webUploaded and not under upgraded.
    row("flash-web-only", "flash {board} --web {dir}/fleet.web --json", 0, {},
        {"upgraded=0", "webUploaded=1", "modules.0.address={board}", "modules.0.result=web-uploaded",
         "modules.0.from=null", "modules.0.expected=null", "modules.0.web=true", "modules.0.error=null"},
        none, "8004 in  00 31");
    row("flash-skip-current-without-boot", "flash {board} --web {dir}/fleet.web --skip-current", 2, {}, {},
        "--skip-current compares with the boot file: it needs --boot", "-");
    // An address list names each module once, however often it is given.
    row("flash-twice-the-same", "flash {board} {board} --plan --web {dir}/fleet.web --json", 0, {},
        {"upgrade=1", "modules.0.address={board}", "modules.1=<missing>"}, none, "reads");
    row("timeout-out-of-range", "info {board} --timeout 0", 2, {}, {}, "--timeout takes milliseconds", "-");
    // Each subcommand's argument shape, checked in this order: the count, --json where the
    // subcommand has none, then the addresses.
    row("info-without-address", "info", 2, {}, {}, "tarnctl info: info takes one or more module addresses", "-");
    // The first two addresses are good, and nothing is sent to them either: the whole list is
    // checked before work starts, so a typing error at the end does not leave half of the modules
    // changed.
    row("save-bad-second-address", "save {board} {box} 10.0.0", 2, {}, {}, "'10.0.0' is not a dotted IPv4 address",
        "-");
    row("io-word-after-address", "io {board} input1=0", 2, {}, {}, "io takes ADDR..., or ADDR... set NAME=VALUE...",
        "-");
    // Two things are wrong here, the address and the missing names. The message about the shape of
    // the arguments must win; the next row corrects the shape, and then the address is reported.
    row("io-set-without-names", "io 300.1.1.1 set", 2, {}, {}, "io takes ADDR..., or ADDR... set NAME=VALUE...", "-");
    row("io-bad-address", "io 300.1.1.1 set input1=0", 2, {}, {}, "'300.1.1.1' is not a dotted IPv4 address", "-");
    row("uart-json-before-address", "uart 300.1.1.1 --json", 2, {}, {},
        "uart passes bytes as they come: --json does not apply", "-");
    row("i2c-without-operation", "i2c {board}", 2, {}, {}, "i2c takes ADDR... scan, or ADDR... transfer SLAVE", "-");
    row("apply-without-file", "apply {board}", 2, {}, {}, "apply takes module addresses and a backup file", "-");
    row("web-without-files", "web {board}", 2, {}, {}, "web takes a module address and the files or a *.web bundle",
        "-");
    row("inspect-two-files", "inspect {dir}/site.web {dir}/index.htm", 2, {}, {}, "inspect takes one file", "-");
    row("change-ip-without-new-address", "change-ip 00-0A-1B-00-00-01", 2, {}, {},
        "change-ip takes a MAC address and the new IPv4 address", "-");
    row("change-ip-bad-new-address", "change-ip 00-0A-1B-00-00-01 10.0.0.256", 2, {}, {},
        "'10.0.0.256' is not a dotted IPv4 address", "-");
    row("flash-without-address", "flash --web {dir}/site.web", 2, {}, {}, "flash takes at least one module address",
        "-");
    // With --json every run writes one document, a usage error's included (the parser's own too).
    row("usage-error-json", "info 300.1.1.1 --json", 2, {},
        {"address=null", "error.step=usage", "error.message='300.1.1.1' is not a dotted IPv4 address"},
        "'300.1.1.1' is not a dotted IPv4 address", "-");
    row("parser-error-json", "info {board} --json --bogus", 2, {},
        {"address=null", "error.step=usage", "error.message=Unknown option 'bogus'."}, "Unknown option 'bogus'.", "-");
    row("unknown-command-json", "frobnicate --json", 2, {}, {"address=null", "error.step=usage"},
        "unknown command 'frobnicate'", "-");
    row("no-command-json", "--json", 2, {}, {"address=null", "error.step=usage"}, "no command given", "-");
    // One module address was given and is correct, so the document carries it although the run
    // ends as a usage error. In the rows above the address is bad or the arguments did not parse,
    // and it is null.
    row("refused-value-json", "set {board} timeout=10 --json", 2, {}, {"address={board}", "error.step=usage"},
        "timeout=10", "-");
    row("web-failed-json", "web {board} {dir}/index.htm --timeout 500 --json", 1, {},
        {"address={board}", "error.step=upload-web", "files.0.name=/index.htm",
         "error.message={board}: Upload not completed: no reply from the module within 0.5 s, after 0 of 1 block."},
        "{board}: Upload not completed", "", {"silent=8004"});
    row("web-no-module-json", "web {nobody} {dir}/index.htm --json", 1, {}, {"address={nobody}", "error.step=connect"},
        "{nobody}: cannot connect to port 8004");
    // The save action itself is not answered even by a module that works. A silent module is
    // therefore noticed only when the settings are read afterwards, which is the step the error
    // names.
    row("store-failed-json", "save {board} --timeout 500 --json", 1, {}, {"error.step=read-back"},
        "no answer to the settings read", "", {"silent=8010"});
    row("flash-bad-second-address", "flash {board} 10.0.0.256 --web {dir}/site.web", 2, {}, {},
        "'10.0.0.256' is not a dotted IPv4 address", "-");

    // The length is given because the data holds a zero byte, at which a plain string would end:
    // a, 00, FF, CR, LF and z make 6 bytes.
    const QByteArray binary("a\0\xff\r\nz", 6);
    // The bytes pass through a text column as Latin-1, which gives each byte one character and
    // turns it back unchanged, so the zero and the FF reach the comparison. They must come back
    // from the module's echo exactly as sent, with the CR and LF not converted.
    QTest::newRow("uart-binary-safe") << texts({"uart", "{board}", "--timeout", "300"}) << binary << 0
                                      << QStringList{QString::fromLatin1(binary)} << QStringList() << QString()
                                      << QStringLiteral("8000 in  61 00 FF 0D 0A 7A") << QStringList() << QStringList();
    QTest::newRow("uart-hex") << texts({"uart", "{board}", "--hex", "--timeout", "300"}) << QByteArray("abc") << 0
                              << texts({"61 62 63\n"}) << QStringList() << QString() << QString() << QStringList()
                              << QStringList();
}

void TestCtl::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);
    QFETCH(QStringList, json);
    QFETCH(QString, message);
    QFETCH(QString, wire);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, setup);

    // The old modules have to go before the new ones start, because they hold the same addresses
    // and ports. Assigning directly would create the new simulator while the old one still exists.
    m_modules.reset();
    m_modules = startSim({QStringLiteral("ip=%1,type=1.3,version=1.9,name=Board").arg(loopbackText(1)),
                          QStringLiteral("ip=%1,type=8.0,version=1.9,name=Box").arg(loopbackText(2))},
                         faults);
    QVERIFY(m_modules);
    // The setup runs against the same modules, with the row's faults already in place, so a fault
    // must leave the setup commands working. The first that fails ends the row and names the
    // command.
    for (const QString &line : std::as_const(setup)) {
        QStringList first = expand(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const CtlRun before = runCtl(first);
        QVERIFY2(before.exitCode == 0, qPrintable(line + QLatin1Char('\n') + before.err));
    }
    // The row's arguments are already split, so a directory put in for {dir} stays one argument
    // even if its path holds a space.
    for (QString &argument : arguments)
        argument = expand(argument);
    // After the setup and right before the run: the packets of the setup commands must not count,
    // or a row that expects silence or exactly one packet would fail.
    m_trace.clear();
    const CtlRun run = runCtl(arguments, input);
    const QString context = QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(QString::fromLatin1(run.out), run.err);
    QVERIFY2(run.exitCode == exitCode, qPrintable(context));
    for (const QString &text : std::as_const(output))
        QVERIFY2(run.out.contains(expand(text).toLatin1()), qPrintable(expand(text) + QLatin1Char('\n') + context));
    for (const QString &check : std::as_const(json)) {
        // The first equals sign separates path and value. "mismatches.0=flow=off" is thus the path
        // mismatches.0 with the value "flow=off".
        const qsizetype equals = check.indexOf(QLatin1Char('='));
        QCOMPARE(jsonAt(run.json(), check.left(equals)), expand(check.mid(equals + 1)));
    }
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(expand(message)), qPrintable(context));
    // One document per run with --json, whatever ends it, and a failure's step from the one set.
    if (arguments.contains(QLatin1String("--json")) && !arguments.contains(QLatin1String("--help"))) {
        QVERIFY2(run.json().isObject(), qPrintable(context));
        // A successful run has no error.step, which jsonAt gives as "<missing>". Anything else
        // must be in the list of step names, so a new or misspelt step fails in whichever row
        // first meets it. The steps inside modules.N.error are not covered here, only by the rows
        // that name them.
        const QString step = jsonAt(run.json(), QStringLiteral("error.step"));
        QVERIFY2(step == QLatin1String("<missing>") || tarn::ctl::steps::isStepName(step), qPrintable(step));
    }
    // The special forms are tried before the plain text, which is looked for anywhere in the
    // trace. An empty wire text falls through to the end and checks nothing.
    if (wire == QLatin1String("-")) {
        QVERIFY2(m_trace.isEmpty(), qPrintable(m_trace.join(QLatin1Char('\n'))));
    } else if (wire.startsWith(QLatin1String("never:"))) {
        QVERIFY2(!m_trace.join(QLatin1Char('\n')).contains(wire.mid(6)), qPrintable(m_trace.join(QLatin1Char('\n'))));
    } else if (wire.startsWith(QLatin1String("once:"))) {
        const QString packet = wire.mid(5);
        // Counts trace lines, and each packet has one. Two settings sent in two writes would give
        // 2 here and fail, even though both values arrive.
        const auto sent = std::count_if(m_trace.begin(), m_trace.end(),
                                        [&packet](const QString &line) { return line.contains(packet); });
        QVERIFY2(sent == 1, qPrintable(m_trace.join(QLatin1Char('\n'))));
    } else if (wire == QLatin1String("reads")) {
        for (const QString &line : std::as_const(m_trace)) {
            if (!line.contains(QLatin1String(" in ")))
                continue;
            // A reset request starts with the same 00 21 as a read and differs only in what
            // follows: 00 00 00 01 02. It must be taken out by name, or a plan that resets a
            // module would pass as one that only reads.
            const bool read = line.contains(QLatin1String(" 8010 in  00 21 "))
                && !line.contains(QLatin1String(" 8010 in  00 21 00 00 00 01 02"));
            QVERIFY2(read, qPrintable(line));
        }
    } else if (!wire.isEmpty()) {
        QVERIFY2(m_trace.join(QLatin1Char('\n')).contains(wire), qPrintable(m_trace.join(QLatin1Char('\n'))));
    }
}

// Every file tarnctl writes, by what its path names: a FIFO or a device is written into and
// stays what it is, "-" is standard output, and a run whose outputs cannot all be written
// leaves the earlier ones as they were. "{target}" is the path the row prepares as "target".
void TestCtl::outputsNeverDestroyWhatTheyName_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("target"); // fifo, null, full (a device like /dev/full), earlier, -
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // in standard error
    QTest::addColumn<QString>("output");  // the start of what the target (or standard output) got

    // An empty message is not checked. An empty output matches whatever the target holds, as the
    // comparison is made with its beginning.
    const auto row = [](const char *name, const char *arguments, const char *target, int exitCode, const char *message,
                        const char *output) {
        QTest::newRow(name) << QString::fromLatin1(arguments) << QString::fromLatin1(target) << exitCode
                            << QString::fromLatin1(message) << QString::fromLatin1(output);
    };
    // Only the beginning of the backup, as indented JSON. That is enough to show that the document
    // went to the target and started at its first byte.
    const char *backup = "{\n    \"format\": \"tarnctl-settings\"";
    row("backup-into-a-fifo", "backup {board} -o {target}", "fifo", 0, "", backup);
    // Whatever is written to this device is gone, so there is nothing to compare. The row rests on
    // the exit code and on the target still being a device afterwards.
    row("backup-into-a-device", "backup {board} -o {target}", "null", 0, "", "");
    row("backup-into-a-full-device", "backup {board} -o {target} --json", "full", 1,
        "Cannot write file \"{target}\". No space left on device", "");
    row("backup-dash-is-standard-output", "backup {board} -o -", "-", 0, "", backup);
    row("backup-earlier-replaced", "backup {board} -o {target}", "earlier", 0, "", backup);
    row("bundle-into-a-fifo", "bundle -o {target} {dir}/index.htm", "fifo", 0, "", "/index.htm ");
    // The summary "-: 1 file" must go to standard error: standard output carries the bundle
    // itself, and one more line would corrupt it.
    row("bundle-dash-is-standard-output", "bundle -o - {dir}/index.htm", "-", 0, "-: 1 file", "/index.htm ");
    // The include cannot be written: the bundle is not replaced either.
    row("bundle-include-cannot-be-written", "bundle -o {target} --include {dir}/missing/site.inc {dir}/index.htm",
        "earlier", 1, "Cannot create file \"{dir}/missing/site.inc\"", "earlier");
    // The bundle could be written, its include file cannot. kept.web, which is there before the
    // run, must keep its old content, so tarnctl may not replace the first output before the
    // second is known to work.
    row("bundle-include-into-a-full-device", "bundle -o {dir}/kept.web --include {target} {dir}/index.htm", "full", 1,
        "No space left on device", "");
}

void TestCtl::outputsNeverDestroyWhatTheyName()
{
    QFETCH(QString, arguments);
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, output);

    m_modules.reset();
    m_modules = startSim({QStringLiteral("ip=%1,type=1.3,version=1.9,name=Board").arg(loopbackText(1))}, {});
    QVERIFY(m_modules);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The name ends in .web because the bundle command accepts no other ending for its output; the
    // backup does not mind it. For "-" the text itself is passed on, not a path in the folder.
    const QString path = target == QLatin1String("-") ? target : folder.filePath(QStringLiteral("target.web"));
    const QByteArray name = QFile::encodeName(path);
    // Looks at the path itself without following a link, and gives 0 when nothing is there, as for
    // "-". Compared before and after the run, it shows whether a FIFO or device was replaced by an
    // ordinary file of the same name.
    const auto typeOf = [&name] {
        struct stat status { };
        return ::lstat(name.constData(), &status) == 0 ? (status.st_mode & S_IFMT) : mode_t{0};
    };
    int reader = -1;
    if (target == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        // A reader that is there before tarnctl opens the FIFO, and does not wait for it.
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else if (target == QLatin1String("null") || target == QLatin1String("full")) {
        // On Linux the memory devices have major number 1: minor 3 discards what is written, minor
        // 7 fails each write with "No space left on device". The node is a copy in the temporary
        // folder, so a run that replaced it would not touch the system's own device.
        if (::mknod(name.constData(), S_IFCHR | 0600, ::makedev(1, target == QLatin1String("null") ? 3 : 7)) != 0)
            QSKIP("making a device node needs root");
    } else if (target == QLatin1String("earlier")) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    }
    const mode_t typeBefore = typeOf();
    // The check after the run looks for a file named "-" in the working directory. It means
    // something only if there was none before.
    QVERIFY(!QFileInfo::exists(QStringLiteral("-")));
    // An older bundle with known content. It is written for each row, and the end of the test
    // checks it after the runs that fail.
    const QString keptBundle = folder.filePath(QStringLiteral("kept.web"));
    {
        QFile kept(keptBundle);
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
    }

    // The test's own placeholders go first: expand() would turn {dir} into the shared directory,
    // and "{dir}/missing" would no longer be found. The folder "missing" is never created, which
    // is why no file can be written in it.
    const auto expandHere = [&](QString text) {
        return expand(text.replace(QStringLiteral("{target}"), path)
                          .replace(QStringLiteral("{dir}/missing"), folder.filePath(QStringLiteral("missing")))
                          .replace(QStringLiteral("{dir}/kept.web"), keptBundle));
    };
    QStringList words = arguments.split(QLatin1Char(' '));
    for (QString &word : words)
        word = expandHere(word);
    const CtlRun run = runCtl(words);
    const QString context = QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(QString::fromLatin1(run.out), run.err);

    // "-" is never a file of that name.
    const bool dashFile = QFileInfo::exists(QStringLiteral("-"));
    // Removed before the check can end the test, so that a failure here neither leaves a stray
    // file behind nor trips the rows that follow.
    if (dashFile)
        QFile::remove(QStringLiteral("-"));
    QVERIFY2(!dashFile, qPrintable(context));
    QVERIFY2(run.exitCode == exitCode, qPrintable(context));
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(expandHere(message)), qPrintable(context));
    QByteArray got;
    if (target == QLatin1String("-")) {
        got = run.out;
    } else if (reader >= 0) {
        // tarnctl has ended by now and what it wrote waits in the pipe, where the open reader kept
        // it. The first 4096 bytes are enough for comparing the beginning. An error or an empty
        // pipe gives an empty result and not a negative size.
        got.resize(4096);
        const ssize_t read = ::read(reader, got.data(), static_cast<std::size_t>(got.size()));
        ::close(reader);
        got.resize(std::max<qsizetype>(read, 0));
    } else if (typeBefore != S_IFCHR) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        got = file.readAll();
    }
    QVERIFY2(got.startsWith(output.toLatin1()), qPrintable(QString::fromLatin1(got) + QLatin1Char('\n') + context));
    QCOMPARE(typeOf(), typeBefore);
    // A failed run must leave kept.web alone. Only the row with the full device names it as an
    // output; for the other failing rows this holds without effort.
    if (exitCode != 0) {
        QFile kept(keptBundle);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }
}

// Scripts act on the failure steps: the overview help and the manual list every one of them.
void TestCtl::stepsAreDocumented()
{
    // The step names come from the list the program itself is built with, so a step added there
    // without a line in the help and in the manual fails here.
    const CtlRun help = runCtl({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QFile manual(QStringLiteral(TARN_MANUAL_PATH));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    for (const tarn::ctl::steps::Step &step : tarn::ctl::steps::All) {
        const QString name = step.name;
        // The line break and two spaces before the name and the space after it make sure that the
        // step has a line of its own, and that one whose name only begins the same way does not
        // count.
        QVERIFY2(QString::fromUtf8(help.out).contains(QStringLiteral("\n  %1 ").arg(name)), qPrintable(name));
        // In the manual's source a hyphen is written as \-, so upload-web has to be looked for as
        // upload\-web. The replacement works on a copy, since the plain name is still needed for
        // the message.
        QVERIFY2(page.contains(QStringLiteral("\n.B %1\n").arg(QString(name).replace(u'-', QStringLiteral("\\-")))),
                 qPrintable(name));
    }
}

// Each command's synopsis (its usage line) and the manual page name every option its --help
// lists beside the common ones.
void TestCtl::everyOptionIsInItsSynopsis()
{
    // The commands are read from the overview help itself, from the text after "Commands:" up to
    // the first blank line. A new command is checked without any change to this test.
    const QString overview = QString::fromUtf8(runCtl({QStringLiteral("--help")}).out);
    const QString commands = overview.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    static const QRegularExpression commandLine(QStringLiteral("^  (\\S+) "), QRegularExpression::MultilineOption);
    // The short form is optional: a line such as "  -v, --verbose" gives "v" and "verbose", and
    // one without a short form leaves the first capture empty.
    static const QRegularExpression optionLine(QStringLiteral("^  (?:-(\\w), )?--([\\w-]+)"),
                                               QRegularExpression::MultilineOption);
    const QStringList common{QStringLiteral("help"), QStringLiteral("help-all"), QStringLiteral("json"),
                             QStringLiteral("timeout"), QStringLiteral("verbose")};
    QFile manual(QStringLiteral(TARN_MANUAL_PATH));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    // Guards against a test that checks nothing: if the layout of the help changed and the
    // patterns no longer matched, the loops would simply not run, and the count at the end would
    // catch it.
    int checked = 0;
    for (const QRegularExpressionMatch &command : commandLine.globalMatch(commands)) {
        const QString name = command.captured(1);
        const CtlRun help = runCtl({name, QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        const QString text = QString::fromUtf8(help.out);
        const QString usage = text.section(u'\n', 0, 0);
        QVERIFY2(usage.startsWith(QStringLiteral("Usage: tarnctl %1").arg(name)), qPrintable(usage));
        for (const QRegularExpressionMatch &option :
             optionLine.globalMatch(text.section(QStringLiteral("Options:"), 1))) {
            if (common.contains(option.captured(2)))
                continue;
            // An option with a short form is expected in the synopsis by that form, the others by
            // their long one.
            const QString spelled = option.captured(1).isEmpty() ? QStringLiteral("--") + option.captured(2)
                                                                 : QStringLiteral("-") + option.captured(1);
            // The name must not touch a letter, digit, underscore or hyphen on either side.
            // Otherwise an option such as --json would be found inside --json-lines, and a missing
            // one would go unnoticed.
            const QRegularExpression word(
                QStringLiteral("(?<![\\w-])%1(?![\\w-])").arg(QRegularExpression::escape(spelled)));
            QVERIFY2(usage.contains(word), qPrintable(name + u' ' + spelled + QStringLiteral(": ") + usage));
            QVERIFY2(page.contains(QString(spelled).replace(u'-', QStringLiteral("\\-"))),
                     qPrintable(name + u' ' + spelled));
            ++checked;
        }
    }
    QVERIFY(checked > 20);
}

// A Latin-1 name padded with spaces, as the name write leaves it: scan and info, in JSON and in
// text, give it decoded and without the padding.
void TestCtl::namesDecodeAlike()
{
    m_modules.reset();
    const QString name = QStringLiteral("Caf\u00E9");
    const QString address = loopbackText(1);
    // The name has 4 characters and is filled up with 12 spaces to the full 16. startSim turns it
    // into Latin-1, where the accented letter is one byte, so the module holds exactly 16 bytes.
    m_modules =
        startSim({QStringLiteral("ip=%1,type=8.0,version=1.9,name=%2").arg(address, name.leftJustified(16))}, {});
    QVERIFY(m_modules);
    const QStringList scan{QStringLiteral("scan"), QStringLiteral("--range"), address, QStringLiteral("--timeout"),
                           QStringLiteral("300")};
    const CtlRun scanJson = runCtl(scan + QStringList{QStringLiteral("--json")});
    QCOMPARE(jsonAt(scanJson.json(), QStringLiteral("modules.0.name")), name);
    const CtlRun infoJson = runCtl({QStringLiteral("info"), address, QStringLiteral("--json")});
    QCOMPARE(jsonAt(infoJson.json(), QStringLiteral("settings.name")), name);
    const CtlRun scanText = runCtl(scan);
    // The name is the last thing on the module's line. Padding left in would stand between it and
    // the line feed and fail this check, as would a wrongly decoded letter.
    QVERIFY2(QString::fromUtf8(scanText.out).endsWith(QLatin1Char(' ') + name + QLatin1Char('\n')),
             scanText.out.constData());
    const CtlRun infoText = runCtl({QStringLiteral("info"), address});
    QVERIFY2(QString::fromUtf8(infoText.out).contains(QStringLiteral("name:     %1\n").arg(name)),
             infoText.out.constData());
}

// Two modules that answer with one MAC address (two simulators: one refuses to run both): both rows
// flagged, and the scan's errors say so.
void TestCtl::sharedMacIsAnError()
{
    // Frees the two shared addresses, one of which is then used by m_modules and the other by the
    // local twin.
    m_modules.reset();
    const QString first = loopbackText(1);
    const QString second = loopbackText(2);
    m_modules = startSim({QStringLiteral("ip=%1,mac=00-0A-1B-00-00-07").arg(first)}, {});
    const auto twin = startSim({QStringLiteral("ip=%1,mac=00-0A-1B-00-00-07").arg(second)}, {});
    QVERIFY(m_modules && twin);
    const CtlRun run = runCtl({QStringLiteral("scan"), QStringLiteral("--range"), first + QLatin1Char('-') + second,
                               QStringLiteral("--timeout"), QStringLiteral("300"), QStringLiteral("--json")});
    // Both modules answered, so the scan itself succeeded: the shared address is reported in the
    // errors without changing the exit code.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules.0.macShared")), QStringLiteral("true"));
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules.1.macShared")), QStringLiteral("true"));
    const QString said =
        QStringLiteral("MAC address 00-0A-1B-00-00-07 answers at %1, %2: modules sharing a MAC address")
            .arg(first, second);
    // One entry for the pair, naming both addresses, and not one for each module.
    QCOMPARE(jsonAt(run.json(), QStringLiteral("errors")), QStringLiteral("[1]"));
    QCOMPARE(jsonAt(run.json(), QStringLiteral("errors.0.message")), said);
    QCOMPARE(jsonAt(run.json(), QStringLiteral("errors.0.step")), QStringLiteral("scan"));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
}

// Three modules at once, one of which serves a corrupted boot record: the two others are
// upgraded, and the summary names the faulty one with the step and the reason.
void TestCtl::fleetUpgradeNamesTheFaultyModule()
{
    const QString first = loopbackText(1, 3);
    const QString second = loopbackText(2, 3);
    const QString faulty = loopbackText(3, 3);
    const auto good = startSim({QStringLiteral("ip=%1,type=1.3,version=1.9").arg(first),
                                QStringLiteral("ip=%1,type=1.3,version=1.9").arg(second)},
                               {});
    // Faults apply to every module of a simulator, so the faulty one needs a simulator of its own.
    const auto corrupt =
        startSim({QStringLiteral("ip=%1,type=1.3,version=1.9").arg(faulty)}, {QStringLiteral("corrupt-hex")});
    QVERIFY(good && corrupt);

    // The faulty module stands in the middle, and the checks below rely on the results keeping the
    // order of the arguments, although three modules are worked on at once. The longer limit
    // leaves room for the 16 seconds tarnctl waits after the resets.
    const CtlRun run =
        runCtl({QStringLiteral("flash"), first, faulty, second, QStringLiteral("--boot"),
                m_dir.filePath(QStringLiteral("fw.bin")), QStringLiteral("--web"),
                m_dir.filePath(QStringLiteral("fleet.web")), QStringLiteral("--parallel"), QStringLiteral("3"),
                QStringLiteral("--http-port"), QString::number(HttpPort), QStringLiteral("--json")},
               {}, 90000);
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    const QJsonDocument json = run.json();
    QCOMPARE(jsonAt(json, QStringLiteral("upgraded")), QStringLiteral("2"));
    QCOMPARE(jsonAt(json, QStringLiteral("failed")), QStringLiteral("1"));
    for (const int index : {0, 2}) {
        const QString module = QStringLiteral("modules.%1.").arg(index);
        QCOMPARE(jsonAt(json, module + QStringLiteral("result")), QStringLiteral("upgraded"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("ok")), QStringLiteral("true"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("from")), QStringLiteral("1.9"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("to")), QStringLiteral("2.0"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("web")), QStringLiteral("true"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("webPages")), QStringLiteral("replaced"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("flashed")), QStringLiteral("[2]"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("changed")), QStringLiteral("true"));
        QCOMPARE(jsonAt(json, module + QStringLiteral("error")), QStringLiteral("null"));
    }
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.address")), faulty);
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.result")), QStringLiteral("failed"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.ok")), QStringLiteral("false"));
    // No version was read after a reset, because this module was never reset: the boot file failed
    // its test before that step.
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.to")), QStringLiteral("null"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.error.step")), QStringLiteral("test-boot"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.webPages")), QStringLiteral("replaced-by-boot-image"));
    // The reason is taken from the flasher's own text for a mismatch, so rewording it there does
    // not break this test.
    QCOMPARE(
        jsonAt(json, QStringLiteral("modules.1.error.message")),
        QStringLiteral("boot file test: %1").arg(tarn::flasher::toString(tarn::flasher::HttpTestResult::Mismatch)));
    // The upgraded modules serve the new web files; the faulty one was never activated.
    QCOMPARE(good->modules().front()->core().firmwareVersion(), 0x00020000U);
    QVERIFY(!corrupt->modules().front()->core().imageActivated());
}

// A rollout to a module that keeps its old firmware through the reset, one already at the boot
// file's version and one to upgrade; then the same rollout again, as a fleet re-runs it.
void TestCtl::flashChecksTheNewVersionAndSkipsCurrent()
{
    const QString kept = loopbackText(20, 1);
    const QString current = loopbackText(21, 1);
    const QString older = loopbackText(22, 1);
    // This module goes through upload and reset like any other but comes back with 1.9. Only
    // comparing the version after the reset can reveal it, which is what the test is about.
    const auto keeping =
        startSim({QStringLiteral("ip=%1,type=1.3,version=1.9").arg(kept)}, {QStringLiteral("keep-firmware")});
    const auto fleet = startSim({QStringLiteral("ip=%1,type=1.3,version=2.0").arg(current),
                                 QStringLiteral("ip=%1,type=1.3,version=1.9").arg(older)},
                                {});
    QVERIFY(keeping && fleet);
    const QStringList arguments{QStringLiteral("flash"),
                                kept,
                                current,
                                older,
                                QStringLiteral("--boot"),
                                m_dir.filePath(QStringLiteral("fw.bin")),
                                QStringLiteral("--web"),
                                m_dir.filePath(QStringLiteral("fleet.web")),
                                QStringLiteral("--skip-current"),
                                QStringLiteral("--parallel"),
                                QStringLiteral("3"),
                                QStringLiteral("--http-port"),
                                QString::number(HttpPort)};

    m_trace.clear();
    CtlRun run = runCtl(arguments + QStringList{QStringLiteral("--json")}, {}, 90000);
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    const QJsonDocument json = run.json();
    // The first module is failed but changed: its boot file was uploaded and it was reset. Its web
    // files were not sent, since the version check comes before them. The second is untouched, and
    // the third shows that neither of them holds up the rest.
    const QStringList expected{
        QStringLiteral("upgraded=1"),
        QStringLiteral("webUploaded=0"),
        QStringLiteral("skipped=1"),
        QStringLiteral("failed=1"),
        QStringLiteral("modules.0.address=") + kept,
        QStringLiteral("modules.0.result=failed"),
        QStringLiteral("modules.0.ok=false"),
        QStringLiteral("modules.0.from=1.9"),
        QStringLiteral("modules.0.to=1.9"),
        QStringLiteral("modules.0.expected=2.0"),
        QStringLiteral("modules.0.web=false"),
        QStringLiteral("modules.0.error.step=verify"),
        QStringLiteral("modules.0.error.message=came back at 1.9, expected 2.0"),
        QStringLiteral("modules.0.flashed=[0]"),
        QStringLiteral("modules.0.changed=true"),
        QStringLiteral("modules.1.result=skipped"),
        QStringLiteral("modules.1.ok=true"),
        QStringLiteral("modules.1.from=2.0"),
        QStringLiteral("modules.1.to=null"),
        QStringLiteral("modules.1.web=false"),
        QStringLiteral("modules.1.error=null"),
        QStringLiteral("modules.1.webPages=kept"),
        QStringLiteral("modules.1.changed=false"),
        QStringLiteral("modules.2.result=upgraded"),
        QStringLiteral("modules.2.to=2.0"),
        QStringLiteral("modules.2.web=true"),
    };
    for (const QString &check : expected) {
        const qsizetype equals = check.indexOf(QLatin1Char('='));
        QCOMPARE(jsonAt(json, check.left(equals)), check.mid(equals + 1));
    }
    // The skipped module was asked its version and nothing else.
    const QString skippedTrace = QStringLiteral("trace %1 ").arg(current);
    // Without this flag the loop would also pass if no trace line of the module existed, for
    // instance because it was never contacted at all.
    bool asked = false;
    for (const QString &line : std::as_const(m_trace)) {
        if (!line.startsWith(skippedTrace))
            continue;
        asked = true;
        QVERIFY2(line.startsWith(skippedTrace + QStringLiteral("8010 ")), qPrintable(line));
    }
    QVERIFY(asked);
    QCOMPARE(keeping->modules().front()->core().firmwareVersion(), 0x00010009U);

    // The second run is the text output of the same command. The older module is now at 2.0 and is
    // skipped along with the current one, while the one that keeps its firmware is tried again and
    // fails again: 0 upgraded, 2 skipped, 1 failed.
    run = runCtl(arguments, {}, 90000);
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    for (const QString &line :
         {QStringLiteral("%1: FAILED at verify: came back at 1.9, expected 2.0").arg(kept),
          QStringLiteral("%1: skipped, already at 2.0").arg(current),
          QStringLiteral("%1: skipped, already at 2.0").arg(older), QStringLiteral("0 upgraded, 2 skipped, 1 failed")})
        QVERIFY2(run.out.contains(line.toLatin1()), qPrintable(QString::fromLatin1(run.out)));
}

// Two modules that come back where and when the fixed wait does not look: one takes longer to
// reboot than the 16 s, one takes the address written to its settings at the reset. Both are
// upgraded, the second one is looked for (and gets its web files) at its new address.
void TestCtl::flashFollowsTheModule()
{
    const QString slow = loopbackText(30, 1);
    const QString moving = loopbackText(31, 1);
    const QString moved = loopbackText(32, 1);
    const auto movingModule = startSim({QStringLiteral("ip=%1,type=1.3,version=1.9").arg(moving)}, {});
    QVERIFY(movingModule);
    // A simulator of its own for the reboot time.
    tarn::sim::SimOptions options = tarn::test::inProcessOptions();
    // 3 seconds more than the fixed wait of 16, so the module is still away when tarnctl first
    // looks for it, and the upgrade succeeds only if tarnctl keeps asking. Using the flasher's
    // constant keeps this true if the wait changes.
    options.rebootMs = tarn::flasher::UpgradeSequence::FlashWaitMs + 3000;
    options.ports.http = HttpPort;
    options.modules.push_back(
        *tarn::sim::parseModuleOption(QStringLiteral("ip=%1,type=1.3,version=1.9").arg(slow).toStdString(), 0));
    const auto slowSim = tarn::test::startSimulator(options);
    QVERIFY(slowSim);
    // Without --reset the new address is only stored, so the module still answers at the old one
    // when the flash starts and moves in the middle of it, at the flash's own reset.
    const CtlRun setup = runCtl({QStringLiteral("set"), moving, QStringLiteral("ip=") + moved});
    QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));

    const CtlRun run = runCtl(
        {QStringLiteral("flash"), slow, moving, QStringLiteral("--boot"), m_dir.filePath(QStringLiteral("fw.bin")),
         QStringLiteral("--web"), m_dir.filePath(QStringLiteral("fleet.web")), QStringLiteral("--parallel"),
         QStringLiteral("2"), QStringLiteral("--http-port"), QString::number(HttpPort), QStringLiteral("--json")},
        {}, 90000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + QString::fromLatin1(run.out)));
    const QJsonDocument json = run.json();
    // The explicit QString gives the joined text the same type as its neighbours. Where Qt joins
    // strings through a builder type, the list would otherwise hold two types and not compile.
    for (const QString &check :
         {QStringLiteral("upgraded=2"), QStringLiteral("modules.0.to=2.0"), QStringLiteral("modules.0.newAddress=null"),
          QStringLiteral("modules.0.flashed=[2]"), QStringLiteral("modules.1.to=2.0"),
          QString(QStringLiteral("modules.1.newAddress=") + moved), QStringLiteral("modules.1.webPages=replaced"),
          QStringLiteral("modules.1.flashed.1=web")}) {
        const qsizetype equals = check.indexOf(QLatin1Char('='));
        QCOMPARE(jsonAt(json, check.left(equals)), check.mid(equals + 1));
    }
    QVERIFY2(run.err.contains(QStringLiteral("%1: the module holds the address %2 in its settings").arg(moving, moved)),
             qPrintable(run.err));
    const tarn::sim::Module &core = movingModule->modules().front()->core();
    QCOMPARE(core.firmwareVersion(), 0x00020000U);
    // The web files go to the module after it has moved, so finding the page in it proves that the
    // new address was used for the upload.
    QVERIFY(core.files().count("/index.htm") == 1);
    QCOMPARE(slowSim->modules().front()->core().firmwareVersion(), 0x00020000U);
}

// A module whose settings hold an address it could not be reached at after a reset: the plan
// refuses it, and neither a flash nor a reset sends it anything but the read.
void TestCtl::storedAddressNobodyCanReach()
{
    const QString address = loopbackText(35, 1);
    // The address is put into the settings when the module starts, because tarnctl's own set
    // command refuses a multicast address and could not create this state.
    const auto module = startSim({QStringLiteral("ip=%1,stored-ip=224.0.0.1").arg(address)}, {});
    QVERIFY(module);
    const QString refusal =
        QStringLiteral("the module holds the address 224.0.0.1 in its settings and would take it at "
                       "the reset, where nothing can reach it");
    // Cleared once for the three runs that follow. The loop at the end judges their packets
    // together: the plan, the flash and the reset.
    m_trace.clear();
    const QStringList flash{QStringLiteral("flash"),         address,
                            QStringLiteral("--boot"),        m_dir.filePath(QStringLiteral("fw.bin")),
                            QStringLiteral("--without-web"), QStringLiteral("--json")};
    CtlRun run = runCtl(flash + QStringList{QStringLiteral("--plan")});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules.0.action")), QStringLiteral("refuse"));
    QVERIFY(jsonAt(run.json(), QStringLiteral("modules.0.reason")).startsWith(refusal));
    run = runCtl(flash);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules.0.error.step")), QStringLiteral("check"));
    QCOMPARE(jsonAt(run.json(), QStringLiteral("modules.0.changed")), QStringLiteral("false"));
    run = runCtl({QStringLiteral("reset"), address});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(refusal), qPrintable(run.err));
    // A packet to the module must be a read. The reset begins with the same 00 21 and is
    // recognised by its length 1 and the value 02, so it is excluded as well; answers from the
    // module are not looked at.
    for (const QString &line : std::as_const(m_trace)) {
        if (line.contains(QLatin1String(" in ")))
            QVERIFY2(line.contains(QLatin1String(" 8010 in  00 21 ")) && !line.contains(QLatin1String(" 00 01 02 ")),
                     qPrintable(line));
    }
}

// SIGTERM in the middle of a flash of two modules, one at a time: the step under way on the
// first is finished (a boot upload is never cut), the second is left alone, and the document
// says what each module holds.
void TestCtl::interruptedFlashSaysWhatWasLeft_data()
{
    // The rows hold %1 where the first module's address belongs. The test puts it in, both here
    // and in the expected JSON values.
    QTest::addColumn<QString>("when"); // the start of the simulator's line that sends SIGTERM
    QTest::addColumn<QStringList>("json");
    QTest::addColumn<bool>("activated");
    // The trigger is the first packet that reaches the upload port, so the signal falls into the
    // boot upload. The upload is then completed, but nothing is activated.
    QTest::newRow("during-the-boot-upload")
        << QStringLiteral("trace %1 8004 in ")
        << QStringList{QStringLiteral("modules.0.error.message=interrupted after the boot file's upload: the firmware "
                                      "is unchanged"),
                       QStringLiteral("modules.0.webPages=replaced-by-boot-image"), QStringLiteral("modules.0.to=null")}
        << false;
    // The trigger is the simulator's message about the reset, which is no trace line. By then the
    // module has been told to activate the image, so tarnctl cannot know which version it ends up
    // with and must say so.
    QTest::newRow("while-it-flashes")
        << QStringLiteral("module %1 resets")
        << QStringList{QStringLiteral("modules.0.error.message=interrupted while the module flashes after its reset: "
                                      "its version now is not known ('tarnctl info %1' reads it)"),
                       QStringLiteral("modules.0.webPages=replaced-by-boot-image")}
        << true;
}

void TestCtl::interruptedFlashSaysWhatWasLeft()
{
    QFETCH(QString, when);
    QFETCH(QStringList, json);
    QFETCH(bool, activated);
    const QString first = loopbackText(40, 1);
    const QString second = loopbackText(41, 1);
    const auto modules = startSim({QStringLiteral("ip=%1,type=1.3,version=1.9").arg(first),
                                   QStringLiteral("ip=%1,type=1.3,version=1.9").arg(second)},
                                  {});
    QVERIFY(modules);
    // A process of its own instead of runCtl, because the test has to send a signal to it while it
    // runs.
    QProcess process;
    const QString trigger = QString(when).replace(QStringLiteral("%1"), first);
    bool sent = false;
    // The signal is sent once, though many lines may match. The process is the connection's
    // context object: it is destroyed before the simulator, and the connection goes with it, so no
    // late message reaches a process that no longer exists.
    connect(modules.get(), &tarn::sim::Simulator::message, &process, [&](const QString &line) {
        if (!sent && line.startsWith(trigger)) {
            sent = true;
            process.terminate();
        }
    });
    process.start(QStringLiteral(TARN_CTL_PATH),
                  {QStringLiteral("flash"), first, second, QStringLiteral("--boot"),
                   m_dir.filePath(QStringLiteral("fw.bin")), QStringLiteral("--web"),
                   m_dir.filePath(QStringLiteral("fleet.web")), QStringLiteral("--http-port"),
                   QString::number(HttpPort), QStringLiteral("--json")});
    QVERIFY(process.waitForStarted());
    // Waits with the event loop running. The modules live in this thread: a blocking wait for the
    // end of the process would keep them from answering, and the upload could not finish.
    QVERIFY(QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000));
    QVERIFY(sent);
    // tarnctl must catch the signal, finish its step and end by itself. Being killed by it would
    // show as a crash exit, and there would be no document to read.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput());
    QStringList checks = json;
    // What holds for both rows: the first module was changed without being completed, and the
    // second was never reached, since modules are flashed one after the other unless --parallel
    // says otherwise.
    checks << QStringLiteral("failed=2") << QStringLiteral("modules.0.error.step=interrupted")
           << QStringLiteral("modules.0.changed=true") << QStringLiteral("modules.0.flashed=[0]")
           << QStringLiteral("modules.1.error.step=interrupted")
           << QStringLiteral("modules.1.error.message=interrupted before it started: nothing was sent")
           << QStringLiteral("modules.1.changed=false") << QStringLiteral("modules.1.webPages=kept");
    for (const QString &check : std::as_const(checks)) {
        const qsizetype equals = check.indexOf(QLatin1Char('='));
        QCOMPARE(jsonAt(document, check.left(equals)), check.mid(equals + 1).replace(QStringLiteral("%1"), first));
    }
    const tarn::sim::Module &core = modules->modules().front()->core();
    // The boot record arrived whole, never cut by the signal.
    // (The module sees the end of the upload's connection after tarnctl has ended.)
    QTRY_VERIFY_WITH_TIMEOUT(core.files().count("/hex.hex") == 1, 5000);
    // The simulated reboot is short, so by now the module may still hold the activated image or
    // may already run 2.0. Either one means that it was activated, and neither may be true for the
    // interrupted upload.
    QCOMPARE(core.imageActivated() || core.firmwareVersion() == 0x00020000U, activated);
    QVERIFY(modules->modules().back()->core().files().empty());
}

// Every byte value, in a stream much longer than what tarnctl lets wait in the connection: the
// module receives all of it in order, and its echo comes back whole.
void TestCtl::uartDeliversEveryByte()
{
    const QString address = loopbackText(10, 1);
    const auto echo = startSim({QStringLiteral("ip=%1").arg(address)}, {});
    QVERIFY(echo);
    QByteArray input;
    // A plain i & 0xFF would repeat every 256 bytes, and a lost or doubled block of 256 would
    // leave the data looking right. Adding i / 251 shifts the pattern by one after every 251
    // bytes: the byte at 251 is 252, not 251. The stream is a little over 3 MiB.
    for (int i = 0; input.size() < 3 * 1024 * 1024 + 256; ++i)
        input += static_cast<char>((i + i / 251) & 0xFF);

    m_trace.clear();
    const CtlRun run =
        runCtl({QStringLiteral("uart"), address, QStringLiteral("--timeout"), QStringLiteral("2000")}, input);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The sizes come first because a difference there is reported as two plain numbers. The
    // contents are then compared without printing millions of bytes.
    QCOMPARE(run.out.size(), input.size());
    QVERIFY(run.out == input);
    // The trace shows the stream as many blocks. Their hex bytes are joined in order of arrival,
    // and decoding skips the spaces between them, which gives what the module received,
    // independently of the echo.
    const QString received = QStringLiteral("trace %1 8000 in  ").arg(address);
    QByteArray atModule;
    for (const QString &line : std::as_const(m_trace)) {
        if (line.startsWith(received))
            atModule += QByteArray::fromHex(line.mid(received.size()).toLatin1());
    }
    QCOMPARE(atModule.size(), input.size());
    QVERIFY(atModule == input);
}

// --log: a line per block each way, as the controller's UART page writes it, that gives back
// every byte sent and received; a log that cannot be opened sends nothing.
void TestCtl::uartLogsTheSession()
{
    const QString address = loopbackText(12, 1);
    const auto echo = startSim({QStringLiteral("ip=%1").arg(address)}, {});
    QVERIFY(echo);
    // Holds one case for each way the log writes a byte: plain characters, the quote and the
    // backslash, CR, LF and tab by their letters, and 01, E9 and 7F as \x with two digits.
    const QByteArray input("say \"hi\"\\\r\n\t\x01\xE9\x7F end");
    const QString path = m_dir.filePath(QStringLiteral("session.log"));
    // The log writes its times to the millisecond, so a margin of 1 ms on either side keeps
    // rounding from failing the comparison below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const CtlRun run = runCtl({QStringLiteral("uart"), address, QStringLiteral("--log"), path}, input);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, input);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A file that ends in a line feed gives an empty last part. The least possible is therefore
    // three parts: one line sent, one received and that empty one.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.size() >= 3 && lines.last().isEmpty()); // every line ends in a line feed
    // Captures the time, the direction, the byte count, the quoted text and the hex bytes. The
    // quoted part allows printable ASCII except the quote and the backslash, which may appear only
    // inside an escape, so the closing quote cannot be mistaken.
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z) ([<>]) (\\d+) \"((?:[ "
                       "!#-\\[\\]-~]|\\\\[\"\\\\rnt]|\\\\x[0-9A-F]{2})*)\" "
                       "([0-9A-F]{2}(?: [0-9A-F]{2})*)$"));
    QByteArray sent;
    QByteArray received;
    // Stops before the empty part after the last line feed. Each line holds the same bytes three
    // times, as count, text and hex, and the three must agree before the bytes are added to their
    // direction.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch match = shape.match(QString::fromLatin1(lines[i]));
        QVERIFY2(match.hasMatch(), lines[i].constData());
        const QDateTime when = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        QVERIFY2(when >= before && when <= after, lines[i].constData());
        const QByteArray bytes = QByteArray::fromHex(match.captured(5).toLatin1());
        QCOMPARE(match.captured(3).toInt(), bytes.size());
        QCOMPARE(unescaped(match.captured(4)), bytes);
        (match.captured(2) == QLatin1String(">") ? sent : received) += bytes;
    }
    QVERIFY(lines.first().contains(" > ")); // the input goes out before its echo comes back
    // How the stream was cut into blocks is left open. What counts is that the lines of each
    // direction, joined, give back the whole input.
    QCOMPARE(sent, input);
    QCOMPARE(received, input);

    // The second run may not send anything: a session that cannot be logged must fail before the
    // first byte. The log's folder does not exist, so opening it fails.
    m_trace.clear();
    const CtlRun refused = runCtl(
        {QStringLiteral("uart"), address, QStringLiteral("--log"), m_dir.filePath(QStringLiteral("no/such/dir.log"))},
        input);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("--log ")), qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());
    const QString atModule = QStringLiteral("trace %1 8000 in").arg(address);
    for (const QString &line : std::as_const(m_trace))
        QVERIFY2(!line.startsWith(atModule), qPrintable(line));
}

// A module that sends without end: after the input has arrived, its bytes are read for
// --timeout, then tarnctl ends with everything delivered.
void TestCtl::uartEndsOnAModuleThatNeverStops()
{
    const QString address = loopbackText(11, 1);
    const auto endless = startSim({QStringLiteral("ip=%1").arg(address)}, {QStringLiteral("endless-uart")});
    QVERIFY(endless);
    // The 15 second limit is far above the 1 second after which tarnctl must stop reading. A
    // tarnctl that waited for the line to fall silent would run into it, since this module sends
    // without a pause.
    const CtlRun run = runCtl({QStringLiteral("uart"), address, QStringLiteral("--timeout"), QStringLiteral("1000")},
                              QByteArray("ping\n"), 15000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.out.contains("ping\n"));
    QVERIFY(run.out.contains("endless line"));
}

// A serial bridge that takes a little and then drops the connection with the rest unread: the
// bytes the module never acknowledged are counted, and the run fails.
void TestCtl::uartCountsBytesNotDelivered()
{
    const QString address = loopbackText(12, 1);
    tarn::test::ModulePeer bridge;
    bridge.reads = false;
    // The peer reads nothing, and the small buffer stops Qt from fetching more than 4096 bytes
    // from the system. The data therefore piles up on the way until the connection is aborted
    // after 300 ms. The socket is the timer's context, so nothing is called if it is gone by then.
    bridge.accepted = [](QTcpSocket &socket) {
        socket.setReadBufferSize(4096);
        QTimer::singleShot(300, &socket, [&socket] { socket.abort(); });
    };
    QVERIFY(bridge.listen(QHostAddress(address), 8000));
    // 8 MiB, chosen against the buffers on the way: what the two ends of a connection hold is much
    // less, so part of the input is surely undelivered when the connection is dropped.
    const QByteArray input(8 * 1024 * 1024, '\x5A');
    const CtlRun run = runCtl({QStringLiteral("uart"), address}, input, 20000);
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    // The address is escaped because its dots would otherwise match any character.
    const QRegularExpression counted(QStringLiteral("%1: the module closed the serial connection: (\\d+) of (\\d+) "
                                                    "bytes not delivered")
                                         .arg(QRegularExpression::escape(address)));
    const QRegularExpressionMatch match = counted.match(run.err);
    QVERIFY2(match.hasMatch(), qPrintable(run.err));
    // How many bytes the system took before the connection ended differs from run to run, so the
    // count is only bounded: at least one byte, and not more than the total reported beside it.
    QVERIFY(match.captured(1).toLongLong() > 0);
    QVERIFY(match.captured(1).toLongLong() <= match.captured(2).toLongLong());
}

// Runs the tests with an event loop but without a display, which is all that the sockets of the
// simulated modules need. The class is defined in a source file and not in a header, so the code
// moc generates for it has to be included after it.
QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
