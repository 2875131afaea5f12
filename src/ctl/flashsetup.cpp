#include "flashsetup.h"

#include "resetcommand.h"

#include "flasher/upgradefiles.h"
#include "protocol/texts.h"
#include "webload/webbundle.h"

namespace tarn::ctl {

namespace {

const QCommandLineOption BootOption(QStringLiteral("boot"), QStringLiteral("The firmware to flash."),
                                    QStringLiteral("file.bin"));
const QCommandLineOption WebOption(QStringLiteral("web"),
                                   QStringLiteral("The web bundle to upload last (a boot file replaces the pages)."),
                                   QStringLiteral("file.web"));
const QCommandLineOption WithoutWebOption(QStringLiteral("without-web"),
                                          QStringLiteral("Flash --boot without --web: the module keeps no web pages."));
const QCommandLineOption PlanOption(QStringLiteral("plan"),
                                    QStringLiteral("Check everything the run would, send nothing but reads."));
const QCommandLineOption ParallelOption(QStringLiteral("parallel"),
                                        QStringLiteral("Modules upgraded at a time (default 1)."), QStringLiteral("n"));
const QCommandLineOption DowngradeOption(QStringLiteral("allow-downgrade"),
                                         QStringLiteral("Accept an older firmware of the same major number."));
const QCommandLineOption HttpPortOption(QStringLiteral("http-port"),
                                        QStringLiteral("Port of the modules' web server (default 80)."),
                                        QStringLiteral("port"));
const QCommandLineOption SkipCurrentOption(QStringLiteral("skip-current"),
                                           QStringLiteral("Skip a module already at the boot file's version."));
constexpr int MostParallel = 256;

// A refused file in the rule's words, with its name unless the message names it already.
QString refusalText(const QString &path, const flasher::FileRefusal &refused)
{
    const QString message = QString::fromStdString(refused.rejection.message);
    return refused.rule == flasher::FileRefusal::Rule::Read ? message : QStringLiteral("'%1': %2").arg(path, message);
}

std::optional<QString> loadFiles(const QCommandLineParser &parser, FlashSetup &setup)
{
    if (parser.isSet(BootOption)) {
        const QString path = parser.value(BootOption);
        auto loaded = flasher::loadBootFile(path);
        if (!loaded)
            return refusalText(path, loaded.error());
        setup.boot = *std::move(loaded);
    }
    if (parser.isSet(WebOption)) {
        const QString path = parser.value(WebOption);
        auto loaded = flasher::loadWebFile(path);
        if (!loaded)
            return refusalText(path, loaded.error());
        protocol::Bytes bundle = *std::move(loaded);
        // The upgrader sends a bundle as it stands; tarnctl also refuses one it cannot read.
        const auto parsed = webload::ParseWebBundle(bundle);
        if (!parsed)
            return QStringLiteral("'%1': %2").arg(path, QString::fromStdString(parsed.error().message));
        setup.web = std::move(bundle);
        setup.webPath = path;
    }
    if (!setup.boot && !setup.web)
        return QStringLiteral("flash needs --boot FILE.bin, --web FILE.web or both");
    // The boot image travels as a one-file web bundle: it replaces the module's pages.
    if (parser.isSet(WithoutWebOption) && (setup.web || !setup.boot))
        return QStringLiteral("--without-web goes with --boot alone, not with --web");
    if (setup.boot && !setup.web && !parser.isSet(WithoutWebOption))
        return QStringLiteral("the boot file replaces the module's web pages (only /hex.hex is served after it): "
                              "give --web SITE.web to upload them again, or --without-web to leave the module "
                              "without pages");
    return std::nullopt;
}

} // namespace

QList<QCommandLineOption> flashOptions()
{
    return {BootOption,      WebOption,         WithoutWebOption, PlanOption,           ParallelOption,
            DowngradeOption, SkipCurrentOption, HttpPortOption,   rebootTimeoutOption()};
}

std::optional<FlashSetup> readFlashSetup(Invocation &invocation)
{
    QCommandLineParser &parser = invocation.parser();
    FlashSetup setup;
    if (parser.isSet(ParallelOption)) {
        bool ok = false;
        setup.parallel = parser.value(ParallelOption).toInt(&ok);
        if (!ok || setup.parallel < 1 || setup.parallel > MostParallel) {
            invocation.usage(QStringLiteral("--parallel takes 1 to %1, not '%2'")
                                 .arg(MostParallel)
                                 .arg(parser.value(ParallelOption)));
            return std::nullopt;
        }
    }
    if (parser.isSet(HttpPortOption)) {
        bool ok = false;
        const uint port = parser.value(HttpPortOption).toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            invocation.usage(QStringLiteral("--http-port takes 1 to 65535"));
            return std::nullopt;
        }
        setup.ports.http = static_cast<quint16>(port);
    }
    // The window's fixed wait after the reset stays what a module is given at least.
    const auto rebootTimeoutMs =
        readRebootTimeout(invocation, flasher::UpgradeSequence::FlashWaitMs / flasher::UpgradeSequence::FlashTickMs);
    if (!rebootTimeoutMs)
        return std::nullopt;
    setup.rebootTimeoutMs = *rebootTimeoutMs;
    if (const auto error = loadFiles(parser, setup)) {
        invocation.usage(*error);
        return std::nullopt;
    }
    setup.allowDowngrade = parser.isSet(DowngradeOption);
    setup.skipCurrent = parser.isSet(SkipCurrentOption);
    setup.plan = parser.isSet(PlanOption);
    if (setup.skipCurrent && !setup.boot) {
        invocation.usage(QStringLiteral("--skip-current compares with the boot file: it needs --boot"));
        return std::nullopt;
    }
    if (setup.boot)
        setup.expected = QString::fromStdString(protocol::VersionText(setup.boot->FileFirmwareVersion));
    return setup;
}

QString withoutAddress(const QString &address, const QString &message)
{
    const QString prefix = address + QStringLiteral(": ");
    return message.startsWith(prefix) ? message.mid(prefix.size()) : message;
}

RunPolicy::RunPolicy(const Invocation &invocation, QString address, bool allowDowngrade)
    : m_invocation(invocation)
    , m_address(std::move(address))
    , m_allowDowngrade(allowDowngrade)
{
}

bool RunPolicy::acceptDowngrade()
{
    if (!m_allowDowngrade)
        m_invocation.message(QStringLiteral("%1: %2 (no: --allow-downgrade accepts it)")
                                 .arg(m_address, flasher::downgradeQuestionWords().text));
    return m_allowDowngrade;
}

void RunPolicy::tell(const flasher::UpgradeNotice &notice)
{
    const flasher::NoticeWords words = flasher::noticeWords(notice);
    m_invocation.message(QStringLiteral("%1: %2: %3").arg(m_address, words.caption, words.text));
}

} // namespace tarn::ctl
