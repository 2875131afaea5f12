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

void report(const Invocation &invocation, const std::deque<ModuleRun> &runs, const FlashSetup &setup, int counts[4])
{
    QJsonArray modules;
    for (const ModuleRun &run : runs) {
        ++counts[static_cast<int>(run.outcome.result)];
        modules.append(runJson(run, setup));
    }
    const int upgraded = counts[static_cast<int>(RunResult::Upgraded)];
    const int webUploaded = counts[static_cast<int>(RunResult::WebUploaded)];
    const int skipped = counts[static_cast<int>(RunResult::Skipped)];
    const int failed = counts[static_cast<int>(RunResult::Failed)];
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("modules"), modules},
                               {QStringLiteral("upgraded"), upgraded},
                               {QStringLiteral("webUploaded"), webUploaded},
                               {QStringLiteral("skipped"), skipped},
                               {QStringLiteral("failed"), failed}});
        return;
    }
    for (const ModuleRun &run : runs) {
        invocation.result(runLine(run));
        const QString pages = pagesLine(run, setup);
        if (!pages.isEmpty())
            invocation.result(pages);
    }
    QString summary = QStringLiteral("%1 upgraded").arg(upgraded);
    if (webUploaded > 0)
        summary += QStringLiteral(", %1 web uploads").arg(webUploaded);
    if (skipped > 0 || setup.skipCurrent)
        summary += QStringLiteral(", %1 skipped").arg(skipped);
    invocation.result(summary + QStringLiteral(", %1 failed").arg(failed));
}

int runFlash(Invocation &invocation, const Arguments &arguments)
{
    const auto setup = readFlashSetup(invocation);
    if (!setup)
        return ExitUsage;
    if (setup->plan)
        return runFlashPlan(invocation, arguments.addresses, *setup);

    std::deque<ModuleRun> runs;
    for (const QString &address : arguments.addresses) {
        runs.push_back(ModuleRun{});
        runs.back().address = address;
    }
    // Ctrl-C or SIGTERM: every run ends where it leaves its module whole, the runs not begun are
    // not begun; a second one ends the runs at once. Either way the report follows.
    Interruption interruption;
    bool stopping = false;
    QObject::connect(&interruption, &Interruption::signalled, &interruption, [&](int count) {
        stopping = true;
        if (count == 1)
            invocation.message(QStringLiteral("interrupted: each module's step under way is finished first (a "
                                              "second interrupt stops at once)"));
        else if (count == 2)
            invocation.message(QStringLiteral("stopping at once"));
        for (ModuleRun &run : runs) {
            if (run.sequence && run.sequence->isRunning())
                count == 1 ? run.sequence->stop() : run.sequence->abort();
        }
    });

    std::size_t next = 0;
    int running = 0;
    const auto startMore = [&] {
        while (running < setup->parallel && next < runs.size()) {
            ModuleRun &run = runs[next++];
            if (stopping)
                endBeforeStart(run, QString(steps::Interrupted), interruptedText(run));
            else
                startRun(invocation, run, *setup, stopping);
            ++running;
        }
    };
    startMore();
    // Each step of each run is bounded by the sequence itself: this loop ends when all have.
    while (running > 0) {
        waitUntil(
            [&] {
                int stillRunning = 0;
                for (std::size_t i = 0; i < next; ++i)
                    stillRunning += runs[i].done ? 0 : 1;
                const bool changed = stillRunning != running;
                running = stillRunning;
                return changed;
            },
            60000);
        startMore();
    }

    int counts[4] = {};
    report(invocation, runs, *setup, counts);
    return counts[static_cast<int>(RunResult::Failed)] == 0 ? ExitOk : ExitFailed;
}

} // namespace

const CommandRegistration registered{"flash", runFlash, flashOptions};

} // namespace tarn::ctl
