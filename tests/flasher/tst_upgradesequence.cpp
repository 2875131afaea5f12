// The upgrade below any window: what it asks of its policy and when, what it reports, how its
// progress and its last sentence read, and the automatic mode's rules, against a simulated
// module in-process on a loopback address of its own.
#include "bootfixture.h"
#include "support/loopback.h"

#include "config/modulesession.h"
#include "flasher/automaticrun.h"
#include "flasher/runprogress.h"
#include "flasher/upgradepolicy.h"
#include "flasher/upgradesequence.h"

#include "protocol/requests.h"
#include "sim/simmodule.h"
#include "support/simulatedmodules.h"
#include "webload/webbundle.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace tarn;
using namespace tarn::test;
using flasher::UpgradeResult;
using flasher::UpgradeState;
using protocol::Bytes;

// Runs upgrades against a simulated module and compares the text they leave behind with what is
// expected, line for line. Cases that need a module share one path: startModule() brings up a
// simulator, a ScriptedPolicy answers and logs, a Recorder turns the sequence's signals into lines
// and an outcome, and the test lets the event loop run until that outcome is there. The verdict,
// sentence and progress cases call the flasher code directly, without a module. The policy is
// declared before the sequence that refers to it, and signals are connected before start(),
// because some of them come before start() returns.
Q_DECLARE_METATYPE(tarn::flasher::UpgradeResult)
Q_DECLARE_METATYPE(tarn::flasher::UpgradeState)

namespace {

// The one set of ports all simulators here listen on; modules of different rows are told apart by
// their loopback address instead.
constexpr sim::Ports TestPorts{27110, 28100, 28104, 28110, 28180};
// Taken from TestPorts member by member, so that a changed port number cannot leave the sequence
// calling where no simulator listens.
constexpr flasher::ModulePorts SequencePorts{TestPorts.webLoad, TestPorts.main, TestPorts.http};
// Not among the five values of TestPorts, so the simulator is not told to listen on it. The
// no-web-server row puts it in place of the HTTP port to make the connection fail.
constexpr quint16 NobodysHttpPort = 28181;
// The longest a test waits for a run, in milliseconds. The waits end as soon as their condition
// holds, so the full time is spent only on a failure.
constexpr int RunMs = 8000;

// A bundle with a single small page. The tests look at whether and when it is sent, not at what is
// in it.
Bytes webBundle()
{
    const std::string page = "<html>new pages</html>";
    return webload::BuildWebBundle({{"index.htm", Bytes(page.begin(), page.end())}}).value();
}

// Starts a simulator with one module of type Type13 at the given address. The caller owns it and
// must keep it for as long as the module has to answer. It returns null when addFaults() turns a
// fault name down, so callers check the pointer before they go on.
std::unique_ptr<sim::Simulator> startModule(const QHostAddress &address, std::uint32_t version,
                                            const QString &faultList = {})
{
    sim::SimOptions options = test::inProcessOptions(TestPorts);
    sim::ModuleConfig config;
    config.address = test::ipv4Bytes(address);
    config.deviceType = Type13;
    config.firmwareVersion = version;
    options.modules = {config};
    // Several faults come in one string, parted by commas: "unknown-variable,hex-404" gives two.
    // Skipping empty parts makes the default empty string mean no fault at all, where it would
    // otherwise give one fault with an empty name.
    if (!test::addFaults(options.faults, faultList.split(QLatin1Char(','), Qt::SkipEmptyParts)))
        return nullptr;
    options.rebootMs = 300;
    return test::startSimulator(options);
}

// A policy that answers from a script and keeps a log of what it was asked, in order:
// "warn", "downgrade?", or "caption: text" of a notice.
class ScriptedPolicy final : public flasher::UpgradePolicy {
public:
    bool downgradeAnswer = false;
    QStringList log;

    // Returns nothing, so the warning cannot hold a run up; the log is what shows that it came,
    // and came first.
    void warnBeforeStart() override { log << QStringLiteral("warn"); }
    bool acceptDowngrade() override
    {
        // Logged before the answer is given, so the log shows the question whether it is accepted
        // or refused.
        log << QStringLiteral("downgrade?");
        return downgradeAnswer;
    }
    void tell(const flasher::UpgradeNotice &notice) override
    {
        // The notice goes through noticeWords(), so a compared log line checks the wording as well
        // as the kind of notice: caption "Error" and its text become "Error: This file is not for
        // this device !".
        const flasher::NoticeWords words = flasher::noticeWords(notice);
        log << words.caption + QStringLiteral(": ") + words.text;
    }
};

// Everything a sequence reports, as text.
struct Recorder {
    // The lambdas hold this recorder's address while the connections belong to the sequence, so a
    // recorder must stay where it was built, neither copied nor moved, for as long as the sequence
    // can emit.
    explicit Recorder(flasher::UpgradeSequence &sequence)
    {
        QObject::connect(&sequence, &flasher::UpgradeSequence::started, &sequence,
                         [this] { lines << QStringLiteral("(started)"); });
        QObject::connect(&sequence, &flasher::UpgradeSequence::happened, &sequence,
                         [this](const flasher::UpgradeEvent &event) {
                             // An event that replaces the last line is left out, so that lines
                             // holds just those that stay and can be compared as a whole list,
                             // without depending on how many updates came in between.
                             if (!event.replacesLast())
                                 lines << flasher::eventText(event);
                         });
        // Keeps the latest value only; whether the bar ever goes back is checked on RunProgress
        // itself in progressOfAWholeRun().
        QObject::connect(&sequence, &flasher::UpgradeSequence::progressChanged, &sequence,
                         [this](int percent) { lastProgress = percent; });
        QObject::connect(&sequence, &flasher::UpgradeSequence::finished, &sequence,
                         [this](const flasher::UpgradeOutcome &result) { outcome = result; });
    }
    QStringList lines;
    // Below any percentage, so "nothing reported yet" differs from a reported 0.
    int lastProgress = -1;
    // Empty until finished() arrives, which is what the tests wait for. A test that starts the
    // same sequence again must reset it first, or its wait would end at once on the previous run's
    // outcome.
    std::optional<flasher::UpgradeOutcome> outcome;
};

// What was written to a temporary stream; the stream is closed.
QString readBack(std::FILE *stream)
{
    // Back to the start for reading. A stream that was just written also needs a repositioning or
    // a flush before it may be read.
    std::rewind(stream);
    QByteArray text;
    char buffer[512];
    // Ends when fread() returns 0. A text of 700 bytes comes as 512, then 188, then 0; the short
    // read in the middle does not end the loop.
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, stream))
        text.append(buffer, static_cast<qsizetype>(read));
    // Closing a stream from tmpfile() also deletes its file, so each stream can be read back once.
    std::fclose(stream);
    return QString::fromLocal8Bit(text);
}

} // namespace

