/*
 * Takes one module's run from its first read to its recorded end. startRun() reads the settings if
 * there is a boot file, builds the policy and the sequence inside the ModuleRun, connects the
 * signals and starts. The sequence's finished signal leads to finishRun(), while a run that stops
 * earlier goes through endBeforeStart(); both set done. The connected lambdas hold references to
 * the run and the invocation, so both must stay in place while the sequence lives.
 */
#include "flashrun.h"

#include "modulelink.h"
#include "resetcommand.h"
#include "steps.h"

#include "protocol/texts.h"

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

// What an interrupted run left, in the module's terms.
QString interruptedText(const ModuleRun &run)
{
    const flasher::UpgradeOutcome &outcome = run.outcome;
    const QString how =
        outcome.reason == QLatin1String("aborted") ? QStringLiteral("aborted at once") : QStringLiteral("interrupted");
    // Tested from the latest milestone back to the earliest, because a run past its activation has
    // also uploaded its boot file. With bootUploaded tested first, an activated module would be
    // reported as having unchanged firmware.
    if (!run.started)
        return QStringLiteral("%1 before it started: nothing was sent").arg(how);
    if (outcome.versionAfter)
        return QStringLiteral("%1 after the module came back at %2, before the web upload")
            .arg(how, versionText(outcome.versionAfter));
    if (outcome.resetSent)
        return QStringLiteral("%1 while the module flashes after its reset: its version now is not known ('%2 info "
                              "%3' reads it)")
            .arg(how, ProgramName, run.addressNow());
    // No reset was sent at this point, so the module still answers at run.address; the branch
    // above needs addressNow() instead.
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
    // Stored first, since interruptedText() and movedTo() read run.outcome.
    run.outcome = outcome;
    if (!outcome.succeeded()) {
        // An interruption takes precedence over a version mismatch, and both over the step the
        // sequence had reached.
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
    // The address is cut from the message because the report puts it at the start of the line
    // itself.
    run.step = step;
    run.error = withoutAddress(run.address, error);
    run.done = true;
}

} // namespace

QString versionText(const std::optional<std::int32_t> &version)
{
    return version ? QString::fromStdString(protocol::VersionText(*version)) : QString();
}

void endUnstarted(ModuleRun &run)
{
    // interruptedText() reads run.started, which must be false here to give the text for a run
    // that sent nothing.
    endBeforeStart(run, QString(steps::Interrupted), interruptedText(run));
}

void startRun(const Invocation &invocation, ModuleRun &run, const FlashSetup &setup, const bool &stopping)
{
    run.started = true;
    // The address it takes at the reset is the one in its settings, read before anything is sent.
    if (setup.boot()) {
        ModuleLink link(invocation, run.address);
        // The settings are read only if the port opened, and the link is closed whichever way that
        // went, before the sequence makes its own connection.
        const bool read = link.open(config::Port::Main) && link.readSettings();
        link.close();
        // stopping is a reference, so an interrupt that came during the read shows here. It is
        // tested before the read's result: a read cut short counts as an interruption, not as a
        // failure of the module.
        if (stopping) {
            run.started = false;
            endUnstarted(run);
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
        // Left empty when the address stays the same, so that movedTo() reports no move.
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
    // Both signals are connected before start(), as a run that ends inside that call would
    // otherwise go unrecorded.
    QObject::connect(&sequence, &flasher::UpgradeSequence::happened, &sequence,
                     [&invocation, &run](const flasher::UpgradeEvent &event) {
                         if (event.replacesLast()) // the wait's countdown: a window's line, not a log's
                             return;
                         invocation.progress(QStringLiteral("%1: %2").arg(run.address, flasher::eventText(event)));
                     });
    // finishRun() just fills fields. Destroying run.sequence from here would delete the object
    // while it is still emitting the signal.
    QObject::connect(&sequence, &flasher::UpgradeSequence::finished, &sequence,
                     [&run](const flasher::UpgradeOutcome &outcome) { finishRun(run, outcome); });
    sequence.start(run.address, setup.files);
}

} // namespace tarn::ctl
