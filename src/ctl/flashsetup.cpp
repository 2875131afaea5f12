/*
 * Turns the command line of a flash into a checked FlashSetup and supplies what the runs and the
 * report share. readFlashSetup() stops at the first error, passes its text to invocation.usage()
 * and returns no setup. Once the number of runs is known, fitOpenFileLimit() tells whether the
 * process may open enough files for them, raising its limit if needed. RunPolicy answers for the
 * user while a sequence runs: it decides from the options and writes messages, without waiting for
 * input.
 */
#include "flashsetup.h"

#include "resetcommand.h"

#include "common/openfiles.h"
#include "flasher/upgradefiles.h"
#include "protocol/texts.h"
#include "webload/webbundle.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarn::ctl {

namespace {

// The options are objects at file scope because they serve twice: flashOptions() hands them out
// for the parser, and the readers below look values up by the same objects, so a name is spelled
// in one place.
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
                                        QStringLiteral("Modules upgraded at a time (default 1; no upper bound but "
                                                       "the open-file limit)."),
                                        QStringLiteral("n"));
const QCommandLineOption JsonLinesOption(QStringLiteral("json-lines"),
                                         QStringLiteral("Write each module's JSON row on a line of its own as soon "
                                                        "as it ends (no summary)."));
const QCommandLineOption DowngradeOption(QStringLiteral("allow-downgrade"),
                                         QStringLiteral("Accept an older firmware of the same major number."));
const QCommandLineOption HttpPortOption(QStringLiteral("http-port"),
                                        QStringLiteral("Port of the modules' web server (default 80)."),
                                        QStringLiteral("port"));
const QCommandLineOption SkipCurrentOption(QStringLiteral("skip-current"),
                                           QStringLiteral("Skip a module already at the boot file's version."));
// What one module's upgrade holds open at most: its session's connection, the one before it
// while that still sends its last bytes (a closed socket lingers until they are out), and the
// HTTP read-back of the boot file.
constexpr std::size_t FilesPerUpgrade = 3;
// Beyond those open at the check and the caller's own: what the libraries open on their way.
constexpr std::size_t SpareFiles = 16;

// Counts the process's open descriptors by listing them. The listing holds a descriptor of its
// own, which is counted too, so the result errs on the high side.
std::size_t openFilesNow()
{
    std::error_code error;
    std::size_t count = 0;
    // Errors go to the error code instead of an exception. If the directory cannot be opened the
    // count is 0, and the limit check then goes by the other terms alone.
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error))
        ++count;
    return count;
}

// A refused file in the rule's words, with its name unless the message names it already.
QString refusalText(const QString &path, const flasher::FileRefusal &refused)
{
    const QString message = QString::fromStdString(refused.rejection.message);
    return refused.rule == flasher::FileRefusal::Rule::Read ? message : QStringLiteral("'%1': %2").arg(path, message);
}

// Returns the text of the first error, or nothing when the files and their combination are
// accepted. After an error boot or web may already be filled, so the caller must drop them.
std::optional<QString> loadFiles(const QCommandLineParser &parser, std::optional<flasher::BootFile> &boot,
                                 std::optional<protocol::Bytes> &web, QString &webPath)
{
    if (parser.isSet(BootOption)) {
        const QString path = parser.value(BootOption);
        auto loaded = flasher::loadBootFile(path);
        if (!loaded)
            return refusalText(path, loaded.error());
        boot = *std::move(loaded);
    }
    if (parser.isSet(WebOption)) {
        const QString path = parser.value(WebOption);
        auto loaded = flasher::loadWebFile(path);
        if (!loaded)
            return refusalText(path, loaded.error());
        // Held in a local until it parses, so web and webPath are set together and for a readable
        // bundle only. The report later puts webPath into the command that restores the pages.
        protocol::Bytes bundle = *std::move(loaded);
        // The upgrader sends a bundle as it stands; tarnctl also refuses one it cannot read.
        const auto parsed = webload::ParseWebBundle(bundle);
        if (!parsed)
            return QStringLiteral("'%1': %2").arg(path, QString::fromStdString(parsed.error().message));
        web = std::move(bundle);
        webPath = path;
    }
    if (!boot && !web)
        return QStringLiteral("flash needs --boot FILE.bin, --web FILE.web or both");
    // The boot image travels as a one-file web bundle: it replaces the module's pages.
    if (parser.isSet(WithoutWebOption) && (web || !boot))
        return QStringLiteral("--without-web goes with --boot alone, not with --web");
    // Three combinations pass: --boot with --web, --web alone, and --boot with --without-web. A
    // boot file alone is refused so that losing the pages is a stated choice.
    if (boot && !web && !parser.isSet(WithoutWebOption))
        return QStringLiteral("the boot file replaces the module's web pages (only /hex.hex is served after it): "
                              "give --web SITE.web to upload them again, or --without-web to leave the module "
                              "without pages");
    return std::nullopt;
}

} // namespace

QList<QCommandLineOption> flashOptions()
{
    return {BootOption,        WebOption,      WithoutWebOption,      PlanOption,     ParallelOption, DowngradeOption,
            SkipCurrentOption, HttpPortOption, rebootTimeoutOption(), JsonLinesOption};
}