// Qt Test runs each private slot as a test, and one with a partner ending in _data once for each
// row that partner adds.
class TestUpgradeSequence : public QObject {
    Q_OBJECT

private:
    // Puts a file in the test's folder and gives back its path, ready for a command line.
    QString writeFile(const QString &name, const Bytes &content) { return test::writeFile(m_dir, name, content); }
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Qt Test calls this before the tests; if it fails, none of them runs, so they can rely on the
    // folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void asksThePolicy_data();
    void asksThePolicy();
    void webOnlyRun();
    void verdicts_data();
    void verdicts();
    void cutVersionReplyIsNamed_data();
    void cutVersionReplyIsNamed();
    void stopLetsTheUploadFinish();
    void outcomeSentences_data();
    void outcomeSentences();
    void progressOfAWholeRun();
    void automaticRunRefusesBeforeSending_data();
    void automaticRunRefusesBeforeSending();
    void automaticRunAgainstAModule();
};

// What the window asked with its boxes, in the same order and words: the warning before
// anything is sent, then the module's verdict on the boot file once it has reported.
void TestUpgradeSequence::asksThePolicy_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<quint32>("fileType");
    QTest::addColumn<quint32>("fileVersion");
    QTest::addColumn<bool>("downgradeAnswer");
    QTest::addColumn<bool>("httpNobody");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("reported");
    // The state travels through the table as its own type, which is what the metatype declarations
    // at the top are for.
    QTest::addColumn<UpgradeState>("failedAt");
    QTest::addColumn<QString>("reason");

    const QString check = QStringLiteral("Check version firmware");
    // What a run reports when it gets past the verdict and then fails at the boot file's test.
    // Three rows share it; the others stop after the check line.
    const QStringList upToTest{QStringLiteral("(started)"),
                               check,
                               QStringLiteral("Uploading boot file"),
                               QStringLiteral("Boot file uploaded"),
                               QStringLiteral("Boot file test with HTTP"),
                               QStringLiteral("Test => ERROR")};
    // 1.5 on a module at 1.9 stays within major 1, so the policy is asked. Its "no" ends the run
    // before any upload, hence the short list of lines.
    QTest::newRow("downgrade-refused") << QString() << Type13 << V1_5 << false << false
                                       << QStringList{QStringLiteral("warn"), QStringLiteral("downgrade?")}
                                       << QStringList{QStringLiteral("(started)"), check}
                                       << UpgradeState::CheckVersionFirst
                                       << QStringLiteral("the downgrade was refused");
    // The accepted downgrade goes on to the upload. The fault then makes the web server answer the
    // test with an error, so that this row too ends as failed and before activation, as the shared
    // checks below expect.
    QTest::newRow("downgrade-accepted-goes-on")
        << QStringLiteral("hex-404") << Type13 << V1_5 << true << false
        << QStringList{QStringLiteral("warn"), QStringLiteral("downgrade?")} << upToTest << UpgradeState::TestBootFile
        << QStringLiteral("boot file test: the web server answered with an error status");
    // The file carries a device type other than the module's Type13; the user is told, not asked.
    QTest::newRow("not-for-this-device") << QString() << quint32{0x00080000} << V2_0 << false << false
                                         << QStringList{QStringLiteral("warn"),
                                                        QStringLiteral("Error: This file is not for this device !")}
                                         << QStringList{QStringLiteral("(started)"), check}
                                         << UpgradeState::CheckVersionFirst
                                         << QStringLiteral("This file is not for this device !");
    // The major number is in the upper 16 bits and the minor in the lower 16, so 0x00000009 is
    // 0.9, a major below the module's 1.9. The policy would say yes here, yet the log holds no
    // "downgrade?": this rule leaves nothing to ask.
    QTest::newRow("downgrade-across-major")
        << QString() << Type13 << quint32{0x00000009} << true << false
        << QStringList{QStringLiteral("warn"), QStringLiteral("Error: You can not downgrade to this version !")}
        << QStringList{QStringLiteral("(started)"), check} << UpgradeState::CheckVersionFirst
        << QStringLiteral("You can not downgrade to this version !");
    // The notice about the unknown variable does not end the run: it still uploads, and only the
    // second fault, hex-404, stops it at the test. The version is still known afterwards, as the
    // shared checks require.
    QTest::newRow("unknown-variable") << QStringLiteral("unknown-variable,hex-404") << Type13 << V2_0 << false << false
                                      << QStringList{QStringLiteral("warn"),
                                                     QStringLiteral("IP Packet error: Unknown variable")}
                                      << upToTest << UpgradeState::TestBootFile
                                      << QStringLiteral("boot file test: the web server answered with an error status");
    // The upload itself succeeds; only the HTTP connection of the test that follows finds nobody.
    QTest::newRow("no-web-server") << QString() << Type13 << V2_0 << false << true
                                   << QStringList{QStringLiteral("warn"),
                                                  QStringLiteral("TarnFlasher: Connection Failed")}
                                   << upToTest << UpgradeState::TestBootFile
                                   << QStringLiteral("boot file test: the web server could not be reached");
}

