// tarnflasher, the program, in the lab against tarnsim, the program: the test builds a namespace
// pair with scripts/netlab (removed at the end), so ping, port 80 and every packet stay inside.
// The program's message boxes are answered with a key press under a private X server.
#include "bootfixture.h"
#include "xkeypress.h"

#include "support/rootlab.h"

#include "protocol/bytes.h"
#include "webload/webbundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <unistd.h>

using tarn::protocol::Bytes;

namespace {

const QString Tarnsim = QStringLiteral(TARN_SIM_PATH);
const QString Flasher = QStringLiteral(TARN_FLASHER_PATH);
const QString Module = QStringLiteral("192.168.16.100");
constexpr int StepMs = 20000;
constexpr int FullRunMs = 60000; // the 16 s wait after the reset and the steps around it

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestFlasherLab : public QObject {
    Q_OBJECT

private:
    QString writeFile(const QString &name, const Bytes &content) { return tarn::test::writeFile(m_dir, name, content); }

    // tarnsim in the LAN namespace, one module at 192.168.16.100 (type 1.3, version 1.9).
    bool startSim(const QStringList &extra = {})
    {
        return m_lab.startSim(QStringList{QStringLiteral("--reboot-seconds"), QStringLiteral("1"),
                                          QStringLiteral("--trace"), QStringLiteral("--module"),
                                          QStringLiteral("ip=192.168.16.100,type=1.3,version=1.9")}
                              + extra);
    }

    void stopSim() { m_lab.stopSim(); }

    QString simOutput() { return m_lab.simOutput(); }

    // tarnflasher on the PC side; `answer` is the caption of a box to answer with Return, under
    // the private X server; `watch` sees the program and its output so far while it runs.
    Run runFlasher(const QStringList &arguments, int timeoutMs, const QString &answer = {},
                   const std::function<void(QProcess &, const Run &)> &watch = {})
    {
        QStringList command{QStringLiteral("env")};
        if (!answer.isEmpty())
            command << QStringLiteral("QT_QPA_PLATFORM=xcb") << QStringLiteral("DISPLAY=%1").arg(m_display);
        command << Flasher << arguments;
        QProcess process;
        m_lab.startOnPc(process, command);
        // The box may be on screen before it takes keys: Return again every half second
        // until the program has gone.
        QElapsedTimer sincePress;
        int presses = 0;
        const auto answerBox = [&] {
            if (answer.isEmpty() || (sincePress.isValid() && sincePress.elapsed() < 500))
                return;
            if (tarn::test::pressReturnIn(m_display, answer)) {
                ++presses;
                sincePress.start();
            }
        };
        Run run;
        if (!QTest::qWaitFor(
                [&] {
                    answerBox();
                    run.out += QString::fromLocal8Bit(process.readAllStandardOutput());
                    run.err += QString::fromLocal8Bit(process.readAllStandardError());
                    if (watch)
                        watch(process, run);
                    return process.state() == QProcess::NotRunning;
                },
                timeoutMs)) {
            qWarning("tarnflasher still running; box \"%s\" answered %d times", qPrintable(answer), presses);
            process.kill();
            process.waitForFinished(StepMs);
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out += QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err += QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    QString bootFile(const QString &name)
    {
        return writeFile(name, tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, 300));
    }

    // True when the lines of `text` hold each of `patterns`, in this order.
    static bool inOrder(const QString &text, const QStringList &patterns)
    {
        qsizetype at = 0;
        for (const QString &pattern : patterns) {
            at = text.indexOf(pattern, at);
            if (at < 0) {
                qWarning("not found in order: %s", qPrintable(pattern));
                return false;
            }
            at += pattern.size();
        }
        return true;
    }

    tarn::test::RootLab m_lab{QStringLiteral(TARN_NETLAB_PATH), QStringLiteral("tf"), Tarnsim, StepMs};
    QTemporaryDir m_dir;
    QProcess m_xserver;
    QString m_display;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void automaticFullRunThenWebOnly();
    void corruptedRecordStopsBeforeActivation();
    void boxesAnsweredAsAnOperator();
    void slowRebootIsWaitedFor();
    void signalStopsWhereTheModuleIsWhole();
    void signalEndsTheProgramUnderABox();
};

void TestFlasherLab::initTestCase()
{
    TARN_SKIP_WITHOUT_LAB();
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_lab.up(), "scripts/netlab up failed");
}

void TestFlasherLab::cleanupTestCase()
{
    tarn::test::stopProcess(m_xserver, StepMs);
    QVERIFY(m_lab.tearDown());
}

void TestFlasherLab::automaticFullRunThenWebOnly()
{
    QVERIFY(startSim());
    const Bytes boot = tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, 300);
    const QString page = QStringLiteral("<html>lab pages</html>");
    const QByteArray pageBytes = page.toLatin1();
    const Bytes bundle =
        tarn::webload::BuildWebBundle({{"index.htm", Bytes(pageBytes.begin(), pageBytes.end())}}).value();
    const QString bootPath = writeFile(QStringLiteral("fw.bin"), boot);
    const QString webPath = writeFile(QStringLiteral("site.web"), bundle);

