#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "steps.h"
#include "wait.h"

#include "common/outputfiles.h"
#include "webload/webbundle.h"
#include "webload/webfilelist.h"
#include "webload/webupload.h"
#include "webload/webuploadsession.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <memory>

namespace tarn::ctl {

namespace {

const QCommandLineOption OutputOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                      QStringLiteral("The bundle to write (-: standard output)."),
                                      QStringLiteral("site.web"));
const QCommandLineOption IncludeOption(QStringLiteral("include"),
                                       QStringLiteral("Also write the bundle as an assembler include."),
                                       QStringLiteral("site.inc"));

// The files as the module will serve them, each under its own name without directories, with
// the windows' refusals of what the bundle cannot carry.
protocol::Result<protocol::Bytes, QString> buildBundle(const QStringList &paths)
{
    // The list does the checking: addFiles refuses what it cannot take and bundle() what cannot be
    // packed. Either refusal ends the build with the list's own message, so no partial bundle is
    // returned.
    webload::WebFileList list;
    if (const auto added = list.addFiles(paths); !added)
        return added.error().message;
    const auto bundle = list.bundle();
    if (!bundle)
        return bundle.error().message;
    return protocol::Bytes(bundle->begin(), bundle->end());
}

// Reads a finished bundle as raw bytes without looking at them; runWeb parses the result
// afterwards.
protocol::Result<protocol::Bytes, QString> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
    const QByteArray bytes = file.readAll();
    return protocol::Bytes(bytes.begin(), bytes.end());
}

// One takes the singular, every other count the plural: "1 file", "0 files", "3 files".
QString countText(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// The name is converted to the bytes the file system uses, since classifyBundleName takes a byte
// string and not a QString. Both commands ask here, so they agree on what counts as a bundle name.
webload::BundleName bundleName(const QString &path)
{
    return webload::classifyBundleName(QFile::encodeName(path).toStdString());
}

// Built from pointer and length, so the text needs no terminating zero.
const QString WrongExtension = QString::fromLatin1(webload::WrongBundleExtensionText.data(),
                                                   static_cast<qsizetype>(webload::WrongBundleExtensionText.size()));

// The size is cast to qint64 because QJsonValue has no constructor for std::size_t and the
// conversion would be ambiguous.
QJsonArray filesJson(const std::vector<webload::BundleFile> &files)
{
    QJsonArray array;
    for (const webload::BundleFile &file : files)
        array.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(file.path)},
                                 {QStringLiteral("size"), static_cast<qint64>(file.content.size())}});
    return array;
}

// This QByteArray constructor copies the bytes, so the result does not depend on the argument's
// lifetime.
QByteArray toQByteArray(const protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The upload of port 8004 by the upload session, which bounds each wait for the module's reply;
// why it failed, if it did.
std::optional<Failure> upload(Invocation &invocation, ModuleLink &link, const protocol::Bytes &bundle)
{
    if (!link.open(config::Port::WebLoad))
        return link.failure();
    config::ModuleSession &session = link.session();
    webload::WebUploadSession upload(session.uploadChannel());
    upload.setReplyTimeout(invocation.timeoutMs());
    std::optional<webload::UploadResult> result;
    int shownPercent = -1;
    QObject::connect(&session, &config::ModuleSession::webLoadReceived, &upload,
                     &webload::WebUploadSession::HandleWebLoadBlock);
    QObject::connect(&upload, &webload::WebUploadSession::progressChanged, &upload, [&](int percent) {
        if (percent / 10 != shownPercent / 10)
            invocation.progress(QStringLiteral("%1: %2%").arg(link.address()).arg(percent));
        shownPercent = percent;
    });
    QObject::connect(&upload, &webload::WebUploadSession::finished, &upload,
                     [&result](const webload::UploadResult &ended) { result = ended; });
    upload.start(bundle);
    // The session ends every upload itself, each reply bounded; the loop only guards against a
    // lost signal, as long as blocks keep going out.
    std::size_t sent = upload.blocksSent();
    while (!result) {
        if (!waitUntil([&] { return result.has_value() || upload.blocksSent() != sent; },
                       invocation.timeoutMs() * 2 + 1000))
            break;
        sent = upload.blocksSent();
    }
    link.close();
    if (result && result->completed())
        return std::nullopt;
    return Failure{QStringLiteral("%1: %2").arg(
                       link.address(), result ? webload::toString(*result) : QStringLiteral("the upload did not end")),
                   steps::UploadWeb};
}

int runBundle(Invocation &invocation, const Arguments &arguments)
{
    const QStringList &paths = arguments.rest;
    const QString output = invocation.parser().value(OutputOption);
    const QString include = invocation.parser().value(IncludeOption);
    const QString &dash = common::StandardOutputName;
    if (output.isEmpty())
        return invocation.usage(QStringLiteral("bundle needs -o SITE.web"));
    if (paths.isEmpty())
        return invocation.usage(QStringLiteral("bundle needs at least one file"));
    // What the upgrader will be given must carry the name it takes; standard output has none.
    if (output != dash && bundleName(output) != webload::BundleName::Bundle)
        return invocation.usage(QStringLiteral("'%1': %2").arg(output, WrongExtension));
    if (output == dash && include == dash)
        return invocation.usage(QStringLiteral("-o - and --include - would mix the bundle and its include text"));
    if (invocation.json() && (output == dash || include == dash))
        return invocation.usage(QStringLiteral("an output on standard output (-) leaves no room for --json"));
    const auto built = buildBundle(paths);
    if (!built)
        return invocation.usage(built.error());
    const protocol::Bytes &bundle = *built;
    // Both or neither: an include that cannot be written leaves the earlier bundle as it was.
    common::OutputFiles outputs;
    outputs.add(output, toQByteArray(bundle));
    if (!include.isEmpty())
        outputs.add(include, QByteArray::fromStdString(webload::IncludeText(bundle)));
    if (const auto written = outputs.write(); !written)
        return invocation.fail(written.error().message, steps::WriteFile);
    const auto parsed = webload::ParseWebBundle(bundle).value();
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("file"), output},
                               {QStringLiteral("include"), include.isEmpty() ? QJsonValue() : QJsonValue(include)},
                               {QStringLiteral("size"), static_cast<qint64>(bundle.size())},
                               {QStringLiteral("files"), filesJson(parsed)}});
    } else {
        const QString summary = QStringLiteral("%1: %2, %3 bytes")
                                    .arg(output, countText(static_cast<qsizetype>(parsed.size()), "file", "files"))
                                    .arg(bundle.size());
        // Standard output holds an output: the summary goes with the messages.
        if (output == dash || include == dash)
            invocation.message(summary);
        else
            invocation.result(summary);
    }
    return ExitOk;
}

