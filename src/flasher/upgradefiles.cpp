#include "upgradefiles.h"

#include "bootfilecheck.h"

#include "protocol/constants.h"
#include "webload/webbundle.h"

#include <QFile>
#include <QFileInfo>

namespace tarn::flasher {

namespace {

FileRefusal webRefusal(std::string message, FileRefusal::Rule rule)
{
    return {BootFileRejection{std::move(message), "Error", MessageIcon::Error}, rule};
}

} // namespace

protocol::Result<BootFile, FileRefusal> loadBootFile(const QString &path)
{
    const std::string name = path.toStdString();
    // Whether the file exists is found out here and passed in, so one check covers a missing file
    // and a wrong name.
    if (const auto named = checkBootFileName(name, QFileInfo::exists(path)); !named)
        return FileRefusal{named.error(), FileRefusal::Rule::Name};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileRefusal{unreadableBootFile(name), FileRefusal::Rule::Read};
    const QByteArray content = file.readAll();
    auto parsed = ParseBootFile(protocol::Bytes(content.begin(), content.end()));
    if (!parsed)
        return FileRefusal{std::move(parsed).error(), FileRefusal::Rule::Content};
    return std::move(parsed).value();
}

protocol::Result<protocol::Bytes, FileRefusal> loadWebFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return webRefusal("The *.web file does not exist.", FileRefusal::Rule::Name);
    // Only the last part of the path is judged, so the folder names do not matter.
    if (webload::classifyBundleName(QFileInfo(path).fileName().toStdString()) != webload::BundleName::Bundle)
        return webRefusal(std::string(webload::WrongBundleExtensionText), FileRefusal::Rule::Name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return webRefusal(QStringLiteral("The file %1 cannot be read.").arg(path).toStdString(),
                          FileRefusal::Rule::Read);
    // The content is not examined, so a web bundle is never refused under the Content rule.
    const QByteArray content = file.readAll();
    return protocol::Bytes(content.begin(), content.end());
}

std::shared_ptr<const UpgradeImages> makeUpgradeImages(std::optional<BootFile> boot, std::optional<protocol::Bytes> web)
{
    auto images = std::make_shared<UpgradeImages>();
    if (boot) {
        images->bootRecord = std::make_shared<const protocol::Bytes>(BootRecord(*boot));
        // /hex.hex serves the record's content: its two prefix bytes, then the whole file.
        images->bootReadBack = QByteArray(reinterpret_cast<const char *>(protocol::BootRecordPrefix.data()),
                                          static_cast<qsizetype>(protocol::BootRecordPrefix.size()));
        images->bootReadBack.append(reinterpret_cast<const char *>(boot->content.data()),
                                    static_cast<qsizetype>(boot->content.size()));
        images->boot = std::move(boot);
    }
    if (web)
        images->web = std::make_shared<const protocol::Bytes>(*std::move(web));
    return images;
}

} // namespace tarn::flasher