    const Run full = runFlasher(
        {QStringLiteral("-IP"), Module, QStringLiteral("-B"), bootPath, QStringLiteral("-W"), webPath}, FullRunMs);
    QVERIFY2(full.exitCode == 0, qPrintable(full.out + full.err));
    QVERIFY(inOrder(full.out,
                    {QStringLiteral("Check version firmware"), QStringLiteral("Boot file uploaded"),
                     QStringLiteral("Test => OK"), QStringLiteral("Boot file activated"),
                     QStringLiteral("Processor reseted"), QStringLiteral("Waiting 0s - flashing"),
                     QStringLiteral("Check version firmware"), QStringLiteral("Web pages uploaded")}));
    // The wire as the module saw it. The size 0x014E (334 bytes) travels least significant first.
    const QString in = QStringLiteral("trace 192.168.16.100 ");
    QVERIFY(inOrder(
        simOutput(),
        {in + QStringLiteral("8010 in  00 21 00 00 00 02 00 01 FF DB"), in + QStringLiteral("8004 in  00 31"),
         in + QStringLiteral("80 http GET /hex.hex 200"), in + QStringLiteral("8004 in  00 3A 00 00 00 03 4E 01 00"),
         in + QStringLiteral("8010 in  00 21 00 00 00 01 02 FD DD"), QStringLiteral("is back, version 2.0"),
         in + QStringLiteral("8010 in  00 21 00 00 00 02 00 01 FF DB"), in + QStringLiteral("8004 in  00 31")}));

    // Web-only: no connection to the main port, and the module serves the bundle's page.
    m_lab.clearSimOutput();
    const Run webOnly = runFlasher({QStringLiteral("-IP"), Module, QStringLiteral("-W"), webPath}, StepMs);
    QVERIFY2(webOnly.exitCode == 0, qPrintable(webOnly.out + webOnly.err));
    QVERIFY(webOnly.out.contains(QStringLiteral("Web pages uploaded")));
    QVERIFY(simOutput().contains(QStringLiteral("8004 in  00 31")));
    QVERIFY(!simOutput().contains(QStringLiteral(" 8010 ")));
    QProcess curl;
    m_lab.startOnPc(curl,
                    {QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("5"),
                     QStringLiteral("http://192.168.16.100/index.htm")});
    QVERIFY(curl.waitForFinished(StepMs));
    QCOMPARE(QString::fromLatin1(curl.readAllStandardOutput()), page);
}

void TestFlasherLab::corruptedRecordStopsBeforeActivation()
{
    QVERIFY(startSim({QStringLiteral("--fault"), QStringLiteral("corrupt-hex")}));
    const Run run = runFlasher(
        {QStringLiteral("-IP"), Module, QStringLiteral("-B"),
         writeFile(QStringLiteral("fw2.bin"), tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, 300))},
        StepMs);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains(QStringLiteral("Test => ERROR")));
    QVERIFY(!run.err.isEmpty());
    QVERIFY(simOutput().contains(QStringLiteral("http GET /hex.hex")));
    QVERIFY(!simOutput().contains(QStringLiteral("8004 in  00 3A")));
}

