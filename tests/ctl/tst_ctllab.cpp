// tarnctl, the program, in a lab of its own against tarnsim, the program: what needs a
// broadcast and a ping (scan, change-ip) runs on the PC side of a namespace pair built with
// scripts/netlab (removed at the end), so nothing leaves it. Skips unless root.
#include "ctlrunner.h"

#include "support/rootlab.h"

#include <QProcess>
#include <QTest>

using tarn::test::CtlRun;
using tarn::test::jsonAt;
using tarn::test::runCtl;

namespace {

// The build passes both paths in as macros. QStringLiteral works on a string literal only, so the
// macros must expand to quoted text.
const QString Netlab = QStringLiteral(TARN_NETLAB_PATH);
const QString Tarnsim = QStringLiteral(TARN_SIM_PATH);
// Milliseconds, handed to tarnctl runs, the lab, the extra simulator and its stopping alike, so
// one slow step cannot hang the test for good.
constexpr int StepMs = 20000;

} // namespace

class TestCtlLab : public QObject {
    Q_OBJECT

private:
    // The last list is put in front of tarnctl's own command line, which makes netlab start it on
    // the PC side of this lab. Standard input is left empty, so a question could not be answered
    // from there.
    CtlRun ctl(const QStringList &arguments)
    {
        return runCtl(arguments, {}, StepMs, {Netlab, QStringLiteral("pc"), m_lab.name()});
    }

    QString pcInterface() const { return m_lab.pcInterface(); }

    // Building the object only notes the settings: initTestCase() brings the namespaces up and
    // starts the simulator, cleanupTestCase() takes them down.
    tarn::test::RootLab m_lab{Netlab, QStringLiteral("tc"), Tarnsim, StepMs};

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void scanListsEachModuleWithItsInterface();
    void scanShowsASharedMacAndWhatCouldNotBeDecoded();
    void scanRefusesAnUnknownInterface();
    void sweepOfAnotherLocalAddressIsNotAnswered();
    void changeIpMovesTheModule();
    void changeIpAsksBeforeTakingAnAddressInUse();
    void changeIpNamesAnAbsentModule();
    void changeIpRefusesWhatTheMaskCutsOff_data();
    void changeIpRefusesWhatTheMaskCutsOff();
};

void TestCtlLab::initTestCase()
{
    // This stands before up(), which needs root. Qt Test calls cleanupTestCase() even after a skip
    // or a failure here, so tearDown() has to cope with a lab that never came up.
    TARN_SKIP_WITHOUT_LAB();
    QVERIFY2(m_lab.up(), "scripts/netlab up failed");
    // Neither module is given a MAC address or a version. The tests count on what tarnsim fills
    // in: 00-0A-1B-00-00-01 for the first, 00-0A-1B-00-00-02 for the second, version 1.9 for both.
    // Swapping the two options would break them.
    QVERIFY2(m_lab.startSim({QStringLiteral("--module"), QStringLiteral("ip=192.168.16.100,type=1.3,name=Pump"),
                             QStringLiteral("--module"), QStringLiteral("ip=192.168.16.101,type=8.0,name=Tank")}),
             qPrintable(m_lab.simOutput()));
}

void TestCtlLab::cleanupTestCase()
{
    QVERIFY(m_lab.tearDown());
}

