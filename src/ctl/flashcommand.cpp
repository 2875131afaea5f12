#include "commands.h"
#include "invocation.h"
#include "modulelink.h"
#include "wait.h"

#include "common/messageboxes.h"
#include "flasher/bootfilecheck.h"
#include "flasher/upgradesequence.h"
#include "protocol/texts.h"
#include "webload/webbundle.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <deque>
#include <memory>

namespace tarn::ctl {

namespace {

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
constexpr int MostParallel = 256;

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

// The boxes of one module's run: what a window would show goes to the module's messages, and
// the downgrade question is answered by --allow-downgrade.
class RunBoxes final : public common::MessageBoxes {
public:
    RunBoxes(const Invocation &invocation, QString address, bool allowDowngrade)
        : m_invocation(invocation)
        , m_address(std::move(address))
        , m_allowDowngrade(allowDowngrade)
    {
    }
    void inform(QWidget *, const QString &caption, const QString &text, common::MessageIcon) override
    {
        m_invocation.message(QStringLiteral("%1: %2: %3").arg(m_address, caption, text));
    }
    bool askYesNo(QWidget *, const QString &, const QString &text, common::MessageIcon) override
    {
        if (!m_allowDowngrade)
            m_invocation.message(QStringLiteral("%1: %2 (no: --allow-downgrade accepts it)").arg(m_address, text));
        return m_allowDowngrade;
    }

private:
    const Invocation &m_invocation;
    QString m_address;
    bool m_allowDowngrade;
};

// How one module's run ended, as the JSON "result" names it.
enum class RunResult { Upgraded, WebUploaded, Skipped, Failed };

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

struct ModuleRun {
    QString address;
    std::unique_ptr<RunBoxes> boxes;
    std::unique_ptr<flasher::UpgradeSequence> sequence;
    int versionReads = 0;
    QString from, to, step, error; // the versions read before and after the reset
    bool done = false;
    RunResult result = RunResult::Failed;
    bool webUploaded = false;
};

struct FlashFiles {
    std::optional<flasher::BootFile> boot;
    std::optional<protocol::Bytes> web;
};

std::optional<QString> loadFiles(QCommandLineParser &parser, FlashFiles &files)
{
    if (parser.isSet(BootOption)) {
        const QString path = parser.value(BootOption);
        const std::string name = path.toStdString();
        if (const auto rejected = flasher::checkBootFileName(name, QFileInfo::exists(path)))
            return QStringLiteral("'%1': %2").arg(path, QString::fromStdString(rejected->message));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString::fromStdString(flasher::unreadableBootFile(name).message);
        const QByteArray bytes = file.readAll();
        auto parsed = flasher::ParseBootFile(protocol::Bytes(bytes.begin(), bytes.end()));
        if (const auto *rejected = std::get_if<flasher::BootFileRejection>(&parsed))
            return QStringLiteral("'%1': %2").arg(path, QString::fromStdString(rejected->message));
        files.boot = std::get<flasher::BootFile>(std::move(parsed));
    }
    if (parser.isSet(WebOption)) {
        const QString path = parser.value(WebOption);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        const QByteArray bytes = file.readAll();
        protocol::Bytes bundle(bytes.begin(), bytes.end());
        const auto parsed = webload::ParseWebBundle(bundle);
        if (const auto *refused = std::get_if<webload::BundleError>(&parsed))
            return QStringLiteral("'%1': %2").arg(path, QString::fromStdString(refused->message));
        files.web = std::move(bundle);
    }
    if (!files.boot && !files.web)
        return QStringLiteral("flash needs --boot FILE.bin, --web FILE.web or both");
    return std::nullopt;
}

struct FlashChoices {
    bool allowDowngrade = false;
    bool skipCurrent = false;
    flasher::ModulePorts ports;
};

void startRun(const Invocation &invocation, ModuleRun &run, const FlashFiles &files, const FlashChoices &choices)
{
    run.boxes = std::make_unique<RunBoxes>(invocation, run.address, choices.allowDowngrade);
    run.sequence = std::make_unique<flasher::UpgradeSequence>(*run.boxes);
    flasher::UpgradeSequence &sequence = *run.sequence;
    sequence.setPorts(choices.ports);
    sequence.setStepTimeout(invocation.timeoutMs());
    sequence.setSkipCurrent(choices.skipCurrent);
    sequence.setVerifyNewVersion(true);
    QObject::connect(&sequence, &flasher::UpgradeSequence::memoLine, &sequence,
                     [&invocation, &run](const QString &line) {
                         invocation.progress(QStringLiteral("%1: %2").arg(run.address, line));
                     });
    // The first version read is the one the module ran; the second, after the reset, its new one.
    QObject::connect(&sequence, &flasher::UpgradeSequence::oldVersionText, &sequence,
                     [&run](const QString &version) { (run.versionReads++ == 0 ? run.from : run.to) = version; });
    QObject::connect(&sequence, &flasher::UpgradeSequence::failed, &sequence, [&run](const QString &reason) {
        run.step = run.sequence->versionMismatch() ? QStringLiteral("verify") : stepName(run.sequence->state());
        run.error = reason;
    });
    const bool boot = files.boot.has_value();
    const bool web = files.web.has_value();
    QObject::connect(&sequence, &flasher::UpgradeSequence::finished, &sequence, [&run, boot, web](bool success) {
        if (!success)
            run.result = RunResult::Failed;
        else if (run.sequence->skipped())
            run.result = RunResult::Skipped;
        else
            run.result = boot ? RunResult::Upgraded : RunResult::WebUploaded;
        run.webUploaded = success && web && !run.sequence->skipped();
        run.done = true;
    });
    sequence.start(run.address, files.boot, files.web);
}

QJsonObject runJson(const ModuleRun &run, const QString &expected)
{
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    const QJsonValue error = run.result == RunResult::Failed
        ? QJsonValue(QJsonObject{{QStringLiteral("message"), run.error}, {QStringLiteral("step"), run.step}})
        : QJsonValue();
    return {{QStringLiteral("address"), run.address},
            {QStringLiteral("result"), resultName(run.result)},
            {QStringLiteral("ok"), run.result != RunResult::Failed},
            {QStringLiteral("from"), orNull(run.from)},
            {QStringLiteral("to"), orNull(run.to)},
            {QStringLiteral("expected"), orNull(expected)},
            {QStringLiteral("web"), run.webUploaded},
            {QStringLiteral("error"), error}};
}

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

} // namespace

void flashOptions(QCommandLineParser &parser)
{
    parser.addOptions({BootOption, WebOption, ParallelOption, DowngradeOption, SkipCurrentOption, HttpPortOption});
}

int runFlash(Invocation &invocation)
{
    QCommandLineParser &parser = invocation.parser();
    const QStringList arguments = invocation.positional();
    if (arguments.isEmpty())
        return invocation.usage(QStringLiteral("flash takes at least one module address"));
    std::deque<ModuleRun> runs;
    for (const QString &argument : arguments) {
        int exitCode = ExitOk;
        const auto address = addressArgument(invocation, argument, exitCode);
        if (!address)
            return exitCode;
        for (const ModuleRun &run : runs) {
            if (run.address == *address)
                return invocation.usage(QStringLiteral("%1 is named twice").arg(*address));
        }
        runs.push_back(ModuleRun{});
        runs.back().address = *address;
    }
    int parallel = 1;
    if (parser.isSet(ParallelOption)) {
        bool ok = false;
        parallel = parser.value(ParallelOption).toInt(&ok);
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
        if (!ok || port == 0 || port > 65535)
            return invocation.usage(QStringLiteral("--http-port takes 1 to 65535"));
        ports.http = static_cast<quint16>(port);
    }
    FlashFiles files;
    if (const auto error = loadFiles(parser, files))
        return invocation.usage(*error);
    choices.allowDowngrade = parser.isSet(DowngradeOption);
    choices.skipCurrent = parser.isSet(SkipCurrentOption);
    if (choices.skipCurrent && !files.boot)
        return invocation.usage(QStringLiteral("--skip-current compares with the boot file: it needs --boot"));
    const QString expected =
        files.boot ? QString::fromStdString(protocol::VersionText(files.boot->FileFirmwareVersion)) : QString();

    std::size_t next = 0;
    int running = 0;
    const auto startMore = [&] {
        while (running < parallel && next < runs.size()) {
            startRun(invocation, runs[next++], files, choices);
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
    QJsonArray modules;
    for (const ModuleRun &run : runs) {
        ++counts[static_cast<int>(run.result)];
        modules.append(runJson(run, expected));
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
    } else {
        for (const ModuleRun &run : runs)
            invocation.result(runLine(run));
        QString summary = QStringLiteral("%1 upgraded").arg(upgraded);
        if (webUploaded > 0)
            summary += QStringLiteral(", %1 web uploads").arg(webUploaded);
        if (skipped > 0 || choices.skipCurrent)
            summary += QStringLiteral(", %1 skipped").arg(skipped);
        invocation.result(summary + QStringLiteral(", %1 failed").arg(failed));
    }
    return failed == 0 ? ExitOk : ExitFailed;
}

} // namespace tarn::ctl