void TestUpgradeSequence::asksThePolicy()
{
    QFETCH(QString, faults);
    QFETCH(quint32, fileType);
    QFETCH(quint32, fileVersion);
    QFETCH(bool, downgradeAnswer);
    QFETCH(bool, httpNobody);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, reported);
    QFETCH(UpgradeState, failedAt);
    QFETCH(QString, reason);

    static int row = 0;
    // The counter outlives the rows, so the six rows get 11 to 16, and no row meets the simulator
    // of the row before on the same address and port. The other tests use 40, 50, 61, 62 and 70; a
    // longer table must stay below them.
    const QHostAddress address = test::loopbackAddress(10 + ++row);
    const auto simulator = startModule(address, V1_9, faults);
    QVERIFY(simulator);
    ScriptedPolicy policy;
    policy.downgradeAnswer = downgradeAnswer;
    flasher::UpgradeSequence sequence(policy);
    // A copy, because SequencePorts is shared and only one row changes the HTTP port.
    flasher::ModulePorts ports = SequencePorts;
    if (httpNobody)
        ports.http = NobodysHttpPort;
    sequence.setPorts(ports);
    // Well below RunMs, so that a step left without an answer ends the run with a reason of its
    // own before the wait below gives up.
    sequence.setStepTimeout(2000);
    Recorder recorder(sequence);

    // The file's minimum is 0x00010000, version 1.0, which a module at 1.9 always meets, so that
    // rule cannot decide a row here.
    sequence.start(address.toString(),
                   flasher::ParseBootFile(test::bootFileBytes(fileType, fileVersion, 0x00010000, 200)).value(),
                   webBundle());
    // The event loop has not run since start(), so these two lines also require that the warning
    // and started() come before start() returns.
    QCOMPARE(policy.log, QStringList{QStringLiteral("warn")});
    QCOMPARE(recorder.lines, QStringList{QStringLiteral("(started)")}); // nothing sent before the warning
    QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), RunMs);

    // Compared again as a whole once the run is over, so a question too many fails the row just as
    // a missing one does.
    QCOMPARE(policy.log, asked);
    QCOMPARE(recorder.lines, reported);
    const flasher::UpgradeOutcome &outcome = *recorder.outcome;
    QCOMPARE(outcome.result, UpgradeResult::Failed);
    QCOMPARE(outcome.step, failedAt);
    QCOMPARE(outcome.reason, reason);
    // Holds for each row, since the furthest any of them gets is the test of the boot file. The
    // web bundle given to start() is therefore never sent.
    QVERIFY(!outcome.activationSent);
    QVERIFY(!outcome.webUploaded);
    // The version read at the start must survive the failure, as the closing sentence is built
    // from it; there is no second reading because nothing was activated.
    QCOMPARE(outcome.versionBefore, std::optional<std::int32_t>(static_cast<std::int32_t>(V1_9)));
    QVERIFY(!outcome.versionAfter);
    QVERIFY(!sequence.isRunning());
}

void TestUpgradeSequence::webOnlyRun()
{
    const QHostAddress address = test::loopbackAddress(40);
    const auto simulator = startModule(address, V1_9);
    QVERIFY(simulator);
    ScriptedPolicy policy;
    flasher::UpgradeSequence sequence(policy);
    sequence.setPorts(SequencePorts);
    Recorder recorder(sequence);
    // The full list of link states, so that a dropped and renewed connection in the middle of the
    // run would show.
    QList<flasher::LinkState> links;
    connect(&sequence, &flasher::UpgradeSequence::linkChanged, this,
            [&links](flasher::LinkState state) { links << state; });

    // Without a boot file there is no verdict to reach, so the version is not read: no check line
    // is reported and versionBefore stays empty.
    sequence.start(address.toString(), std::nullopt, webBundle());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), RunMs);
    QCOMPARE(policy.log, QStringList{QStringLiteral("warn")});
    QCOMPARE(recorder.lines,
             (QStringList{QStringLiteral("(started)"), QStringLiteral("Uploading web file"),
                          QStringLiteral("Web pages uploaded")}));
    QCOMPARE(recorder.outcome->result, UpgradeResult::WebUploaded);
    QVERIFY(recorder.outcome->webUploaded);
    QVERIFY(!recorder.outcome->versionBefore);
    QCOMPARE(recorder.lastProgress, 100);
    QCOMPARE(links,
             (QList<flasher::LinkState>{flasher::LinkState::Connecting, flasher::LinkState::Connected,
                                        flasher::LinkState::Disconnected}));

    // An address that is none: told as such, and the run ends at its first step.
    recorder.outcome.reset();
    // The same sequence is used a second time. An address with three parts must be refused, not
    // completed to four.
    sequence.start(QStringLiteral("10.0.0"), std::nullopt, webBundle());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), RunMs);
    // The list still holds the three states of the first run, so only its last entry belongs to
    // this one.
    QCOMPARE(links.last(), flasher::LinkState::InvalidAddress);
    QCOMPARE(recorder.outcome->result, UpgradeResult::Failed);
    QCOMPARE(recorder.outcome->reason, QStringLiteral("'10.0.0' is not a valid IP address"));
}

