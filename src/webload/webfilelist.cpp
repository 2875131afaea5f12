#include "webfilelist.h"

#include "webbundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string_view>
#include <vector>

namespace tarn::webload {

namespace {

ListError fileError(const QString &what, const QFileDevice &file)
{
    // One arg() call fills all three places in a single pass, so a "%1" inside a file name stays
    // as it is.
    return {QStringLiteral("%1 \"%2\". %3").arg(what, QDir::toNativeSeparators(file.fileName()), file.errorString())};
}

QByteArray asQByteArray(const protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The list as the bundle builder sees it; the names' bytes live as long as this.
class BundleInput {
public:
    explicit BundleInput(const QList<CWWWFile> &files)
    {
        // One byte per character: UTF-8 keeps a name beyond ASCII recognisable in the refusal,
        // and the builder refuses it.
        m_names.reserve(static_cast<std::size_t>(files.size()));
        for (const CWWWFile &file : files)
            m_names.push_back(file.FileName.toUtf8());
        m_refs.reserve(m_names.size());
        // The refs point at the contents without copying them, so the list passed in must outlive
        // this object and stay unchanged.
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QByteArray &name = m_names[static_cast<std::size_t>(i)];
            const QByteArray &content = files[i].Content;
            m_refs.push_back({std::string_view(name.constData(), static_cast<std::size_t>(name.size())),
                              protocol::ByteView(reinterpret_cast<const std::uint8_t *>(content.constData()),
                                                 static_cast<std::size_t>(content.size()))});
        }
    }
    const std::vector<WebFileRef> &refs() const { return m_refs; }

private:
    std::vector<QByteArray> m_names;
    std::vector<WebFileRef> m_refs;
};

protocol::Result<protocol::Bytes, ListError> buildBundle(const QList<CWWWFile> &files)
{
    // The temporary BundleInput lives to the end of this statement, which is long enough because
    // the builder copies names and contents into its own bytes.
    auto built = BuildWebBundle(BundleInput(files).refs());
    if (!built)
        return ListError{QString::fromStdString(built.error().message)};
    return *std::move(built);
}

} // namespace

protocol::Result<void, ListError> WebFileList::addFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("Cannot open file"), file);
    QByteArray content = file.readAll();
    // readAll() returns whatever it got before a failure, so only error() tells a cut-short read
    // from a whole file.
    if (file.error() != QFileDevice::NoError)
        return fileError(QStringLiteral("Cannot read file"), file);
    // The directory is dropped: "site/index.htm" is listed as "index.htm".
    add(QFileInfo(path).fileName(), content);
    return {};
}

protocol::Result<void, ListError> WebFileList::addFiles(const QStringList &paths)
{
    // Stops at the first failure; files added before it stay in the list.
    for (const QString &path : paths) {
        if (auto added = addFile(path); !added)
            return added;
    }
    return {};
}

void WebFileList::add(const QString &fileName, const QByteArray &content)
{
    m_files.append(CWWWFile{fileName, content, content.size()});
}

bool WebFileList::remove(qsizetype index)
{
    if (index < 0 || index >= m_files.size())
        return false;
    m_files.removeAt(index);
    return true;
}

bool WebFileList::move(qsizetype from, qsizetype to)
{
    // The file ends up at index to, so size() itself is refused. In [a, b, c], move(0, 2) gives
    // [b, c, a].
    if (from < 0 || from >= m_files.size() || to < 0 || to >= m_files.size())
        return false;
    m_files.move(from, to);
    return true;
}

QStringList WebFileList::names() const
{
    QStringList names;
    names.reserve(m_files.size());
    for (const CWWWFile &file : m_files)
        names << file.FileName;
    return names;
}

QList<qint64> WebFileList::sizes() const
{
    QList<qint64> sizes;
    sizes.reserve(m_files.size());
    for (const CWWWFile &file : m_files)
        sizes << file.Size;
    return sizes;
}

qint64 WebFileList::total() const
{
    qint64 total = 0;
    for (const CWWWFile &file : m_files)
        total += file.Size;
    return total;
}

QString WebFileList::lineText(const CWWWFile &file)
{
    // The name is filled in last: a "%1" in it would otherwise be taken for a place by a following
    // arg().
    return QStringLiteral("(%1) %2").arg(file.Size).arg(file.FileName);
}

QStringList WebFileList::lines() const
{
    QStringList lines;
    lines.reserve(m_files.size());
    for (const CWWWFile &file : m_files)
        lines << lineText(file);
    return lines;
}

QString WebFileList::totalText() const
{
    return QStringLiteral("%1 Bytes").arg(total());
}

QList<std::optional<EntryProblem>> WebFileList::problems() const
{
    QList<std::optional<EntryProblem>> problems;
    problems.reserve(m_files.size());
    // The BundleInput is gone once the loop body runs; the problems own their strings and do not
    // refer to it.
    for (const std::optional<BundleError> &problem : CheckWebBundle(BundleInput(m_files).refs()))
        problems << (problem ? std::optional(EntryProblem{QString::fromStdString(problem->reason),
                                                          QString::fromStdString(problem->message)})
                             : std::nullopt);
    return problems;
}

QString WebFileList::limitsText()
{
    // The bundle's table gives each file's size and its place in the bundle in 16 bits.
    return QStringLiteral("Limits of a bundle: each file at most %1 bytes, and the file table and the files "
                          "before the last one at most %1 bytes together, so that every file starts "
                          "within the bundle's first %1 bytes.")
        .arg(groupedNumber(static_cast<qint64>(BundleFieldMax)).replace(u' ', QChar(0x00A0))); // one word on a line
}

protocol::Result<QByteArray, ListError> WebFileList::bundle() const
{
    // One refused file fails the whole bundle, with that file's message. An empty list builds just
    // the two bytes "$$".
    const auto built = buildBundle(m_files);
    if (!built)
        return built.error();
    return asQByteArray(*built);
}

protocol::Result<QByteArray, ListError> WebFileList::includeText() const
{
    const auto built = buildBundle(m_files);
    if (!built)
        return built.error();
    return QByteArray::fromStdString(IncludeText(*built));
}

QString groupedNumber(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    // Goes from right to left, so an inserted space does not shift the positions still to come:
    // 1234567 becomes "1234 567", then "1 234 567". Stopping at 0 keeps a three-digit number free
    // of a leading space.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u' ');
    return value < 0 ? u'-' + digits : digits;
}

QString withSuffix(const QString &path, const QString &suffix)
{
    // The case must match: with the suffix ".web", "site.WEB" becomes "site.WEB.web", which
    // classifyBundleName() takes as a bundle.
    return path.endsWith(suffix, Qt::CaseSensitive) ? path : path + suffix;
}

} // namespace tarn::webload
