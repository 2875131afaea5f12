#include "runprogress.h"

#include <algorithm>

namespace tarn::flasher {

namespace {

// Shares of the run, roughly in seconds of a usual one.
constexpr int Shares[] = {1, 8, 1, 1, 1, UpgradeSequence::FlashWaitStart + 1, 1, 4};

const QString BootRecordPages = QStringLiteral("the boot file's record as its web pages");

} // namespace

void RunProgress::start(bool bootFile, bool webFile)
{
    m_boot = bootFile;
    m_web = webFile;
    m_stage = -1;
    m_afterReset = false;
    m_running = true;
    m_percent = 0;
    m_ending = Ending::None;
    m_countdownDone = false;
    m_attemptsAfterWait = 0;
}

void RunProgress::enter(Stage stage)
{
    m_stage = stage;
    update(0.0);
}

void RunProgress::update(double fraction)
{
    if (m_stage < 0)
        return;
    int total = 0;
    int done = 0;
    for (int stage = 0; stage < StageCount; ++stage) {
        // A step whose file is not sent adds nothing to the total. With a web file alone the total
        // is 4, so an upload at half gives 100 * (0 + 2) / 4 = 50.
        const bool used = stage == WebUpload ? m_web : m_boot;
        if (!used)
            continue;
        total += Shares[stage];
        if (stage < m_stage)
            done += Shares[stage];
    }
    // With neither file there is no total to divide by.
    if (total == 0)
        return;
    const double share = Shares[m_stage] * std::clamp(fraction, 0.0, 1.0);
    // 100 belongs to the end of the run.
    m_percent = std::max(m_percent, std::min(99, static_cast<int>(100.0 * (done + share) / total)));
}

void RunProgress::event(const UpgradeEvent &event)
{
    switch (event.kind) {
    case UpgradeEventKind::VersionCheckStarted:
        enter(m_afterReset ? Recheck : Check);
        break;
    case UpgradeEventKind::BootUploadStarted:
        enter(BootUpload);
        break;
    case UpgradeEventKind::BootTestStarted:
        enter(Test);
        break;
    case UpgradeEventKind::ActivationStarted:
        enter(Activate);
        break;
    case UpgradeEventKind::ResetStarted:
        enter(Reset);
        break;
    case UpgradeEventKind::FlashWaitStarted:
        m_afterReset = true;
        m_sinceReset.start();
        enter(Wait);
        break;
    case UpgradeEventKind::FlashWaitTick:
        if (m_stage == Wait)
            update(static_cast<double>(UpgradeSequence::FlashWaitStart - event.seconds)
                   / (UpgradeSequence::FlashWaitStart + 1));
        m_countdownDone = event.seconds == 0;
        break;
    case UpgradeEventKind::WebUploadStarted:
        enter(WebUpload);
        break;
    default:
        break;
    }
}

void RunProgress::uploadProgress(int percent)
{
    if (m_stage == BootUpload || m_stage == WebUpload)
        update(percent / 100.0);
}

void RunProgress::finished(const UpgradeOutcome &outcome)
{
    m_running = false;
    if (outcome.succeeded()) {
        m_percent = 100;
        m_ending = Ending::Done;
        return;
    }
    // A bar left part-filled reads as a run that pauses; an empty one that says so does not.
    m_percent = 0;
    m_ending = outcome.interrupted ? Ending::Stopped : Ending::Failed;
}

QString RunProgress::barFormat() const
{
    switch (m_ending) {
    case Ending::Failed:
        return QStringLiteral("Failed");
    case Ending::Stopped:
        return QStringLiteral("Stopped");
    case Ending::None:
    case Ending::Done:
        break;
    }
    return QStringLiteral("%p%");
}

std::optional<int> RunProgress::retryAfterReset(LinkState state)
{
    if (!m_running || m_stage != Wait || !m_countdownDone || state != LinkState::Connecting)
        return std::nullopt;
    if (++m_attemptsAfterWait < 2)
        return std::nullopt;
    return static_cast<int>(m_sinceReset.elapsed() / 1000);
}

QString RunProgress::retryText(int secondsSinceReset, int boundMs)
{
    return QStringLiteral("Waiting for the module to answer: %1s since the reset (at most %2s)")
        .arg(secondsSinceReset)
        .arg(boundMs / 1000.0);
}

QString RunProgress::underWay() const
{
    switch (m_stage) {
    case Check:
        return QStringLiteral("reading the module's version");
    case BootUpload:
        return QStringLiteral("uploading the boot file");
    case Test:
        return QStringLiteral("testing the uploaded boot file over HTTP");
    case Activate:
        return QStringLiteral("activating the new firmware");
    case Reset:
        return QStringLiteral("resetting the module");
    case Wait:
        return QStringLiteral("waiting for the module to flash its new firmware");
    case Recheck:
        return QStringLiteral("reading the module's new version");
    case WebUpload:
        return QStringLiteral("uploading the web pages");
    default:
        break;
    }
    return QStringLiteral("starting");
}

// Each stage begins with the event of its first packet: an upload, the activation or the reset
// under way has gone out, and stop() lets it end before the run stops.
QString RunProgress::leftIfStopped() const
{
    switch (m_stage) {
    case BootUpload:
        return QStringLiteral(
                   "Stopping now lets the upload end first: the module then keeps its old firmware, with %1.")
            .arg(BootRecordPages);
    case Test:
        return QStringLiteral("Stopping now leaves the module with its old firmware and %1.").arg(BootRecordPages);
    case Activate:
        return QStringLiteral("Stopping now leaves the module with its old firmware until its next reset, which makes "
                              "it take the new one, and %1.")
            .arg(BootRecordPages);
    case Reset:
        return QStringLiteral("Stopping now lets the reset end first: the module then flashes the new firmware, with "
                              "%1; its new version is not read.")
            .arg(BootRecordPages);
    case Wait:
        return QStringLiteral("Stopping now leaves the module flashing the new firmware, with %1; its new version is "
                              "not read.")
            .arg(BootRecordPages);
    case Recheck:
        return m_web ? QStringLiteral("Stopping now leaves the module with the new firmware and %1: the web bundle is "
                                      "not uploaded.")
                           .arg(BootRecordPages)
                     : QStringLiteral("Stopping now leaves the module with the new firmware and %1; its new version "
                                      "is not read.")
                           .arg(BootRecordPages);
    case WebUpload:
        return QStringLiteral("Stopping now lets the web upload end first; it is the last step of the run.");
    default:
        break;
    }
    return QStringLiteral("Stopping now sends nothing more: the module keeps its firmware and its web pages.");
}

QString RunProgress::closeQuestion() const
{
    return QStringLiteral("The upgrade is under way: %1.\n%2\n\nStop the upgrade and close?")
        .arg(underWay(), leftIfStopped());
}

QString RunProgress::stopText(const QString &cause, int count) const
{
    if (!m_running)
        return QStringLiteral("%1 before the upgrade started: nothing was sent to the module.").arg(cause);
    if (count > 1)
        return QStringLiteral("%1 again while %2: stopping at once.").arg(cause, underWay());
    return QStringLiteral("%1 while %2. %3").arg(cause, underWay(), leftIfStopped());
}

} // namespace tarn::flasher