// The one decision the run acts on and a plan reports: the file's rules, then --skip-current.
void TestUpgradeSequence::verdicts_data()
{
    using Action = flasher::BootFileVerdict::Action;
    QTest::addColumn<quint32>("moduleType");
    QTest::addColumn<quint32>("moduleVersion");
    QTest::addColumn<quint32>("fileVersion");
    QTest::addColumn<quint32>("fileMinimum");
    QTest::addColumn<bool>("skipCurrent");
    QTest::addColumn<bool>("downgradeAnswer");
    // Passed as int, because Action has no metatype declaration here.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("asked");

    const QStringList none;
    const QStringList downgrade{QStringLiteral("downgrade?")};
    QTest::newRow("upgrade") << Type13 << V1_9 << V2_0 << quint32{0x00010000} << false << false << int(Action::Upgrade)
                             << QString() << none;
    // An equal version is no downgrade, and without the skip flag it is simply sent again.
    QTest::newRow("same-version") << Type13 << V2_0 << V2_0 << quint32{0x00010000} << false << false
                                  << int(Action::Upgrade) << QString() << none;
    // The same versions as in the row above; only the skip flag turns the upgrade into a skip, and
    // the policy hears nothing of it.
    QTest::newRow("same-version-skipped") << Type13 << V2_0 << V2_0 << quint32{0x00010000} << true << false
                                          << int(Action::Skip) << QStringLiteral("already at 2.0") << none;
    // The file in verdicts() is always built for Type13, so here the mismatch comes from the
    // module's side.
    QTest::newRow("wrong-type") << quint32{0x00080000} << V1_9 << V2_0 << quint32{0x00010000} << false << false
                                << int(Action::Refuse) << QStringLiteral("This file is not for this device !")
                                << QStringList{QStringLiteral("Error: This file is not for this device !")};
    // 0x00010009 reads as major 1, minor 9, the "1.9" of the message. The module at 1.5 is below
    // it and is refused, although the file itself would be an upgrade.
    QTest::newRow("minimum-version") << Type13 << V1_5 << V2_0 << quint32{0x00010009} << false << false
                                     << int(Action::Refuse)
                                     << QStringLiteral("This file need at least a device with version 1.9 !")
                                     << QStringList{QStringLiteral(
                                            "Error: This file need at least a device with version 1.9 !")};
    // The skip flag is set and makes no difference: it concerns an equal version only, so an older
    // file still leads to the question.
    QTest::newRow("downgrade-refused") << Type13 << V1_9 << V1_5 << quint32{0x00010000} << true << false
                                       << int(Action::Refuse) << QStringLiteral("the downgrade was refused")
                                       << downgrade;
    // An accepted downgrade is an ordinary upgrade as far as the action goes, but it carries a
    // reason. A filled reason therefore does not mean a refusal.
    QTest::newRow("downgrade-accepted") << Type13 << V1_9 << V1_5 << quint32{0x00010000} << false << true
                                        << int(Action::Upgrade) << QStringLiteral("a downgrade, accepted") << downgrade;
    // From 2.0 to 1.9 the major number drops from 2 to 1, so the file is refused without a
    // question even though the policy would accept.
    QTest::newRow("downgrade-across-major")
        << Type13 << V2_0 << V1_9 << quint32{0x00010000} << false << true << int(Action::Refuse)
        << QStringLiteral("You can not downgrade to this version !")
        << QStringList{QStringLiteral("Error: You can not downgrade to this version !")};
}

void TestUpgradeSequence::verdicts()
{
    QFETCH(quint32, moduleType);
    QFETCH(quint32, moduleVersion);
    QFETCH(quint32, fileVersion);
    QFETCH(quint32, fileMinimum);
    QFETCH(bool, skipCurrent);
    QFETCH(bool, downgradeAnswer);
    QFETCH(int, action);
    QFETCH(QString, reason);
    QFETCH(QStringList, asked);

    ScriptedPolicy policy;
    policy.downgradeAnswer = downgradeAnswer;
    // Only the version and the minimum vary in the file; the rest is the same for each row.
    const flasher::BootFile file =
        flasher::ParseBootFile(test::bootFileBytes(Type13, fileVersion, fileMinimum, 40)).value();
    // The verdict is a plain call that needs neither a module nor the event loop. What it has to
    // say to the user goes through the policy, which is why the log is compared along with the
    // result.
    const flasher::BootFileVerdict verdict = flasher::judgeBootFile(
        file, static_cast<std::int32_t>(moduleType), static_cast<std::int32_t>(moduleVersion), skipCurrent, policy);
    QCOMPARE(int(verdict.action), action);
    QCOMPARE(verdict.reason, reason);
    QCOMPARE(policy.log, asked);
}

// A version reply cut short is named as the reply to the read names it (the words tarnctl info
// gives it), as soon as it comes: whether the module closed the connection in the middle of it
// or sent an item shorter than its variable.
void TestUpgradeSequence::cutVersionReplyIsNamed_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("reason");
    QTest::newRow("closed-in-the-middle")
        << QStringLiteral("cut-reply")
        << QStringLiteral("the module closed the connection in the middle of a reply (9 bytes of it came)");
    QTest::newRow("item-cut-short") << QStringLiteral(
        "short-item") << QStringLiteral("IP Packet error: the reply was cut short: variable 0x01 runs past its data");
}