// The numeric options are checked before the files are loaded, so a mistyped number is reported
// without reading an image. The parser must have processed the arguments already.
std::optional<FlashSetup> readFlashSetup(Invocation &invocation)
{
    QCommandLineParser &parser = invocation.parser();
    FlashSetup setup;
    if (parser.isSet(ParallelOption)) {
        bool ok = false;
        setup.parallel = parser.value(ParallelOption).toInt(&ok);
        // toInt() clears ok for text that is no number and for one too large for an int; 0 and
        // negative numbers parse well and are caught by the second test.
        if (!ok || setup.parallel < 1) {
            invocation.usage(QStringLiteral("--parallel takes a number of modules from 1, not '%1'")
                                 .arg(parser.value(ParallelOption)));
            return std::nullopt;
        }
    }
    setup.jsonLines = parser.isSet(JsonLinesOption);
    // The two forms exclude each other here, which lets the report test jsonLines first without
    // hiding a --json request.
    if (setup.jsonLines && invocation.json()) {
        invocation.usage(QStringLiteral("--json writes one document at the end, --json-lines a row per module: "
                                        "give one of them"));
        return std::nullopt;
    }
    if (parser.isSet(HttpPortOption)) {
        bool ok = false;
        const uint port = parser.value(HttpPortOption).toUInt(&ok);
        // The range is checked on the wider type, before the cast: 70000 would otherwise wrap to
        // 4464 and be taken as a port.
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
    // Kept apart from setup until the checks are over, as --skip-current and the expected version
    // both need the boot file itself.
    std::optional<flasher::BootFile> boot;
    std::optional<protocol::Bytes> web;
    if (const auto error = loadFiles(parser, boot, web, setup.webPath)) {
        invocation.usage(*error);
        return std::nullopt;
    }
    setup.allowDowngrade = parser.isSet(DowngradeOption);
    setup.skipCurrent = parser.isSet(SkipCurrentOption);
    setup.plan = parser.isSet(PlanOption);
    if (setup.skipCurrent && !boot) {
        invocation.usage(QStringLiteral("--skip-current compares with the boot file: it needs --boot"));
        return std::nullopt;
    }
    // Read before boot is moved into the images below. A moved-from optional still tests as set,
    // so in the other order this would pass and read a file whose contents may be gone.
    if (boot)
        setup.expected = QString::fromStdString(protocol::VersionText(boot->FileFirmwareVersion));
    setup.files = flasher::makeUpgradeImages(std::move(boot), std::move(web));
    return setup;
}

// Returns true when the flash may go on; on false the usage error has been given and the caller
// just exits. besides is what the caller will open apart from the upgrades, such as its threads'
// event loops.
bool fitOpenFileLimit(const Invocation &invocation, qsizetype atOnce, qsizetype besides)
{
    const std::size_t open = openFilesNow() + static_cast<std::size_t>(besides);
    // With 10 files open, 8 besides and 100 runs, this is 18 + 16 + 3 * 100 = 334.
    const std::size_t needed = open + SpareFiles + FilesPerUpgrade * static_cast<std::size_t>(atOnce);
    const std::size_t soft = common::openFileLimit();
    if (soft == 0 || needed <= soft)
        return true; // nothing known to check against, or room enough: the runs will say what fails
    // The limit reached may be lower than the one asked for, so it is compared again.
    const common::OpenFileLimit limit = common::raiseOpenFileLimit(needed);
    if (needed <= limit.limit)
        return true;
    // The sum for needed, solved for the number of runs: a limit of 256 with open at 18 gives (256
    // - 18 - 16) / 3 = 74. The comparison comes first because the values are unsigned and the
    // subtraction would wrap. With no room for a single run, the message leaves out the --parallel
    // advice.
    const std::size_t room = limit.limit > open + SpareFiles ? (limit.limit - open - SpareFiles) / FilesPerUpgrade : 0;
    const QString fewer = room > 0 ? QStringLiteral("give --parallel %1 or less, or ").arg(room) : QString();
    const QString which = limit.limit == limit.hard ? QStringLiteral("its hard limit")
                                                    : QStringLiteral("its soft limit, below the hard one");
    // A single arg() fills the lowest marker left, so these calls must keep the order of %1 to %3;
    // the last one fills %4 and %5 together.
    invocation.usage(QStringLiteral("%1 modules at a time need up to %2 open files, and this process may open %3 "
                                    "(%4): %5raise the limit (ulimit -n, or LimitNOFILE= for a service)")
                         .arg(atOnce)
                         .arg(needed)
                         .arg(limit.limit)
                         .arg(which, fewer));
    return false;
}

void writeJsonLine(const QJsonObject &row)
{
    // The compact form puts no line break inside a row, so a reader can split the output at
    // newlines.
    const QByteArray line = QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    // Output to a pipe or a file is buffered in blocks; without the flush a row could wait there
    // long after its run ended.
    std::fflush(stdout);
}

QString withoutAddress(const QString &address, const QString &message)
{
    // The colon and space belong to the prefix, so a longer address that begins the same way is
    // not cut. For "gate7", "gate7: no answer" becomes "no answer", while "gate71: no answer"
    // stays whole.
    const QString prefix = address + QStringLiteral(": ");
    return message.startsWith(prefix) ? message.mid(prefix.size()) : message;
}

RunPolicy::RunPolicy(const Invocation &invocation, QString address, bool allowDowngrade)
    : m_invocation(invocation)
    , m_address(std::move(address))
    , m_allowDowngrade(allowDowngrade)
{
}

// The answer was settled by the option before the run began. A refusal is written out with the
// option that would change it; an accepted downgrade passes without a message.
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
    // The address comes first because several modules may be running at once and their notices go
    // to the same output.
    m_invocation.message(QStringLiteral("%1: %2: %3").arg(m_address, words.caption, words.text));
}

} // namespace tarn::ctl