int runWeb(Invocation &invocation, const Arguments &arguments)
{
    const QString &address = arguments.address;
    const QStringList &paths = arguments.rest;
    // One rule, the upgrader's: a name whose extension reads ".web" in any case is a bundle; it
    // is uploaded as it stands, alone, and only under a name ending exactly in ".web". Any other
    // names are files, bundled here.
    for (const QString &path : paths) {
        const webload::BundleName kind = bundleName(path);
        if (kind == webload::BundleName::Other)
            continue;
        if (paths.size() > 1)
            return invocation.usage(
                QStringLiteral("'%1' is a web bundle: a bundle is uploaded alone, without other files").arg(path));
        if (kind == webload::BundleName::OtherCase)
            return invocation.usage(QStringLiteral("'%1': %2").arg(path, WrongExtension));
    }
    const auto read =
        bundleName(paths.first()) == webload::BundleName::Bundle ? readFile(paths.first()) : buildBundle(paths);
    if (!read)
        return invocation.usage(read.error());
    const protocol::Bytes &bundle = *read;
    const auto parsed = webload::ParseWebBundle(bundle);
    if (!parsed)
        return invocation.usage(
            QStringLiteral("'%1': %2").arg(paths.first(), QString::fromStdString(parsed.error().message)));
    // The upload session refuses it too, but here it is a usage error, before any connection.
    if (bundle.size() > webload::MaxUploadLength)
        return invocation.usage(QStringLiteral("'%1': %2 bytes are more than the %3 an upload can place")
                                    .arg(paths.first())
                                    .arg(bundle.size())
                                    .arg(webload::MaxUploadLength));
    ModuleLink link(invocation, address);
    const auto &files = *parsed;
    if (const auto failed = upload(invocation, link, bundle))
        return invocation.fail(*failed,
                               {{QStringLiteral("address"), address},
                                {QStringLiteral("size"), static_cast<qint64>(bundle.size())},
                                {QStringLiteral("files"), filesJson(files)}});
    if (invocation.json())
        invocation.resultJson({{QStringLiteral("address"), address},
                               {QStringLiteral("size"), static_cast<qint64>(bundle.size())},
                               {QStringLiteral("files"), filesJson(files)}});
    else
        invocation.result(QStringLiteral("%1: %2 uploaded (%3 bytes)")
                              .arg(address, countText(static_cast<qsizetype>(files.size()), "file", "files"))
                              .arg(bundle.size()));
    return ExitOk;
}

Command describeBundle()
{
    return {QStringLiteral("bundle"),
            QStringLiteral("{o} [{include}] FILES..."),
            QStringLiteral("Build a web bundle (and its include text) from files, offline."),
            QStringLiteral("Refuses names and sizes the bundle cannot hold, naming the file. SITE.web must end\n"
                           "exactly in \".web\", the name the upgrader takes. The two outputs are written\n"
                           "together: a regular file is replaced whole or not at all, a device or a FIFO is\n"
                           "written into, never replaced, and - is standard output (then without --json, and\n"
                           "the summary goes to standard error). When either cannot be written, neither file\n"
                           "is replaced (exit 1).\n"
                           "JSON: {\"file\", \"include\", \"size\", \"files\": [{\"name\", \"size\"}]}"),
            5000,
            noModule(),
            {OutputOption, IncludeOption},
            runBundle};
}

Command describeWeb()
{
    return {
        QStringLiteral("web"),
        QStringLiteral("ADDR (FILES... | SITE.web)"),
        QStringLiteral("Upload web files (bundled here) or a bundle to a module."),
        QStringLiteral("A name whose extension reads .web in any case is a bundle, as for the upgrader: it\n"
                       "is uploaded as it stands and alone, and only if its name ends exactly in \".web\"\n"
                       "(site.WEB is refused). Any other names are files, bundled here, each served under\n"
                       "its own name. A bundle the 24-bit block offsets cannot place (over 16 MiB) is\n"
                       "refused. All of these exit 2 before anything is sent.\n"
                       "JSON: {\"address\", \"size\", \"files\": [{\"name\", \"size\"}]}; a failed upload (exit 1)\n"
                       "adds \"error\" (step connect or upload-web)."),
        5000,
        moduleAnd(2, AnyCount, QStringLiteral("web takes a module address and the files or a *.web bundle")),
        {},
        runWeb};
}

} // namespace

const CommandRegistration registeredBundle{describeBundle};
const CommandRegistration registeredWeb{describeWeb};

// bundle and web share the bundling and the bundle-name rule above: one file for the two.

} // namespace tarn::ctl