void TestUpgradeSequence::cutVersionReplyIsNamed()
{
    QFETCH(QString, faults);
    QFETCH(QString, reason);
    static int row = 0;
    // Gives 61 and 62 for the two rows, one simulator to an address.
    const QHostAddress address = test::loopbackAddress(60 + ++row);
    const auto simulator = startModule(address, V1_9, faults);
    QVERIFY(simulator);

    // The same read through a session of the core, as tarnctl makes it.
    config::ModuleSession session;
    // With automatic deletion off, the reply belongs to the unique_ptr below. Left on, it would be
    // deleted a second time or vanish before its error is read.
    session.setAutoDeleteReplies(false);
    session.open(address.toString(), config::Port::Main, SequencePorts.main);
    QTRY_VERIFY_WITH_TIMEOUT(session.isConnected(), RunMs);
    const std::unique_ptr<config::ModuleReply> read(session.request(protocol::VersionReadRequest()));
    QTRY_VERIFY_WITH_TIMEOUT(read->isFinished(), RunMs);
    // The same expected text is compared here and with the sequence's outcome below, which is what
    // holds the two wordings together.
    QCOMPARE(read->errorString(), reason);
    session.close();

    ScriptedPolicy policy;
    flasher::UpgradeSequence sequence(policy);
    sequence.setPorts(SequencePorts);
    // Far beyond the wait below: the fault ends the run when it comes.
    sequence.setStepTimeout(60000);
    Recorder recorder(sequence);
    sequence.start(address.toString(),
                   flasher::ParseBootFile(test::bootFileBytes(Type13, V2_0, 0x00010000, 40)).value(), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), RunMs);
    // Both faults strike the very first reading of the version, so the run must end there, with
    // nothing changed on the module.
    QCOMPARE(recorder.outcome->step, UpgradeState::CheckVersionFirst);
    QCOMPARE(recorder.outcome->reason, reason);
    QVERIFY(!recorder.outcome->changedModule());
}

// stop() during the boot file's upload: the upload ends whole, nothing is sent after it, and
// the outcome tells what the module holds.
void TestUpgradeSequence::stopLetsTheUploadFinish()
{
    const QHostAddress address = test::loopbackAddress(70);
    const auto simulator = startModule(address, V1_9);
    QVERIFY(simulator);
    ScriptedPolicy policy;
    flasher::UpgradeSequence sequence(policy);
    sequence.setPorts(SequencePorts);
    Recorder recorder(sequence);
    // Calls stop() from inside the signal that announces the upload, so the request is sure to
    // arrive while the upload is still ahead or under way, without depending on timing.
    connect(&sequence, &flasher::UpgradeSequence::happened, this, [&sequence](const flasher::UpgradeEvent &event) {
        if (event.kind == flasher::UpgradeEventKind::BootUploadStarted)
            sequence.stop();
    });
    // The web bundle is given as well, so there is a step left that stop() has to prevent.
    sequence.start(address.toString(),
                   flasher::ParseBootFile(test::bootFileBytes(Type13, V2_0, 0x00010000, 3000)).value(), webBundle());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), RunMs);
    const flasher::UpgradeOutcome &outcome = *recorder.outcome;
    QVERIFY(outcome.interrupted);
    QVERIFY(outcome.bootUploaded);
    QVERIFY(!outcome.activationSent);
    // A whole boot file upload takes the place of the web pages even though it was never activated
    // and no pages were sent.
    QCOMPARE(flasher::webPagesAfter(outcome), flasher::WebPages::ReplacedByBootImage);
    QCOMPARE(recorder.lines.last(), QStringLiteral("Boot file uploaded"));
    // Looks at the module itself, not at what the sequence says: the file is there, and it was not
    // put to use.
    const sim::Module &core = simulator->modules().front()->core();
    QVERIFY(core.files().count("/hex.hex") == 1);
    QVERIFY(!core.imageActivated());

    // abort() cuts the upload under way: the pages are the boot image's, the record is not whole.
    bool aborting = true;
    // Removes just the connections whose receiver is this test object. Those of the recorder have
    // the sequence as their receiver and stay, so it keeps filling the outcome.
    disconnect(&sequence, &flasher::UpgradeSequence::happened, this, nullptr);
    // Aborts at the first progress above 0. The check on bootUploadBegun and bootUploaded below
    // requires that this falls inside the upload.
    connect(&sequence, &flasher::UpgradeSequence::progressChanged, this, [&](int percent) {
        if (aborting && percent > 0)
            sequence.abort();
    });
    recorder.outcome.reset();
    sequence.start(address.toString(),
                   flasher::ParseBootFile(test::bootFileBytes(Type13, V2_0, 0x00010000, 3000)).value(), webBundle());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), RunMs);
    QVERIFY(recorder.outcome->interrupted);
    QVERIFY(recorder.outcome->bootUploadBegun && !recorder.outcome->bootUploaded);
    // A part of the upload is enough to lose the old pages, so the answer is the same as after a
    // whole one.
    QCOMPARE(flasher::webPagesAfter(*recorder.outcome), flasher::WebPages::ReplacedByBootImage);
    // The connection stays for the next run; lowering the flag keeps it from aborting that one.
    aborting = false;

    // Between steps, it ends at once.
    recorder.outcome.reset();
    sequence.start(address.toString(), std::nullopt, webBundle());
    // The event loop has not run since start(), so no step is under way that would have to end
    // first. The outcome must be there when stop() returns, hence a plain check below instead of a
    // wait.
    sequence.stop();
    QVERIFY(recorder.outcome.has_value());
    QVERIFY(recorder.outcome->interrupted);
    QCOMPARE(flasher::webPagesAfter(*recorder.outcome), flasher::WebPages::Kept);
}

