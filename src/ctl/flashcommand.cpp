#include "commandtable.h"
#include "flashsetup.h"
#include "interruption.h"
#include "invocation.h"
#include "modulelink.h"
#include "resetcommand.h"
#include "steps.h"
#include "wait.h"

#include "flasher/upgradesequence.h"
#include "protocol/texts.h"

#include <QJsonArray>

#include <deque>
#include <memory>

namespace tarn::ctl {

namespace {

QString stepName(flasher::UpgradeState state)
{
    switch (state) {
    case flasher::UpgradeState::CheckVersionFirst:
        return QString(steps::Check);
    case flasher::UpgradeState::UploadBootFile:
        return QString(steps::UploadBoot);
    case flasher::UpgradeState::TestBootFile:
        return QString(steps::TestBoot);
    case flasher::UpgradeState::ActivateBootFile:
        return QString(steps::Activate);
    case flasher::UpgradeState::ResetProcessor:
        return QString(steps::Reset);
    case flasher::UpgradeState::WaitFlashing:
        return QString(steps::WaitFlashing);
    case flasher::UpgradeState::UploadWebFile:
        return QString(steps::UploadWeb);
    }
    return {};
}

QString webPagesName(flasher::WebPages pages)
{
    switch (pages) {
    case flasher::WebPages::Kept:
        return QStringLiteral("kept");
    case flasher::WebPages::Replaced:
        return QStringLiteral("replaced");
    case flasher::WebPages::ReplacedByBootImage:
        return QStringLiteral("replaced-by-boot-image");
    case flasher::WebPages::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

using RunResult = flasher::UpgradeResult;

// How one module's run ended, as the JSON "result" names it.
QString resultName(RunResult result)
{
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

QString versionText(const std::optional<std::int32_t> &version)
{
    return version ? QString::fromStdString(protocol::VersionText(*version)) : QString();
}

struct ModuleRun {
    QString address;
    std::optional<QString> newAddress; // the stored address it takes at the reset, when another
    std::unique_ptr<RunPolicy> policy;
    std::unique_ptr<flasher::UpgradeSequence> sequence;
    flasher::UpgradeOutcome outcome;
    QString step, error;
    bool started = false;
    bool done = false;
    // The address it answers at since its reset, when it took another: only a module that was
    // reset has taken its stored address.
    std::optional<QString> movedTo() const { return outcome.resetSent ? newAddress : std::nullopt; }
    // Where the module answers once the run is over.
    QString addressNow() const { return movedTo().value_or(address); }
};

// What an interrupted run left, in the module's terms.
QString interruptedText(const ModuleRun &run)
{
    const flasher::UpgradeOutcome &outcome = run.outcome;
    const QString how =
        outcome.reason == QLatin1String("aborted") ? QStringLiteral("aborted at once") : QStringLiteral("interrupted");
    if (!run.started)
        return QStringLiteral("%1 before it started: nothing was sent").arg(how);
    if (outcome.versionAfter)
        return QStringLiteral("%1 after the module came back at %2, before the web upload")
            .arg(how, versionText(outcome.versionAfter));
    if (outcome.resetSent)
        return QStringLiteral("%1 while the module flashes after its reset: its version now is not known ('%2 info "
                              "%3' reads it)")
            .arg(how, ProgramName, run.addressNow());
    if (outcome.activationSent)
        return QStringLiteral("%1 after the activation: the module runs its old firmware and takes the new one at its "
                              "next reset ('%2 reset %3')")
            .arg(how, ProgramName, run.address);
    if (outcome.bootUploaded)
        return QStringLiteral("%1 after the boot file's upload: the firmware is unchanged").arg(how);
    if (outcome.bootUploadBegun)
        return QStringLiteral("%1 during the boot file's upload: the firmware is unchanged").arg(how);
    if (outcome.webUploadBegun)
        return QStringLiteral("%1 during the web upload").arg(how);
    return QStringLiteral("%1: nothing was sent that changes the module").arg(how);
}

void finishRun(ModuleRun &run, const flasher::UpgradeOutcome &outcome)
{
    run.outcome = outcome;
    if (!outcome.succeeded()) {
        run.step = outcome.interrupted ? QString(steps::Interrupted)
            : outcome.versionMismatch  ? QString(steps::Verify)
                                       : stepName(outcome.step);
        run.error = outcome.interrupted ? interruptedText(run) : outcome.reason;
    }
    run.done = true;
}

// A run that never reached its sequence: refused by the read before it, or interrupted.
void endBeforeStart(ModuleRun &run, const QString &step, const QString &error)
{
    run.step = step;
    run.error = withoutAddress(run.address, error);
    run.done = true;
}

void startRun(const Invocation &invocation, ModuleRun &run, const FlashSetup &setup, const bool &stopping)
{
    run.started = true;
    // The address it takes at the reset is the one in its settings, read before anything is sent.
    if (setup.boot) {
        ModuleLink link(invocation, run.address);
        const bool read = link.open(config::Port::Main) && link.readSettings();
        link.close();
        if (stopping) {
            run.started = false;
            endBeforeStart(run, QString(steps::Interrupted), interruptedText(run));
            return;
        }
        if (!read) {
            const Failure failure = link.failure();
            endBeforeStart(run, failure.step, failure.message);
            return;
        }
        const AddressAfterReset after = addressAfterReset(invocation, link);
        if (after.unreachable) {
            endBeforeStart(run, QString(steps::Check), *after.unreachable);
            return;
        }
        if (after.address != run.address)
            run.newAddress = after.address;
    }
    run.policy = std::make_unique<RunPolicy>(invocation, run.address, setup.allowDowngrade);
    run.sequence = std::make_unique<flasher::UpgradeSequence>(*run.policy);
    flasher::UpgradeSequence &sequence = *run.sequence;
    sequence.setPorts(setup.ports);
    sequence.setStepTimeout(invocation.timeoutMs());
    sequence.setSkipCurrent(setup.skipCurrent);
    sequence.setVerifyNewVersion(true);
    sequence.setRebootTimeout(setup.rebootTimeoutMs);
    if (run.newAddress)
        sequence.setAddressAfterReset(*run.newAddress);
    QObject::connect(&sequence, &flasher::UpgradeSequence::happened, &sequence,
                     [&invocation, &run](const flasher::UpgradeEvent &event) {
                         if (event.replacesLast()) // the wait's countdown: a window's line, not a log's
                             return;
                         invocation.progress(QStringLiteral("%1: %2").arg(run.address, flasher::eventText(event)));
                     });
    QObject::connect(&sequence, &flasher::UpgradeSequence::finished, &sequence,
                     [&run](const flasher::UpgradeOutcome &outcome) { finishRun(run, outcome); });
    sequence.start(run.address, setup.boot, setup.web);
}

QJsonObject runJson(const ModuleRun &run, const FlashSetup &setup)
{
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    const flasher::UpgradeOutcome &outcome = run.outcome;
    const QJsonValue error =
        outcome.result == RunResult::Failed ? QJsonValue(errorJson({run.error, run.step})) : QJsonValue();
    QJsonArray flashed;
    if (setup.boot && outcome.versionAfter && *outcome.versionAfter == setup.boot->FileFirmwareVersion)
        flashed.append(QStringLiteral("boot"));
    if (outcome.webUploaded)
        flashed.append(QStringLiteral("web"));
    return {{QStringLiteral("address"), run.address},
            {QStringLiteral("result"), resultName(outcome.result)},
            {QStringLiteral("ok"), outcome.result != RunResult::Failed},
            {QStringLiteral("from"), orNull(versionText(outcome.versionBefore))},
            {QStringLiteral("to"), orNull(versionText(outcome.versionAfter))},
            {QStringLiteral("expected"), orNull(setup.expected)},
            {QStringLiteral("web"), outcome.webUploaded},
            {QStringLiteral("webPages"), webPagesName(flasher::webPagesAfter(outcome))},
            {QStringLiteral("newAddress"), run.movedTo() ? QJsonValue(*run.movedTo()) : QJsonValue()},
            {QStringLiteral("flashed"), flashed},
            {QStringLiteral("changed"), outcome.changedModule()},
            {QStringLiteral("error"), error}};
}

// What became of the module's pages, when it is not what was asked for; empty otherwise.
QString pagesLine(const ModuleRun &run, const FlashSetup &setup)
{
    const QString restore =
        QStringLiteral("'%1 web %2 %3'")
            .arg(ProgramName, run.addressNow(), setup.webPath.isEmpty() ? QStringLiteral("SITE.web") : setup.webPath);
    switch (flasher::webPagesAfter(run.outcome)) {
    case flasher::WebPages::ReplacedByBootImage:
        return QStringLiteral("%1: its web pages were replaced by the boot image (only /hex.hex is served): restore "
                              "them with %2")
            .arg(run.address, restore);
    case flasher::WebPages::Unknown:
        return QStringLiteral(
                   "%1: the web upload did not finish, so its pages are not known: upload them again with %2")
            .arg(run.address, restore);
    case flasher::WebPages::Kept:
    case flasher::WebPages::Replaced:
        break;
    }
    return {};
}

QString runLine(const ModuleRun &run)
{
    const flasher::UpgradeOutcome &outcome = run.outcome;
    const QString moved = run.movedTo() ? QStringLiteral(", now at %1").arg(*run.movedTo()) : QString();
    switch (outcome.result) {
    case RunResult::Upgraded:
        return QStringLiteral("%1: upgraded %2 -> %3%4%5")
            .arg(run.address, versionText(outcome.versionBefore), versionText(outcome.versionAfter), moved,
                 outcome.webUploaded ? QStringLiteral(", web files uploaded") : QString());
    case RunResult::WebUploaded:
        return QStringLiteral("%1: web files uploaded").arg(run.address);
    case RunResult::Skipped:
        return QStringLiteral("%1: skipped, already at %2").arg(run.address, versionText(outcome.versionBefore));
    case RunResult::Failed:
        break;
    }
    return QStringLiteral("%1: FAILED at %2: %3%4").arg(run.address, run.step, run.error, moved);
}

// How many runs ended each way.
struct FlashCounts {
    int upgraded = 0;
    int webUploaded = 0;
    int skipped = 0;
    int failed = 0;
};

FlashCounts countResults(const std::deque<ModuleRun> &runs)
{
    FlashCounts counts;
    for (const ModuleRun &run : runs) {
        switch (run.outcome.result) {
        case RunResult::Upgraded:
            ++counts.upgraded;
            break;
        case RunResult::WebUploaded:
            ++counts.webUploaded;
            break;
        case RunResult::Skipped:
            ++counts.skipped;
            break;
        case RunResult::Failed:
            ++counts.failed;
            break;
        }
    }
    return counts;
}

// The summary: a document, or a line per module (and what became of its pages) and the counts.
void report(const Invocation &invocation, const std::deque<ModuleRun> &runs, const FlashSetup &setup,
            const FlashCounts &counts)
{
    if (invocation.json()) {
        QJsonArray modules;
        for (const ModuleRun &run : runs)
            modules.append(runJson(run, setup));
        invocation.resultJson({{QStringLiteral("modules"), modules},
                               {QStringLiteral("upgraded"), counts.upgraded},
                               {QStringLiteral("webUploaded"), counts.webUploaded},
                               {QStringLiteral("skipped"), counts.skipped},
                               {QStringLiteral("failed"), counts.failed}});
        return;
    }
    for (const ModuleRun &run : runs) {
        invocation.result(runLine(run));
        const QString pages = pagesLine(run, setup);
        if (!pages.isEmpty())
            invocation.result(pages);
    }
    QString summary = QStringLiteral("%1 upgraded").arg(counts.upgraded);
    if (counts.webUploaded > 0)
        summary += QStringLiteral(", %1 web uploads").arg(counts.webUploaded);
    if (counts.skipped > 0 || setup.skipCurrent)
        summary += QStringLiteral(", %1 skipped").arg(counts.skipped);
    invocation.result(summary + QStringLiteral(", %1 failed").arg(counts.failed));
}

// The runs of one flash, --parallel at a time: the next starts as one ends. Ctrl-C or SIGTERM:
// every run ends where it leaves its module whole, the runs not begun are not begun; a second
// one ends the runs at once.
class FlashScheduler {
public:
    FlashScheduler(const Invocation &invocation, const FlashSetup &setup, const QStringList &addresses)
        : m_invocation(invocation)
        , m_setup(setup)
    {
        for (const QString &address : addresses) {
            m_runs.push_back(ModuleRun{});
            m_runs.back().address = address;
        }
        QObject::connect(&m_interruption, &Interruption::signalled, &m_interruption,
                         [this](int count) { interrupted(count); });
    }

    // Every module's run, to its end: each step of each run is bounded by its sequence.
    const std::deque<ModuleRun> &runAll()
    {
        startMore();
        while (m_running > 0) {
            waitUntil([this] { return runningChanged(); }, 60000);
            startMore();
        }
        return m_runs;
    }

private:
    void interrupted(int count)
    {
        m_stopping = true;
        if (count == 1)
            m_invocation.message(QStringLiteral("interrupted: each module's step under way is finished first (a "
                                                "second interrupt stops at once)"));
        else if (count == 2)
            m_invocation.message(QStringLiteral("stopping at once"));
        for (ModuleRun &run : m_runs) {
            if (run.sequence && run.sequence->isRunning())
                count == 1 ? run.sequence->stop() : run.sequence->abort();
        }
    }

    void startMore()
    {
        while (m_running < m_setup.parallel && m_next < m_runs.size()) {
            ModuleRun &run = m_runs[m_next++];
            if (m_stopping)
                endBeforeStart(run, QString(steps::Interrupted), interruptedText(run));
            else
                startRun(m_invocation, run, m_setup, m_stopping);
            ++m_running;
        }
    }

    bool runningChanged()
    {
        int stillRunning = 0;
        for (std::size_t i = 0; i < m_next; ++i)
            stillRunning += m_runs[i].done ? 0 : 1;
        const bool changed = stillRunning != m_running;
        m_running = stillRunning;
        return changed;
    }

    const Invocation &m_invocation;
    const FlashSetup &m_setup;
    std::deque<ModuleRun> m_runs;
    Interruption m_interruption;
    bool m_stopping = false;
    std::size_t m_next = 0;
    int m_running = 0;
};

int runFlash(Invocation &invocation, const Arguments &arguments)
{
    const auto setup = readFlashSetup(invocation);
    if (!setup)
        return ExitUsage;
    if (setup->plan)
        return runFlashPlan(invocation, arguments.addresses, *setup);
    FlashScheduler scheduler(invocation, *setup, arguments.addresses);
    const std::deque<ModuleRun> &runs = scheduler.runAll();
    const FlashCounts counts = countResults(runs);
    report(invocation, runs, *setup, counts);
    return counts.failed == 0 ? ExitOk : ExitFailed;
}

Command describeFlash()
{
    return {QStringLiteral("flash"),
            QStringLiteral("ADDR... [{boot}] [{web} | {without-web}] [{plan}] [{parallel}] [{allow-downgrade}] "
                           "[{skip-current}] [{reboot-timeout}] [{http-port}]"),
            QStringLiteral("Upgrade modules: firmware and/or web bundle, N at a time, with a summary."),
            QStringLiteral(
                "For each module: check the boot file against its type and version, upload it,\n"
                "read it back over HTTP, activate it, reset the module, wait while it flashes,\n"
                "read the new version, upload the web bundle. Every wait is bounded (--timeout per\n"
                "step). After the reset the module has the upgrader's 16 s, then it is asked once a\n"
                "second until it answers, for at most --reboot-timeout seconds from the reset\n"
                "(default 60, at least 16). Its settings are read first: when the address they hold\n"
                "differs, it is said, and the module is looked for there after the reset\n"
                "(\"newAddress\"). A module that comes back at any version other than the boot file's\n"
                "failed (step \"verify\"), and its web bundle is not sent. A downgrade (an older\n"
                "version of the same major number) is refused unless --allow-downgrade.\n"
                "The boot file travels as a one-file web bundle and replaces the module's pages: with\n"
                "--boot, give --web to upload them again, or --without-web to leave the module\n"
                "without them (otherwise exit 2, nothing sent). A failure after the boot upload says\n"
                "so, with the command that restores the pages.\n"
                "--skip-current (needs --boot): a module already at the boot file's version is\n"
                "skipped after the version read, web bundle included; it still has to be of the\n"
                "file's type. Only the same version is skipped: a newer module is still a downgrade,\n"
                "refused or (with --allow-downgrade) flashed. Re-running a rollout is safe.\n"
                "Without --boot, only the web bundle is uploaded (result \"web-uploaded\").\n"
                "Ctrl-C or SIGTERM: each module's upload, activation or reset under way is finished,\n"
                "nothing further is sent and the modules not begun are left alone; a second one\n"
                "stops at once. Those modules fail with step \"interrupted\", saying what was left.\n"
                "Exit 1 when any module failed.\n"
                "JSON: {\"modules\": [{\"address\", \"result\": \"upgraded\"|\"web-uploaded\"|\"skipped\"|\"failed\",\n"
                "        \"ok\", \"from\": \"1.9\", \"to\": \"2.0\", \"expected\": \"2.0\", \"web\": true,\n"
                "        \"webPages\": \"kept\"|\"replaced\"|\"replaced-by-boot-image\"|\"unknown\",\n"
                "        \"newAddress\": null, \"flashed\": [\"boot\", \"web\"], \"changed\": true,\n"
                "        \"error\": null | {\"message\", \"step\"}}],\n"
                "       \"upgraded\": 1, \"webUploaded\": 0, \"skipped\": 0, \"failed\": 0}\n"
                "from/to: the versions read before and after the reset, expected: the boot file's\n"
                "(null when not read or without --boot); web: the bundle was uploaded; webPages:\n"
                "what the module serves now (replaced-by-boot-image: only /hex.hex; unknown: a\n"
                "bundle's upload did not finish); flashed: \"boot\" once the module runs the file's\n"
                "version, \"web\" once the bundle was uploaded; changed: anything that alters the\n"
                "module was sent; step: connect, settings-read, check, upload-boot, test-boot,\n"
                "activate, reset, wait-flashing, verify, upload-web or interrupted.\n"
                "--plan: every check above (files, type, minimum version, downgrade rules), with\n"
                "nothing sent but reads; exit 1 when any module would be refused.\n"
                "JSON: {\"plan\": true, \"modules\": [{\"address\", \"action\": \"upgrade\"|\"skip\"|\"refuse\",\n"
                "        \"reason\", \"from\", \"to\", \"boot\": true, \"web\": true, \"newAddress\": null}],\n"
                "       \"upgrade\": 1, \"skip\": 0, \"refuse\": 0}"),
            10000,
            modules(QStringLiteral("flash takes at least one module address")),
            flashOptions(),
            runFlash};
}

} // namespace

const CommandRegistration registered{describeFlash};

} // namespace tarn::ctl