void TestFlasherLab::boxesAnsweredAsAnOperator()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("no Xvfb: the boxes of the real program cannot be shown");
    m_display = tarn::test::startXServer(m_xserver, StepMs);
    QVERIFY2(!m_display.isEmpty(), "Xvfb did not start");

    // The command line, the flag in an even position: the box, then a non-zero exit.
    const Run refused =
        runFlasher({QStringLiteral("x"), QStringLiteral("-IP"), Module, QStringLiteral("-B"), QStringLiteral("fw.bin")},
                   StepMs, QStringLiteral("ERROR"));
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains(QStringLiteral("Not enough parameters: only 5")));

    // No module answers the ping at this address.
    QVERIFY(startSim());
    const QString web = writeFile(QStringLiteral("ping.web"), tarn::webload::BuildWebBundle({}).value());
    const Run noPing = runFlasher({QStringLiteral("-IP"), QStringLiteral("192.168.16.200"), QStringLiteral("-W"), web},
                                  StepMs, QStringLiteral("Error"));
    QCOMPARE(noPing.exitCode, 1);
    QVERIFY(noPing.err.contains(QStringLiteral("No device has been connected at IP address: 192.168.16.200")));
    QVERIFY(!simOutput().contains(QStringLiteral("8004 in")));
}

// SIGTERM while the no-ping box waits for an operator (its text is echoed just before it is
// shown, here off screen): the program ends all the same, and says why.
void TestFlasherLab::signalEndsTheProgramUnderABox()
{
    QVERIFY(startSim());
    const QString web = writeFile(QStringLiteral("box.web"), tarn::webload::BuildWebBundle({}).value());
    bool signalled = false;
    const Run run =
        runFlasher({QStringLiteral("-IP"), QStringLiteral("192.168.16.200"), QStringLiteral("-W"), web}, StepMs, {},
                   [&signalled](QProcess &process, const Run &sofar) {
                       if (!signalled && sofar.err.contains(QStringLiteral("No device has been connected"))) {
                           ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
                           signalled = true;
                       }
                   });
    QVERIFY(signalled);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(
        run.out.contains(QStringLiteral("Interrupted before the upgrade started: nothing was sent to the module.")),
        qPrintable(run.out));
}

// A module that takes longer than the fixed wait to come back is asked again until it answers:
// the upgrade is done, not failed.
void TestFlasherLab::slowRebootIsWaitedFor()
{
    QVERIFY(startSim({QStringLiteral("--reboot-seconds"), QStringLiteral("20")}));
    const Run run = runFlasher(
        {QStringLiteral("-IP"), Module, QStringLiteral("-B"), bootFile(QStringLiteral("slow.bin"))}, FullRunMs);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY(inOrder(run.out,
                    {QStringLiteral("Processor reseted"), QStringLiteral("Waiting 0s - flashing"),
                     QStringLiteral("Waiting for the module to answer: "),
                     QStringLiteral("s since the reset (at most 60s)"), QStringLiteral("Check version firmware"),
                     QStringLiteral("Finished: version 1.9 before, version 2.0 now.")}));
}

// SIGTERM during the wait after the reset: the program says what was under way and what the
// module is left with, ends the run at once (nothing of it is half sent) and exits with 1.
void TestFlasherLab::signalStopsWhereTheModuleIsWhole()
{
    QVERIFY(startSim({QStringLiteral("--reboot-seconds"), QStringLiteral("5")}));
    bool signalled = false;
    const Run run =
        runFlasher({QStringLiteral("-IP"), Module, QStringLiteral("-B"), bootFile(QStringLiteral("term.bin"))},
                   FullRunMs, {}, [&signalled](QProcess &process, const Run &sofar) {
                       if (!signalled && sofar.out.contains(QStringLiteral("Waiting 15s - flashing"))) {
                           ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
                           signalled = true;
                       }
                   });
    QVERIFY(signalled);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(inOrder(run.out,
                     {QStringLiteral("Waiting 15s - flashing"),
                      QStringLiteral("Interrupted while waiting for the module to flash its new firmware. Stopping now "
                                     "leaves the module flashing the new firmware, with the boot file's record as its "
                                     "web pages; its new version is not read."),
                      QStringLiteral("Failed: interrupted.")}),
             qPrintable(run.out));
    QVERIFY(!run.out.contains(QStringLiteral("Waiting 14s")));
    QVERIFY(run.err.contains(QStringLiteral("Error: interrupted")));
}

QTEST_GUILESS_MAIN(TestFlasherLab)
#include "tst_flasherlab.moc"