void TestUpgradeSequence::outcomeSentences_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("activationSent");
    QTest::addColumn<bool>("web");
    QTest::addColumn<int>("before"); // 0: not read
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("known");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("sentence");

    // The table holds versions as plain int, where 0 can stand for "not read".
    const int v19 = static_cast<int>(V1_9);
    const int v20 = static_cast<int>(V2_0);
    const auto r = [](UpgradeResult result) { return static_cast<int>(result); };
    QTest::newRow("upgraded") << r(UpgradeResult::Upgraded) << true << false << v19 << v20 << 0 << QString()
                              << QStringLiteral("Finished: version 1.9 before, version 2.0 now.");
    QTest::newRow("upgraded-with-web") << r(UpgradeResult::Upgraded) << true << true << v19 << v20 << 0 << QString()
                                       << QStringLiteral(
                                              "Finished: version 1.9 before, version 2.0 now; web pages uploaded.");
    // A run with pages only reads no version, so the one in brackets comes from the caller,
    // through the second argument of outcomeText().
    QTest::newRow("web-known-version") << r(UpgradeResult::WebUploaded) << false << true << 0 << 0 << v19 << QString()
                                       << QStringLiteral(
                                              "Finished: web pages uploaded; the firmware is unchanged (version 1.9).");
    QTest::newRow("skipped") << r(UpgradeResult::Skipped) << false << false << v20 << 0 << 0 << QString()
                             << QStringLiteral("Finished: nothing sent, the module already runs version 2.0.");
    // Nothing was activated, so the version read before is still the one that runs, and the
    // sentence can say so.
    QTest::newRow("failed-before-activation")
        << r(UpgradeResult::Failed) << false << false << v19 << 0 << 0 << QStringLiteral("the downgrade was refused")
        << QStringLiteral("Failed: the downgrade was refused. The firmware is unchanged (version 1.9).");
    // Once the activation was sent, the old version no longer proves anything. With no second
    // reading, the sentence must say "not known" instead of "unchanged".
    QTest::newRow("failed-after-reset") << r(UpgradeResult::Failed) << true << false << v19 << 0 << 0
                                        << QStringLiteral("no answer")
                                        << QStringLiteral("Failed: no answer. Before: version 1.9; now: not known.");
    // The reason compares with the version expected, while the ending gives the two versions read,
    // here the same 1.9 twice.
    QTest::newRow("came-back-with-another-version")
        << r(UpgradeResult::Failed) << true << false << v19 << v19 << 0
        << QStringLiteral("came back at 1.9, expected 2.0")
        << QStringLiteral("Failed: came back at 1.9, expected 2.0. Before: version 1.9; now: version 1.9.");
    // A reason that ends in "!" gets no full stop after it. With no version from either source,
    // the brackets are left out too.
    QTest::newRow("rule-ends-in-its-own-mark")
        << r(UpgradeResult::Failed) << false << false << 0 << 0 << 0 << QStringLiteral("This file is not valid !")
        << QStringLiteral("Failed: This file is not valid ! The firmware is unchanged.");
}

void TestUpgradeSequence::outcomeSentences()
{
    QFETCH(int, result);
    QFETCH(bool, activationSent);
    QFETCH(bool, web);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, known);
    QFETCH(QString, reason);
    QFETCH(QString, sentence);
    flasher::UpgradeOutcome outcome;
    outcome.result = static_cast<UpgradeResult>(result);
    outcome.activationSent = activationSent;
    outcome.webUploaded = web;
    outcome.reason = reason;
    // An unset version must stay an empty optional; storing the 0 would make the sentence speak of
    // a version nobody read.
    if (before)
        outcome.versionBefore = before;
    if (after)
        outcome.versionAfter = after;
    QCOMPARE(flasher::outcomeText(outcome, known ? std::optional<std::int32_t>(known) : std::nullopt), sentence);
}