void TestCtlLab::scanListsEachModuleWithItsInterface()
{
    const CtlRun run = ctl({QStringLiteral("scan"), QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonDocument json = run.json();
    // For an array jsonAt() gives the number of entries in brackets, so "[2]" means two modules
    // and "[0]" below an empty error list, which is still present.
    QCOMPARE(jsonAt(json, QStringLiteral("modules")), QStringLiteral("[2]"));
    QCOMPARE(jsonAt(json, QStringLiteral("errors")), QStringLiteral("[0]"));
    // By address.
    const QString first = QStringLiteral("modules.0.");
    const QString second = QStringLiteral("modules.1.");
    QCOMPARE(jsonAt(json, first + QStringLiteral("address")), QStringLiteral("192.168.16.100"));
    QCOMPARE(jsonAt(json, first + QStringLiteral("mac")), QStringLiteral("00-0A-1B-00-00-01"));
    QCOMPARE(jsonAt(json, first + QStringLiteral("type")), QStringLiteral("1.3"));
    QCOMPARE(jsonAt(json, first + QStringLiteral("version")), QStringLiteral("1.9"));
    QCOMPARE(jsonAt(json, first + QStringLiteral("name")), QStringLiteral("Pump"));
    QCOMPARE(jsonAt(json, first + QStringLiteral("interface")), pcInterface());
    QCOMPARE(jsonAt(json, first + QStringLiteral("found")), QStringLiteral("broadcast"));
    QCOMPARE(jsonAt(json, first + QStringLiteral("macShared")), QStringLiteral("false"));
    QCOMPARE(jsonAt(json, second + QStringLiteral("address")), QStringLiteral("192.168.16.101"));
    QCOMPARE(jsonAt(json, second + QStringLiteral("type")), QStringLiteral("8.0"));
    QCOMPARE(jsonAt(json, second + QStringLiteral("interface")), pcInterface());

    // The named interface (twice: each module still listed once), as a table.
    const CtlRun named = ctl({QStringLiteral("scan"), QStringLiteral("--interface"), pcInterface(),
                              QStringLiteral("--interface"), pcInterface()});
    // Without --json the output is the table, and each MAC address stands in it once per row, so
    // counting it counts the rows.
    QVERIFY2(named.exitCode == 0, qPrintable(named.err));
    QCOMPARE(named.out.count("00-0A-1B-00-00-01"), 1);
    // The spaces are part of the check: the table's column widths are fixed by this line, and a
    // wider column fails here.
    QVERIFY(named.out.contains("192.168.16.101  00-0A-1B-00-00-02 8.0   1.9"));
}

void TestCtlLab::scanShowsASharedMacAndWhatCouldNotBeDecoded()
{
    // A second module with the first one's MAC address, whose replies end in a variable the tools
    // do not know: its own row, both flagged, and the scan dialog's message under "errors".
    QProcess clone;
    QString output;
    QVERIFY2(m_lab.startSim(clone, Tarnsim,
                            {QStringLiteral("--module"), QStringLiteral("ip=192.168.16.102,mac=00-0A-1B-00-00-01"),
                             QStringLiteral("--fault"), QStringLiteral("unknown-variable")},
                            StepMs, output),
             qPrintable(output));
    const CtlRun run = ctl({QStringLiteral("scan"), QStringLiteral("--json")});
    // Stopped before the first check on the result: a failing check returns from the function at
    // once, and the third module should not be left answering in the tests that follow.
    tarn::test::stopProcess(clone, StepMs);
    // Errors found during a scan do not change the exit code: the scan itself worked, and what
    // went wrong is told under "errors".
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonDocument json = run.json();
    // The clone is counted although its reply could not be decoded to the end: two modules of the
    // lab and this one make three.
    QCOMPARE(jsonAt(json, QStringLiteral("modules")), QStringLiteral("[3]"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.0.macShared")), QStringLiteral("true"));
    // Rows are sorted by address, so the module between the two that share a MAC address is .101.
    // It has to stay unflagged, which shows that the flag is set per row and not for the whole
    // scan.
    QCOMPARE(jsonAt(json, QStringLiteral("modules.1.macShared")), QStringLiteral("false"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.2.address")), QStringLiteral("192.168.16.102"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.2.mac")), QStringLiteral("00-0A-1B-00-00-01"));
    QCOMPARE(jsonAt(json, QStringLiteral("modules.2.macShared")), QStringLiteral("true"));
    // One entry for the reply that could not be decoded, then one for the shared MAC address, told
    // apart by their "step".
    QCOMPARE(jsonAt(json, QStringLiteral("errors")), QStringLiteral("[2]"));
    QCOMPARE(jsonAt(json, QStringLiteral("errors.0.message")),
             QStringLiteral("192.168.16.102: IP Packet error: Unknown variable"));
    QCOMPARE(jsonAt(json, QStringLiteral("errors.0.step")), QStringLiteral("broadcast"));
    const QString shared = QStringLiteral(
        "MAC address 00-0A-1B-00-00-01 answers at 192.168.16.100, 192.168.16.102: modules sharing a MAC address");
    QCOMPARE(jsonAt(json, QStringLiteral("errors.1.message")), shared);
    QCOMPARE(jsonAt(json, QStringLiteral("errors.1.step")), QStringLiteral("scan"));
    // The warning goes to standard error as well, even with --json, where standard output carries
    // the document.
    QVERIFY2(run.err.contains(shared), qPrintable(run.err));
}

// The LAN side holds an address that is no module's: a request sent there reaches tarnsim's
// broadcast socket, and no module answers it (a module answers at its own address only), while
// the broadcast is still answered.
void TestCtlLab::sweepOfAnotherLocalAddressIsNotAnswered()
{
    // The address is taken away again by the last statement, so that the tests after this one find
    // the LAN side as it was.
    QVERIFY(m_lab.runOnLan({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                            QStringLiteral("192.168.16.200/24"), QStringLiteral("dev"), m_lab.lanInterface()}));
    const CtlRun alone = ctl({QStringLiteral("scan"), QStringLiteral("--range"), QStringLiteral("192.168.16.200"),
                              QStringLiteral("--timeout"), QStringLiteral("500"), QStringLiteral("--json")});
    // A sweep that finds nobody is a success with an empty list, not a failure.
    QVERIFY2(alone.exitCode == 0, qPrintable(alone.err));
    QCOMPARE(jsonAt(alone.json(), QStringLiteral("modules")), QStringLiteral("[0]"));
    QCOMPARE(jsonAt(alone.json(), QStringLiteral("errors")), QStringLiteral("[0]"));
    // The counterpart to the sweep before: the same address together with the two modules' range.
    // Finding exactly two shows that sweeping works here, so the empty result above came from the
    // address and not from a sweep that reached nothing.
    const CtlRun both = ctl({QStringLiteral("scan"), QStringLiteral("--range"), QStringLiteral("192.168.16.200"),
                             QStringLiteral("--range"), QStringLiteral("192.168.16.100-192.168.16.101"),
                             QStringLiteral("--timeout"), QStringLiteral("500"), QStringLiteral("--json")});
    QVERIFY2(both.exitCode == 0, qPrintable(both.err));
    QCOMPARE(jsonAt(both.json(), QStringLiteral("modules")), QStringLiteral("[2]"));
    QCOMPARE(jsonAt(both.json(), QStringLiteral("errors")), QStringLiteral("[0]"));
    const CtlRun broadcast = ctl({QStringLiteral("scan"), QStringLiteral("--json")});
    QCOMPARE(jsonAt(broadcast.json(), QStringLiteral("modules")), QStringLiteral("[2]"));
    QVERIFY(m_lab.runOnLan({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("del"),
                            QStringLiteral("192.168.16.200/24"), QStringLiteral("dev"), m_lab.lanInterface()}));
}

void TestCtlLab::scanRefusesAnUnknownInterface()
{
    const CtlRun run = ctl({QStringLiteral("scan"), QStringLiteral("--interface"), QStringLiteral("nosuch0")});
    // Exit code 2 stands for a command line that is refused, 1 for a command that was tried and
    // failed, as with the absent module below.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("no network interface named 'nosuch0'")), qPrintable(run.err));
}

void TestCtlLab::changeIpMovesTheModule()
{
    const CtlRun run = ctl({QStringLiteral("change-ip"), QStringLiteral("00-0A-1B-00-00-02"),
                            QStringLiteral("192.168.16.150"), QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonDocument json = run.json();
    QCOMPARE(jsonAt(json, QStringLiteral("answered")), QStringLiteral("true"));
    // "address" is where the module was found, "newAddress" where it was sent to. The mask was not
    // on the command line: it comes from the adapter.
    QCOMPARE(jsonAt(json, QStringLiteral("address")), QStringLiteral("192.168.16.101"));
    QCOMPARE(jsonAt(json, QStringLiteral("newAddress")), QStringLiteral("192.168.16.150"));
    QCOMPARE(jsonAt(json, QStringLiteral("mac")), QStringLiteral("00-0A-1B-00-00-02"));
    QCOMPARE(jsonAt(json, QStringLiteral("mask")), QStringLiteral("255.255.255.0"));
    QCOMPARE(jsonAt(json, QStringLiteral("interface")), pcInterface());

    // The result above is what tarnctl says about the change. Asking at the new address, and
    // finding the same MAC address there, shows that the module really moved.
    const CtlRun info = ctl({QStringLiteral("info"), QStringLiteral("192.168.16.150"), QStringLiteral("--json")});
    QVERIFY2(info.exitCode == 0, qPrintable(info.err));
    QCOMPARE(jsonAt(info.json(), QStringLiteral("settings.mac")), QStringLiteral("00-0A-1B-00-00-02"));
}

void TestCtlLab::changeIpAsksBeforeTakingAnAddressInUse()
{
    // 192.168.16.1 is the PC's own address: it answers the ping, and a script that did not say
    // --force is not asked on a terminal it does not have.
    const CtlRun run =
        ctl({QStringLiteral("change-ip"), QStringLiteral("00-0A-1B-00-00-01"), QStringLiteral("192.168.16.1")});
    // Not 2: the command line is valid, and only the answer to the ping stops the change.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("192.168.16.1 already answers a ping: nothing sent")),
             qPrintable(run.err));
    // The module still answers at its old address, so nothing reached it.
    const CtlRun info = ctl({QStringLiteral("info"), QStringLiteral("192.168.16.100")});
    QVERIFY2(info.exitCode == 0, qPrintable(info.err));
}

void TestCtlLab::changeIpNamesAnAbsentModule()
{
    const CtlRun run =
        ctl({QStringLiteral("change-ip"), QStringLiteral("00-0A-1B-00-00-09"), QStringLiteral("192.168.16.160")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no module with MAC address 00-0A-1B-00-00-09 answered")),
             qPrintable(run.err));
}

// The change carries the adapter's mask (255.255.255.0 here): its network's own addresses are
// refused before the scan, and the module stays where it was.
void TestCtlLab::changeIpRefusesWhatTheMaskCutsOff_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    QTest::newRow("network-address") << QStringLiteral("192.168.16.0")
                                     << QStringLiteral("it is the network address of that mask");
    QTest::newRow("broadcast-address") << QStringLiteral("192.168.16.255")
                                       << QStringLiteral("it is the broadcast address of that mask");
}

void TestCtlLab::changeIpRefusesWhatTheMaskCutsOff()
{
    QFETCH(QString, address);
    QFETCH(QString, why);
    const CtlRun run = ctl({QStringLiteral("change-ip"), QStringLiteral("00-0A-1B-00-00-01"), address});
    QCOMPARE(run.exitCode, 2);
    const QString expected = QStringLiteral("'%1' with mask 255.255.255.0 (adapter %2's, which the change sends): %3")
                                 .arg(address, pcInterface(), why);
    QVERIFY2(run.err.contains(expected), qPrintable(run.err));
    const CtlRun info = ctl({QStringLiteral("info"), QStringLiteral("192.168.16.100")});
    QVERIFY2(info.exitCode == 0, qPrintable(info.err));
}

// No window system is needed, only the core application that QProcess works with. The .moc file is
// included because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestCtlLab)
#include "tst_ctllab.moc"
