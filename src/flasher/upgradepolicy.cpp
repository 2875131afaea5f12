#include "upgradepolicy.h"

#include "bootfilecheck.h"
#include "commandline.h"

#include "protocol/conversionerror.h"
#include "protocol/replyerror.h"
#include "protocol/texts.h"

namespace tarn::flasher {

namespace {

QString qText(std::string_view text)
{
    // The length is passed because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

NoticeWords noticeWords(const UpgradeNotice &notice)
{
    switch (notice.kind) {
    case UpgradeNotice::Kind::FileRefused:
        return {qText(notice.refusal.caption), qText(notice.refusal.message), notice.refusal.icon};
    case UpgradeNotice::Kind::ReplyFault: {
        // The box the module's tools have always shown.
        const protocol::ErrorWords said = protocol::words(notice.replyError);
        return {qText(said.caption), qText(said.text), MessageIcon::None};
    }
    case UpgradeNotice::Kind::HttpUnreachable:
        return {QString::fromLatin1(ProgramTitle), QStringLiteral("Connection Failed"), MessageIcon::None};
    case UpgradeNotice::Kind::NoDevice:
        return {QStringLiteral("Error"),
                QStringLiteral("No device has been connected at IP address: %1").arg(notice.address),
                MessageIcon::Error};
    case UpgradeNotice::Kind::NotANumber:
        // As the general error handler shows a conversion error: the program's title as caption.
        return {QString::fromLatin1(ProgramTitle),
                QString::fromStdString(protocol::ConversionError::messageFor(notice.address.toStdString())),
                MessageIcon::Error};
    }
    return {};
}

NoticeWords startWarningWords()
{
    return {QString::fromLatin1(ProgramTitle),
            QStringLiteral("WARNING - Do not remove power or network connection during uploading."),
            MessageIcon::Warning};
}

NoticeWords downgradeQuestionWords()
{
    return {qText(AskDowngrade::caption), qText(AskDowngrade::question), AskDowngrade::icon};
}

BootFileVerdict judgeBootFile(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion,
                              bool skipCurrent, UpgradePolicy &policy)
{
    using Action = BootFileVerdict::Action;
    const DeviceCheck check = CheckFileForDevice(file, deviceType, deviceVersion, false);
    if (const auto *rejection = std::get_if<BootFileRejection>(&check)) {
        policy.tell({UpgradeNotice::Kind::FileRefused, *rejection, {}});
        return {Action::Refuse, QString::fromStdString(rejection->message)};
    }
    const bool downgrade = std::holds_alternative<AskDowngrade>(check);
    if (downgrade && !policy.acceptDowngrade())
        return {Action::Refuse, QStringLiteral("the downgrade was refused")};
    if (skipCurrent && deviceVersion == file.FileFirmwareVersion)
        return {Action::Skip,
                QStringLiteral("already at %1").arg(QString::fromStdString(protocol::VersionText(deviceVersion)))};
    return {Action::Upgrade, downgrade ? QStringLiteral("a downgrade, accepted") : QString()};
}

bool acceptBootFileFor(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion, UpgradePolicy &policy)
{
    return judgeBootFile(file, deviceType, deviceVersion, false, policy).action != BootFileVerdict::Action::Refuse;
}

} // namespace tarn::flasher