// The bar of a whole run: never back, below 100 while anything is left (the wait after the
// reset above all), 100 only at a good end; a failed run keeps where it stopped.
void TestUpgradeSequence::progressOfAWholeRun()
{
    using K = flasher::UpgradeEventKind;
    // The seconds matter to the events of the wait alone; for the others they stay 0.
    const auto ev = [](K kind, int seconds = 0) {
        flasher::UpgradeEvent event{kind};
        event.seconds = seconds;
        return event;
    };
    flasher::RunProgress progress;
    // The two flags say what the run contains: a boot file, and web pages. The second run below
    // has the boot file only.
    progress.start(true, true);
    QList<int> seen;
    // Notes the bar after each event, so that a step back at any point shows in the list, not just
    // at the end.
    const auto step = [&](const flasher::UpgradeEvent &event) {
        progress.event(event);
        seen << progress.percent();
    };
    const auto upload = [&] {
        // Both uploads of the run count from 0 to 100 on their own. The 0 of the second one must
        // not pull the bar back.
        for (int percent : {0, 50, 100}) {
            progress.uploadProgress(percent);
            seen << progress.percent();
        }
    };
    step(ev(K::VersionCheckStarted));
    step(ev(K::BootUploadStarted));
    upload();
    step(ev(K::BootUploaded));
    step(ev(K::BootTestStarted));
    step(ev(K::ActivationStarted));
    step(ev(K::ResetStarted));
    // Announces 15 seconds; the loop below then counts 14 down to 0, which makes 15 ticks.
    step(ev(K::FlashWaitStarted, 15));
    // Read after the wait was announced, so the 30 points asked for below must come from the ticks
    // alone, an average of at least 2 for each.
    const int waitStart = progress.percent();
    for (int left = 14; left >= 0; --left)
        step(ev(K::FlashWaitTick, left));
    QVERIFY(progress.percent() - waitStart >= 30); // the wait moves the bar, it is most of the run
    // The same kind of event as at the start of the run, now for the check after the reset. It
    // must not take the bar back to where it stood then.
    step(ev(K::VersionCheckStarted));
    step(ev(K::WebUploadStarted));
    upload();
    // Starts at 1 because each value is compared with the one before. Equal neighbours are
    // allowed, and a failure prints the position in the list.
    for (qsizetype i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i] >= seen[i - 1], qPrintable(QString::number(i)));
    // The last upload has reached its own 100 by now; the bar still waits for the outcome.
    QVERIFY(seen.last() < 100);
    flasher::UpgradeOutcome good;
    good.result = UpgradeResult::Upgraded;
    progress.finished(good);
    QCOMPARE(progress.percent(), 100);

    // A boot file's upload at 100 % is far from the end of the run.
    progress.start(true, false);
    // The bar stood at 100 from the run before, so the check below also shows that start() took it
    // back.
    progress.event(ev(K::BootUploadStarted));
    progress.uploadProgress(100);
    QVERIFY(progress.percent() < 50);
    // An outcome that does not report success leaves the bar where it was instead of filling it.
    progress.finished(flasher::UpgradeOutcome{});
    QVERIFY(progress.percent() < 50);
}

void TestUpgradeSequence::automaticRunRefusesBeforeSending_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("boot"); // a name in the test's folder; "-" for none
    QTest::addColumn<QString>("web");
    // What the policy hears and what the error stream gets are listed apart: the address with
    // three parts goes to the stream alone, the other rows to the policy alone.
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QString>("errors");

    QTest::newRow("not-an-address") << QStringLiteral("10.0.0") << QStringLiteral("fw.bin") << QStringLiteral("-")
                                    << QStringList() << QStringLiteral("Error: '10.0.0' is not a valid IP address\n");
    // The general error handler's box, as the window's own fields give it.
    QTest::newRow("not-a-number") << QStringLiteral("10.0.x.1") << QStringLiteral("fw.bin") << QStringLiteral("-")
                                  << QStringList{QStringLiteral("TarnFlasher: 'x' is not a valid integer value")}
                                  << QString();
    // The file is there under this very name, so it is the capitals in its ending that are
    // refused, not its absence.
    QTest::newRow("web-named-in-capitals")
        << QStringLiteral("127.0.0.1") << QStringLiteral("-") << QStringLiteral("site.WEB")
        << QStringList{QStringLiteral("Error: Wrong extension file: *.web")} << QString();
    QTest::newRow("web-missing") << QStringLiteral("127.0.0.1") << QStringLiteral("-") << QStringLiteral("gone.web")
                                 << QStringList{QStringLiteral("Error: The *.web file does not exist.")} << QString();
    // Neither file exists, and only the web file is named: it is looked at first, and the first
    // fault ends the run.
    QTest::newRow("web-before-boot") << QStringLiteral("127.0.0.1") << QStringLiteral("gone.bin")
                                     << QStringLiteral("gone.web")
                                     << QStringList{QStringLiteral("Error: The *.web file does not exist.")}
                                     << QString();
    // The web file is in order here, so the check gets as far as the boot file.
    QTest::newRow("boot-missing") << QStringLiteral("127.0.0.1") << QStringLiteral("gone.bin")
                                  << QStringLiteral("site.web")
                                  << QStringList{QStringLiteral("Error: The *.bin file does not exist.")} << QString();
    // The file exists and has the right ending, so it is its content, 33 bytes, that is refused.
    QTest::newRow("boot-too-short") << QStringLiteral("127.0.0.1") << QStringLiteral("short.bin") << QStringLiteral("-")
                                    << QStringList{QStringLiteral("Error: This file is not valid !")} << QString();
}

void TestUpgradeSequence::automaticRunRefusesBeforeSending()
{
    QFETCH(QString, address);
    QFETCH(QString, boot);
    QFETCH(QString, web);
    QFETCH(QStringList, told);
    QFETCH(QString, errors);

    // Written anew for each row, so that no row depends on another. The "gone" files are
    // deliberately absent from this list.
    writeFile(QStringLiteral("fw.bin"), test::bootFileBytes(Type13, V2_0, 0, 40));
    writeFile(QStringLiteral("short.bin"), Bytes(33, 0x11));
    writeFile(QStringLiteral("site.web"), webBundle());
    // Same content as site.web, so it does no harm where the file system takes both names for one
    // file.
    writeFile(QStringLiteral("site.WEB"), webBundle());
    flasher::CommandLine line;
    line.autoMode = true;
    line.ParamIP = address;
    // A "-" leaves the parameter as it was built, as if it had not been given on the command line.
    if (boot != QLatin1String("-"))
        line.ParamBootFile = m_dir.filePath(boot);
    if (web != QLatin1String("-"))
        line.ParamWebFile = m_dir.filePath(web);

    ScriptedPolicy policy;
    flasher::UpgradeSequence sequence(policy);
    std::FILE *errorStream = std::tmpfile();
    QVERIFY(errorStream);
    flasher::AutomaticRun run(line, sequence, policy, nullptr, errorStream);
    // The spies must be in place before start(), because these runs are over by the time it
    // returns.
    QSignalSpy accepted(&run, &flasher::AutomaticRun::filesAccepted);
    QSignalSpy finished(&run, &flasher::AutomaticRun::finished);
    QSignalSpy started(&sequence, &flasher::UpgradeSequence::started);
    run.start();

    // Compared without a wait: a refusal has to come within start(), before any connection could
    // be made.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(run.exitStatus(), int{flasher::ExitFailed});
    QCOMPARE(policy.log, told);
    // Neither the files were accepted nor the sequence started, which is what "before sending"
    // means in terms of signals.
    QCOMPARE(accepted.size(), 0);
    QCOMPARE(started.size(), 0);
    QCOMPARE(readBack(errorStream), errors);
}

