/*
 * Runs the flash subcommand: sends a boot file, a web bundle or both to each addressed module and
 * reports how each one ended. Options and files are checked first, so a bad one is a usage error
 * before any module run starts. Each module then gets its own record with a policy and an upgrade
 * sequence, and signal handlers write the outcome into that record. A loop keeps up to --parallel
 * sequences going and starts the next one when another finishes. Results are printed after all
 * runs are over, in the order of the addresses, as lines or as one JSON object.
 */
#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "wait.h"

#include "flasher/upgradefiles.h"
#include "flasher/upgradepolicy.h"
#include "flasher/upgradesequence.h"
#include "protocol/texts.h"
#include "webload/webbundle.h"

#include <QFile>
#include <QJsonArray>

#include <deque>
#include <memory>

namespace tarn::ctl {

namespace {

// The same option objects serve to register the options with the parser and to read them back, so
// a name is spelled in one place only.
const QCommandLineOption BootOption(QStringLiteral("boot"), QStringLiteral("The firmware to flash."),
                                    QStringLiteral("file.bin"));
const QCommandLineOption WebOption(QStringLiteral("web"), QStringLiteral("The web bundle to upload last."),
                                   QStringLiteral("file.web"));
const QCommandLineOption ParallelOption(QStringLiteral("parallel"),
                                        QStringLiteral("Modules upgraded at a time (default 1)."), QStringLiteral("n"));
const QCommandLineOption DowngradeOption(QStringLiteral("allow-downgrade"),
                                         QStringLiteral("Accept an older firmware of the same major number."));
const QCommandLineOption HttpPortOption(QStringLiteral("http-port"),
                                        QStringLiteral("Port of the modules' web server (default 80)."),
                                        QStringLiteral("port"));
const QCommandLineOption SkipCurrentOption(QStringLiteral("skip-current"),
                                           QStringLiteral("Skip a module already at the boot file's version."));
// The highest --parallel accepted, itself included; the usage error quotes it too.
constexpr int MostParallel = 256;

// These words end up in the failure line and in the JSON error's "step", so changing one changes
// what scripts read. A value outside the enumeration gives an empty string.
QString stepName(flasher::UpgradeState state)
{
    switch (state) {
    case flasher::UpgradeState::CheckVersionFirst:
        return QStringLiteral("check");
    case flasher::UpgradeState::UploadBootFile:
        return QStringLiteral("upload-boot");
    case flasher::UpgradeState::TestBootFile:
        return QStringLiteral("test-boot");
    case flasher::UpgradeState::ActivateBootFile:
        return QStringLiteral("activate");
    case flasher::UpgradeState::ResetProcessor:
        return QStringLiteral("reset");
    case flasher::UpgradeState::WaitFlashing:
        return QStringLiteral("wait-flashing");
    case flasher::UpgradeState::UploadWebFile:
        return QStringLiteral("upload-web");
    }
    return {};
}

// tarnctl's answers for one module's run: no warning (the command was the operator's choice),
// the downgrade question answered by --allow-downgrade, notices as the module's messages.
class RunPolicy final : public flasher::UpgradePolicy {
public:
    RunPolicy(const Invocation &invocation, QString address, bool allowDowngrade)
        : m_invocation(invocation)
        , m_address(std::move(address))
        , m_allowDowngrade(allowDowngrade)
    {
    }
    void warnBeforeStart() override { }
    bool acceptDowngrade() override
    {
        // The refusal is written only when the answer is no; with --allow-downgrade the question
        // passes without a message.
        if (!m_allowDowngrade)
            m_invocation.message(QStringLiteral("%1: %2 (no: --allow-downgrade accepts it)")
                                     .arg(m_address, flasher::downgradeQuestionWords().text));
        return m_allowDowngrade;
    }
    void tell(const flasher::UpgradeNotice &notice) override
    {
        const flasher::NoticeWords words = flasher::noticeWords(notice);
        // The three texts are filled in by one arg() call, so a percent sign followed by a digit
        // inside a notice is not taken for a placeholder.
        m_invocation.message(QStringLiteral("%1: %2: %3").arg(m_address, words.caption, words.text));
    }

private:
    // Held by reference: the invocation must outlive the policy, and with it the whole run.
    const Invocation &m_invocation;
    QString m_address;
    bool m_allowDowngrade;
};

using RunResult = flasher::UpgradeResult;

// How one module's run ended, as the JSON "result" names it.
QString resultName(RunResult result)
{
    // Failed leaves the switch and shares the final return, so an unexpected value is also named
    // "failed" rather than a success.
    switch (result) {
    case RunResult::Upgraded:
        return QStringLiteral("upgraded");
    case RunResult::WebUploaded:
        return QStringLiteral("web-uploaded");
    case RunResult::Skipped:
        return QStringLiteral("skipped");
    case RunResult::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// A version that was not read becomes an empty string, which runJson() later turns into null.
QString versionText(const std::optional<std::int32_t> &version)
{
    return version ? QString::fromStdString(protocol::VersionText(*version)) : QString();
}

// One module's run, from its address to its outcome. The signal handlers keep a reference to it,
// so it must not move once startRun() has been called.
struct ModuleRun {
    QString address;
    std::unique_ptr<RunPolicy> policy;
    // Declared after the policy it refers to: members are destroyed in reverse order, so the
    // sequence goes first and never outlives its policy.
    std::unique_ptr<flasher::UpgradeSequence> sequence;
    QString from, to, step, error; // the versions read before and after the reset
    bool done = false;
    // Starts as Failed, so only an outcome that arrived can count as a success.
    RunResult result = RunResult::Failed;
    bool webUploaded = false;
};

// The files shared by all runs, loaded once. An empty optional means that option was not given.
struct FlashFiles {
    std::optional<flasher::BootFile> boot;
    std::optional<protocol::Bytes> web;
};

// Returns the usage error's text, or nothing when all went well: a returned value means failure.
// The first problem ends the loading, the boot file being looked at before the web bundle.
std::optional<QString> loadFiles(QCommandLineParser &parser, FlashFiles &files)
{
    if (parser.isSet(BootOption)) {
        const QString path = parser.value(BootOption);
        auto loaded = flasher::loadBootFile(path);
        if (!loaded) {
            const flasher::FileRefusal &refused = loaded.error();
            const QString message = QString::fromStdString(refused.rejection.message);
            // An unreadable file's message names the file itself.
            return refused.rule == flasher::FileRefusal::Rule::Read ? message
                                                                    : QStringLiteral("'%1': %2").arg(path, message);
        }
        files.boot = *std::move(loaded);
    }
    if (parser.isSet(WebOption)) {
        const QString path = parser.value(WebOption);
        auto loaded = flasher::loadWebFile(path);
        if (!loaded) {
            const flasher::FileRefusal &refused = loaded.error();
            const QString message = QString::fromStdString(refused.rejection.message);
            return refused.rule == flasher::FileRefusal::Rule::Read ? message
                                                                    : QStringLiteral("'%1': %2").arg(path, message);
        }
        protocol::Bytes bundle = *std::move(loaded);
        // The upgrader sends a bundle as it stands; tarnctl also refuses one it cannot read.
        const auto parsed = webload::ParseWebBundle(bundle);
        if (!parsed)
            return QStringLiteral("'%1': %2").arg(path, QString::fromStdString(parsed.error().message));
        files.web = std::move(bundle);
    }
    if (!files.boot && !files.web)
        return QStringLiteral("flash needs --boot FILE.bin, --web FILE.web or both");
    return std::nullopt;
}

// The options that are the same for every module; startRun() copies them into each policy and
// sequence.
struct FlashChoices {
    bool allowDowngrade = false;
    bool skipCurrent = false;
    flasher::ModulePorts ports;
};

// Sets up one module's run and starts it. The invocation and the run are captured by reference, so
// both must stay in place until the sequence is gone.
void startRun(const Invocation &invocation, ModuleRun &run, const FlashFiles &files, const FlashChoices &choices)
{
    run.policy = std::make_unique<RunPolicy>(invocation, run.address, choices.allowDowngrade);
    run.sequence = std::make_unique<flasher::UpgradeSequence>(*run.policy);
    flasher::UpgradeSequence &sequence = *run.sequence;
    sequence.setPorts(choices.ports);
    sequence.setStepTimeout(invocation.timeoutMs());
    sequence.setSkipCurrent(choices.skipCurrent);
    sequence.setVerifyNewVersion(true);
    // Both signals are connected before start(), so nothing emitted while it is starting is lost.
    // The sequence is also the context object, so the connections end with it.
    QObject::connect(&sequence, &flasher::UpgradeSequence::happened, &sequence,
                     [&invocation, &run](const flasher::UpgradeEvent &event) {
                         if (event.replacesLast()) // the wait's countdown: a window's line, not a log's
                             return;
                         invocation.progress(QStringLiteral("%1: %2").arg(run.address, flasher::eventText(event)));
                     });
    QObject::connect(&sequence, &flasher::UpgradeSequence::finished, &sequence,
                     [&run](const flasher::UpgradeOutcome &outcome) {
                         run.result = outcome.result;
                         run.from = versionText(outcome.versionBefore);
                         run.to = versionText(outcome.versionAfter);
                         if (!outcome.succeeded()) {
                             // A wrong version after the upgrade is reported as "verify", a step
                             // name that stepName() does not have; other failures carry the name
                             // of the step they stopped at.
                             run.step = outcome.versionMismatch ? QStringLiteral("verify") : stepName(outcome.step);
                             run.error = outcome.reason;
                         }
                         run.webUploaded = outcome.webUploaded;
                         // Set last, since runFlash() looks at this flag alone to decide that the
                         // run's other fields are complete.
                         run.done = true;
                     });
    sequence.start(run.address, files.boot, files.web);
}

QJsonObject runJson(const ModuleRun &run, const QString &expected)
{
    // A default QJsonValue is null, so an unknown version shows as null instead of an empty
    // string.
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    const QJsonValue error = run.result == RunResult::Failed
        ? QJsonValue(QJsonObject{{QStringLiteral("message"), run.error}, {QStringLiteral("step"), run.step}})
        : QJsonValue();
    // The keys are the same for every result. "ok" is also true for a skipped module, and
    // "expected" is null when no boot file was given.
    return {{QStringLiteral("address"), run.address},
            {QStringLiteral("result"), resultName(run.result)},
            {QStringLiteral("ok"), run.result != RunResult::Failed},
            {QStringLiteral("from"), orNull(run.from)},
            {QStringLiteral("to"), orNull(run.to)},
            {QStringLiteral("expected"), orNull(expected)},
            {QStringLiteral("web"), run.webUploaded},
            {QStringLiteral("error"), error}};
}

// The text form of what runJson() reports. An upgraded module that also got the web bundle has
// both facts on its one line.
QString runLine(const ModuleRun &run)
{
    switch (run.result) {
    case RunResult::Upgraded:
        return QStringLiteral("%1: upgraded %2 -> %3%4")
            .arg(run.address, run.from, run.to, run.webUploaded ? QStringLiteral(", web files uploaded") : QString());
    case RunResult::WebUploaded:
        return QStringLiteral("%1: web files uploaded").arg(run.address);
    case RunResult::Skipped:
        return QStringLiteral("%1: skipped, already at %2").arg(run.address, run.from);
    case RunResult::Failed:
        break;
    }
    return QStringLiteral("%1: FAILED at %2: %3").arg(run.address, run.step, run.error);
}

void flashOptions(QCommandLineParser &parser)
{
    parser.addOptions({BootOption, WebOption, ParallelOption, DowngradeOption, SkipCurrentOption, HttpPortOption});
}

int runFlash(Invocation &invocation, const Arguments &arguments)
{
    QCommandLineParser &parser = invocation.parser();
    // A deque keeps references to its elements valid when more are added at the end, and the
    // handlers hold such references. It is filled completely before the first run starts.
    std::deque<ModuleRun> runs;
    for (const QString &address : arguments.addresses) {
        runs.push_back(ModuleRun{});
        runs.back().address = address;
    }
    int parallel = 1;
    if (parser.isSet(ParallelOption)) {
        bool ok = false;
        parallel = parser.value(ParallelOption).toInt(&ok);
        // 0, 257 and "abc" are all refused. The user's own text is filled in last, so a
        // placeholder inside it is not replaced.
        if (!ok || parallel < 1 || parallel > MostParallel)
            return invocation.usage(QStringLiteral("--parallel takes 1 to %1, not '%2'")
                                        .arg(MostParallel)
                                        .arg(parser.value(ParallelOption)));
    }
    FlashChoices choices;
    flasher::ModulePorts &ports = choices.ports;
    if (parser.isSet(HttpPortOption)) {
        bool ok = false;
        const uint port = parser.value(HttpPortOption).toUInt(&ok);
        // The range is checked before the cast to 16 bits, where 70000 would otherwise become
        // 4464.
        if (!ok || port == 0 || port > 65535)
            return invocation.usage(QStringLiteral("--http-port takes 1 to 65535"));
        ports.http = static_cast<quint16>(port);
    }
    FlashFiles files;
    if (const auto error = loadFiles(parser, files))
        return invocation.usage(*error);
    choices.allowDowngrade = parser.isSet(DowngradeOption);
    choices.skipCurrent = parser.isSet(SkipCurrentOption);
    // Can only be checked after loadFiles(), which fills in files.boot.
    if (choices.skipCurrent && !files.boot)
        return invocation.usage(QStringLiteral("--skip-current compares with the boot file: it needs --boot"));
    const QString expected =
        files.boot ? QString::fromStdString(protocol::VersionText(files.boot->FileFirmwareVersion)) : QString();

    // Runs before this index have been started, the others have not.
    std::size_t next = 0;
    int running = 0;
    // Fills the free places. With --parallel 2 and five modules, the first call starts runs 0 and
    // 1; when one of them ends, the next call starts run 2. Once all have been started it does
    // nothing.
    const auto startMore = [&] {
        while (running < parallel && next < runs.size()) {
            startRun(invocation, runs[next++], files, choices);
            ++running;
        }
    };
    startMore();
    // Each step of each run is bounded by the sequence itself: this loop ends when all have.
    while (running > 0) {
        // If the wait ends without a change, running is still above zero and startMore() finds no
        // free place, so the loop simply waits again.
        waitUntil(
            [&] {
                int stillRunning = 0;
                // Only started runs are counted: one still waiting its turn is not done either and
                // would pass for a running one.
                for (std::size_t i = 0; i < next; ++i)
                    stillRunning += runs[i].done ? 0 : 1;
                const bool changed = stillRunning != running;
                // The condition updates the count itself, so it is true once per change. If two
                // runs end between two checks, running drops by two and startMore() fills both
                // places.
                running = stillRunning;
                return changed;
            },
            60000);
        startMore();
    }

    // Indexed by the result's numeric value, so the enumeration must stay within 0 to 3; a fifth
    // result needs a larger array.
    int counts[4] = {};
    QJsonArray modules;
    for (const ModuleRun &run : runs) {
        ++counts[static_cast<int>(run.result)];
        modules.append(runJson(run, expected));
    }
    const int upgraded = counts[static_cast<int>(RunResult::Upgraded)];
    // Each run counts once, under its result: an upgraded module that also got the web bundle adds
    // to the upgraded ones, not to these.
    const int webUploaded = counts[static_cast<int>(RunResult::WebUploaded)];
    const int skipped = counts[static_cast<int>(RunResult::Skipped)];
    const int failed = counts[static_cast<int>(RunResult::Failed)];
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("modules"), modules},
                               {QStringLiteral("upgraded"), upgraded},
                               {QStringLiteral("webUploaded"), webUploaded},
                               {QStringLiteral("skipped"), skipped},
                               {QStringLiteral("failed"), failed}});
    } else {
        for (const ModuleRun &run : runs)
            invocation.result(runLine(run));
        QString summary = QStringLiteral("%1 upgraded").arg(upgraded);
        if (webUploaded > 0)
            summary += QStringLiteral(", %1 web uploads").arg(webUploaded);
        // With --skip-current the number is shown even when it is zero, as in "2 upgraded, 0
        // skipped, 0 failed"; without the option a zero is left out.
        if (skipped > 0 || choices.skipCurrent)
            summary += QStringLiteral(", %1 skipped").arg(skipped);
        invocation.result(summary + QStringLiteral(", %1 failed").arg(failed));
    }
    // One failed module is enough for the failure code, however many others succeeded; skipped
    // modules do not count against it.
    return failed == 0 ? ExitOk : ExitFailed;
}

} // namespace

// Constructing this object does the registration during static initialization, so nothing else has
// to call it. The name must be the subcommand's name in the command table.
const CommandRegistration registered{"flash", runFlash, flashOptions};

} // namespace tarn::ctl
