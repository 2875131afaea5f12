/*
 * Turns the steps of an upgrade run into one percentage for a bar. start() notes which files go
 * and clears the last run, each step's event then moves to that step's share, and upload or
 * countdown reports move within it. Between two starts the figure never falls, and it stays below
 * 100 until finished() gets a successful outcome.
 */
#include "runprogress.h"

#include <algorithm>

namespace tarn::flasher {

namespace {

// Shares of the run, roughly in seconds of a usual one.
constexpr int Shares[] = {1, 8, 1, 1, 1, UpgradeSequence::FlashWaitStart + 1, 1, 4};

} // namespace

void RunProgress::start(bool bootFile, bool webFile)
{
    m_boot = bootFile;
    m_web = webFile;
    m_stage = -1;
    m_afterReset = false;
    m_percent = 0;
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
        // The same event opens both version checks; the flag set when the wait began tells them
        // apart.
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
        enter(Wait);
        break;
    case UpgradeEventKind::FlashWaitTick:
        if (m_stage == Wait)
            update(static_cast<double>(UpgradeSequence::FlashWaitStart - event.seconds)
                   / (UpgradeSequence::FlashWaitStart + 1));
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
    if (outcome.succeeded())
        m_percent = 100;
}

} // namespace tarn::flasher
