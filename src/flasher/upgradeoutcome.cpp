#include "upgradeoutcome.h"

#include "protocol/texts.h"

namespace tarn::flasher {

namespace {

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

QString eventText(const UpgradeEvent &event)
{
    switch (event.kind) {
    case UpgradeEventKind::VersionCheckStarted:
        return QStringLiteral("Check version firmware");
    case UpgradeEventKind::BootUploadStarted:
        return QStringLiteral("Uploading boot file");
    case UpgradeEventKind::BootUploaded:
        return QStringLiteral("Boot file uploaded");
    case UpgradeEventKind::BootUploadCut:
        return QStringLiteral("Boot file upload ended before its last block");
    case UpgradeEventKind::BootTestStarted:
        return QStringLiteral("Boot file test with HTTP");
    case UpgradeEventKind::BootTestPassed:
        return QStringLiteral("Test => OK");
    case UpgradeEventKind::BootTestFailed:
        return QStringLiteral("Test => ERROR");
    case UpgradeEventKind::ActivationStarted:
        return QStringLiteral("Activating boot file");
    case UpgradeEventKind::Activated:
        return QStringLiteral("Boot file activated");
    case UpgradeEventKind::ResetStarted:
        return QStringLiteral("Reseting processor");
    case UpgradeEventKind::ResetDone:
        return QStringLiteral("Processor reseted");
    case UpgradeEventKind::FlashWaitStarted:
    case UpgradeEventKind::FlashWaitTick:
        return QStringLiteral("Waiting %1s - flashing").arg(event.seconds);
    case UpgradeEventKind::WebUploadStarted:
        return QStringLiteral("Uploading web file");
    case UpgradeEventKind::WebUploaded:
        return QStringLiteral("Web pages uploaded");
    case UpgradeEventKind::WebUploadCut:
        return QStringLiteral("Web file upload ended before its last block");
    case UpgradeEventKind::AlreadyCurrent:
        return QStringLiteral("Already at version %1: skipped").arg(qText(protocol::VersionText(event.version)));
    }
    return {};
}

WebPages webPagesAfter(const UpgradeOutcome &outcome)
{
    if (outcome.webUploaded)
        return WebPages::Replaced;
    if (outcome.webUploadBegun)
        return WebPages::Unknown;
    return outcome.bootUploadBegun ? WebPages::ReplacedByBootImage : WebPages::Kept;
}

QString invalidAddressText(const QString &address)
{
    return QStringLiteral("'%1' is not a valid IP address").arg(address);
}

QString outcomeText(const UpgradeOutcome &outcome, std::optional<std::int32_t> knownVersion)
{
    const auto version = [](std::int32_t value) {
        return QStringLiteral("version %1").arg(qText(protocol::VersionText(value)));
    };
    const std::optional<std::int32_t> before = outcome.versionBefore ? outcome.versionBefore : knownVersion;
    switch (outcome.result) {
    case UpgradeResult::Upgraded:
        return QStringLiteral("Finished: %1 before, %2 now%3.")
            .arg(before ? version(*before) : QStringLiteral("an unknown version"),
                 outcome.versionAfter ? version(*outcome.versionAfter) : QStringLiteral("an unknown version"),
                 outcome.webUploaded ? QStringLiteral("; web pages uploaded") : QString());
    case UpgradeResult::WebUploaded:
        return before
            ? QStringLiteral("Finished: web pages uploaded; the firmware is unchanged (%1).").arg(version(*before))
            : QStringLiteral("Finished: web pages uploaded; the firmware is unchanged.");
    case UpgradeResult::Skipped:
        return QStringLiteral("Finished: nothing sent, the module already runs %1.")
            .arg(before ? version(*before) : QStringLiteral("the boot file's version"));
    case UpgradeResult::Failed:
        break;
    }
    QString reason = outcome.reason.isEmpty() ? QStringLiteral("the run stopped") : outcome.reason;
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')))
        reason += QLatin1Char('.');
    QString text = QStringLiteral("Failed: %1").arg(reason);
    if (!outcome.activationSent)
        text += before ? QStringLiteral(" The firmware is unchanged (%1).").arg(version(*before))
                       : QStringLiteral(" The firmware is unchanged.");
    else if (outcome.versionAfter)
        text += QStringLiteral(" Before: %1; now: %2.")
                    .arg(before ? version(*before) : QStringLiteral("not known"), version(*outcome.versionAfter));
    else
        text += before ? QStringLiteral(" Before: %1; now: not known.").arg(version(*before))
                       : QStringLiteral(" The version now is not known.");
    return text;
}

} // namespace tarn::flasher
