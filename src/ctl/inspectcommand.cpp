/*
 * Implements the inspect subcommand, which identifies a local file and describes its contents
 * without contacting a module. runInspect reads the file whole, tries it as a boot file and then
 * as a web bundle, and stops at the first parser that accepts it. bootJson and bundleJson fill the
 * same set of keys, with null where a key does not apply, so a script can read either kind the
 * same way. A file that cannot be read, is too large or fits neither format ends as a usage error.
 */
#include "commandtable.h"
#include "invocation.h"

#include "flasher/bootfile.h"
#include "protocol/texts.h"
#include "webload/webbundle.h"
#include "webload/webupload.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>

namespace tarn::ctl {

namespace {

// Larger than any boot file or bundle a module can take; a bigger file is refused unread.
constexpr qint64 MostInspected = static_cast<qint64>(webload::MaxUploadLength) * 4;

// The bytes are taken as UTF-8, which is how QString::fromStdString reads them.
QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

QJsonObject bootJson(const QString &path, const flasher::BootFile &boot)
{
    // The three versions go through the same formatter, and "files" is null rather than an empty
    // array, because a boot file has no file list at all.
    return {{QStringLiteral("file"), path},
            {QStringLiteral("kind"), QStringLiteral("boot")},
            {QStringLiteral("size"), static_cast<qint64>(boot.content.size())},
            {QStringLiteral("type"), text(protocol::VersionText(boot.FileDeviceType))},
            {QStringLiteral("version"), text(protocol::VersionText(boot.FileFirmwareVersion))},
            {QStringLiteral("minimumVersion"), text(protocol::VersionText(boot.FileMinDeviceVersion))},
            {QStringLiteral("files"), QJsonValue()}};
}

// The size is that of the whole bundle as read from disk. It is passed in because the list of
// files holds only the size of each entry.
QJsonObject bundleJson(const QString &path, std::size_t size, const std::vector<webload::BundleFile> &files)
{
    QJsonArray array;
    for (const webload::BundleFile &file : files) {
        // This view does not copy the content; it points into the entry, which outlives the
        // hashing below.
        const QByteArrayView content(reinterpret_cast<const char *>(file.content.data()),
                                     static_cast<qsizetype>(file.content.size()));
        array.append(QJsonObject{
            {QStringLiteral("name"), text(file.path)},
            {QStringLiteral("size"), static_cast<qint64>(file.content.size())},
            {QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toUpper())}});
    }
    return {{QStringLiteral("file"), path},
            {QStringLiteral("kind"), QStringLiteral("bundle")},
            {QStringLiteral("size"), static_cast<qint64>(size)},
            {QStringLiteral("type"), QJsonValue()},
            {QStringLiteral("version"), QJsonValue()},
            {QStringLiteral("minimumVersion"), QJsonValue()},
            {QStringLiteral("files"), array}};
}

// Offline: what a boot file or a web bundle holds, read with the same parsers that flash and web
// use, so that a script can decide before it connects to a module.
int runInspect(Invocation &invocation, const Arguments &arguments)
{
    // first() needs a non-empty list. The description below declares a minimum and a maximum of
    // one argument through noModule(1, 1, ...), and this line relies on that.
    const QString &path = arguments.rest.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return invocation.usage(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    // The size check has to stay ahead of readAll(), which would otherwise load a file of any size
    // into memory. A file of exactly the limit still passes.
    if (file.size() > MostInspected)
        return invocation.usage(
            QStringLiteral("'%1' is neither a boot file nor a web bundle: it is too large").arg(path));
    const QByteArray bytes = file.readAll();
    // Both parsers take this type, so the bytes are copied once and shared by the two attempts.
    const protocol::Bytes content(bytes.begin(), bytes.end());

    // The boot format has precedence: content this parser accepts is never offered to the bundle
    // parser. The result is kept, since its error is needed if the bundle parser fails as well.
    const auto boot = flasher::ParseBootFile(content);
    if (boot) {
        // Built for the text form too, whose version lines are read back from this object, so the
        // formatting of versions stays in one place.
        const QJsonObject object = bootJson(path, *boot);
        if (invocation.json()) {
            invocation.resultJson(object);
        } else {
            invocation.result(QStringLiteral("%1: boot file, %2 bytes").arg(path).arg(boot->content.size()));
            invocation.result(
                QStringLiteral("type:            %1").arg(object.value(QStringLiteral("type")).toString()));
            invocation.result(
                QStringLiteral("version:         %1").arg(object.value(QStringLiteral("version")).toString()));
            invocation.result(
                QStringLiteral("minimum version: %1").arg(object.value(QStringLiteral("minimumVersion")).toString()));
        }
        return ExitOk;
    }
    const auto bundle = webload::ParseWebBundle(content);
    if (bundle) {
        const std::vector<webload::BundleFile> &files = *bundle;
        if (invocation.json()) {
            invocation.resultJson(bundleJson(path, content.size(), files));
        } else {
            invocation.result(
                QStringLiteral("%1: web bundle, %2 files, %3 bytes").arg(path).arg(files.size()).arg(content.size()));
            // Sizes are right-aligned to eight characters so that the paths line up: a 512-byte
            // entry has five spaces before its size. A larger number is not cut, it only pushes
            // its path to the right.
            for (const webload::BundleFile &entry : files)
                invocation.result(QStringLiteral("%1 %2").arg(entry.content.size(), 8).arg(text(entry.path)));
        }
        return ExitOk;
    }
    // Reached only when both parsers have failed, so both results hold an error. Reporting the two
    // reasons lets the user see which format the file was meant to be.
    return invocation.usage(QStringLiteral("'%1' is neither a boot file (%2) nor a web bundle (%3)")
                                .arg(path, text(boot.error().message), text(bundle.error().message)));
}

// The help spells out which JSON keys are null for each kind, so it has to change together with
// bootJson and bundleJson.
Command describeInspect()
{
    return {QStringLiteral("inspect"),
            QStringLiteral("FILE"),
            QStringLiteral("Show what a boot file or a web bundle holds, offline."),
            QStringLiteral("A boot file: its module type, firmware version and the minimum version it needs.\n"
                           "A bundle: each file as the module serves it, with its size and SHA-256 (hex).\n"
                           "A file that is neither is a usage error (exit 2), with the reason for each.\n"
                           "JSON: {\"file\", \"kind\": \"boot\"|\"bundle\", \"size\", \"type\", \"version\",\n"
                           "       \"minimumVersion\", \"files\": [{\"name\", \"size\", \"sha256\"}]}\n"
                           "(type and versions null for a bundle, files null for a boot file)"),
            5000,
            noModule(1, 1, QStringLiteral("inspect takes one file")),
            {},
            runInspect};
}

} // namespace

// Constructing this object passes on describeInspect, which in turn names runInspect as the
// function to run.
const CommandRegistration registered{describeInspect};

} // namespace tarn::ctl