// The whole automatic mode without a window: files, ping, run, its own answers (no warning, a
// downgrade within the major number taken without a question), exit status, its output.
void TestUpgradeSequence::automaticRunAgainstAModule()
{
    const QHostAddress address = test::loopbackAddress(50);
    // The fault stays on for all three cases. It does not touch the upload of web pages, and it
    // ends the downgrade at the boot file's test.
    const auto simulator = startModule(address, V1_9, QStringLiteral("hex-404"));
    QVERIFY(simulator);
    enum Case { WebOnly, OtherDevice, Downgrade };
    // The cases share one module, so their order counts: OtherDevice expects 1.9 to be still there
    // after WebOnly, and Downgrade, the one that really uploads a boot file, comes last.
    for (const Case each : {WebOnly, OtherDevice, Downgrade}) {
        flasher::CommandLine line;
        line.autoMode = true;
        line.ParamIP = address.toString();
        // Given in each case. With a boot file beside it, the run fails before the pages have
        // their turn.
        line.ParamWebFile = writeFile(QStringLiteral("site.web"), webBundle());
        if (each == OtherDevice)
            line.ParamBootFile = writeFile(QStringLiteral("other.bin"), test::bootFileBytes(0x00080000, V2_0, 0, 40));
        if (each == Downgrade)
            line.ParamBootFile = writeFile(QStringLiteral("older.bin"), test::bootFileBytes(Type13, V1_5, 0, 40));
        ScriptedPolicy policy;
        flasher::UpgradeSequence sequence(policy);
        sequence.setPorts(SequencePorts);
        sequence.setStepTimeout(2000);
        std::FILE *outputStream = std::tmpfile();
        std::FILE *errorStream = std::tmpfile();
        QVERIFY(outputStream && errorStream);
        {
            // The run lives in a block of its own because it stands in as the sequence's policy.
            // It must be gone before the policy is compared and before the two streams are closed.
            flasher::AutomaticRun run(line, sequence, policy, outputStream, errorStream);
            QSignalSpy accepted(&run, &flasher::AutomaticRun::filesAccepted);
            QSignalSpy answered(&run, &flasher::AutomaticRun::moduleAnswered);
            QSignalSpy finished(&run, &flasher::AutomaticRun::finished);
            run.start();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, RunMs);
            QCOMPARE(accepted.size(), 1);
            // The module answered before the sequence began; the signal's first argument is its
            // address.
            QCOMPARE(answered.size(), 1);
            QCOMPARE(answered.first().first().toString(), address.toString());
            QCOMPARE(run.exitStatus(), int{each == WebOnly ? flasher::ExitOk : flasher::ExitFailed});
        }
        QCOMPARE(&sequence.policy(), &policy); // the view answers again once the run is gone
        const QString output = readBack(outputStream);
        const QString errors = readBack(errorStream);
        switch (each) {
        case WebOnly:
            // The log is empty although the sequence asks for a warning at each start: the run
            // answers that itself and does not pass it on.
            QCOMPARE(policy.log, QStringList());
            QCOMPARE(output,
                     QStringLiteral("Uploading web file\nWeb pages uploaded\n"
                                    "Finished: web pages uploaded; the firmware is unchanged.\n"));
            QCOMPARE(errors, QString());
            break;
        case OtherDevice:
            // Unlike the warning, a notice does reach the policy, and the error stream gets the
            // same words as well.
            QCOMPARE(policy.log, QStringList{QStringLiteral("Error: This file is not for this device !")});
            QCOMPARE(output,
                     QStringLiteral("Check version firmware\nFailed: This file is not for this device ! "
                                    "The firmware is unchanged (version 1.9).\n"));
            QCOMPARE(errors, QStringLiteral("Error: This file is not for this device !\n"));
            break;
        case Downgrade:
            // Going from 1.9 to 1.5 raised no question, and the scripted answer would have been
            // "no". That the upload starts all the same shows that the run gave the answer.
            QCOMPARE(policy.log, QStringList());
            QVERIFY2(output.startsWith(QStringLiteral("Check version firmware\nUploading boot file\n")),
                     qPrintable(output));
            // The step is named in front of the reason here, whereas a broken rule of the file
            // stands on its own, as in the case above.
            QCOMPARE(errors, QStringLiteral("Error: boot file test: the web server answered with an error status\n"));
            break;
        }
    }
}

// Builds a QCoreApplication, which gives the sockets and timers their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestUpgradeSequence)
#include "tst_upgradesequence.moc"
