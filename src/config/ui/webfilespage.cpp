#include "webfilespage.h"

#include "ui_webfilespage.h"

#include "common/filedialogs.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "config/modulesession.h"
#include "protocol/constants.h"
#include "webload/webbundle.h"
#include "webload/webupload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarn::config {

namespace {

const QString AddFilesFilter = QStringLiteral("WWW files (*.html,*.jpeg,*.gif,*.class,*.jar)|*.html;*.htm;*.jpeg;"
                                              "*.jpg;*.gif;*.class;*.jar|All files (*.*)|*.*");
const QString WebFilesFilter = QStringLiteral("Web files (*.web)|*.web|All files (*.*)|*.*");
const QString IncFilesFilter = QStringLiteral("Inc files (*.inc)|*.inc|All files (*.*)|*.*");
const QString LoadErrorCaption = QStringLiteral("Load files error");
const QString ErrorCaption = QStringLiteral("Error");
constexpr int RefreshMs = 40; // 25 pictures a second

QString listLine(const CWWWFile &file)
{
    return QStringLiteral("(%1) %2").arg(file.Size).arg(file.FileName);
}

// The file errors go to the general error handler, as the platform's own file errors do.
[[noreturn]] void fileError(const QString &what, const QFile &file)
{
    throw std::runtime_error(QStringLiteral("%1 \"%2\". %3")
                                 .arg(what, QDir::toNativeSeparators(file.fileName()), file.errorString())
                                 .toStdString());
}

protocol::ByteView bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

std::size_t blocksOf(std::size_t length)
{
    return (length + protocol::WebBlockSize - 1) / protocol::WebBlockSize;
}

} // namespace

WebFilesPage::WebFilesPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_ui(std::make_unique<Ui::WebFilesPage>())
    , m_context(context)
{
    m_ui->setupUi(this);
    setPageBusy(false);
    m_refreshTimer.setSingleShot(true);
    connectControls();
}

WebFilesPage::~WebFilesPage() = default;

void WebFilesPage::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->BAddFile, &QPushButton::clicked, this, &WebFilesPage::BAddFileClick);
    connectGuarded(m_ui->BRemoveFile, &QPushButton::clicked, this, &WebFilesPage::BRemoveFileClick);
    connectGuarded(m_ui->BClearFilesList, &QPushButton::clicked, this, &WebFilesPage::BClearFilesListClick);
    connectGuarded(m_ui->WebFileB, &QPushButton::clicked, this, &WebFilesPage::WebFileBClick);
    connectGuarded(m_ui->BLoadFiles, &QPushButton::clicked, this, &WebFilesPage::BLoadFilesClick);
    connectGuarded(&m_refreshTimer, &QTimer::timeout, this, &WebFilesPage::refreshDisplay);
}

void WebFilesPage::BAddFileClick()
{
    common::OpenFileRequest request;
    request.caption = QStringLiteral("Add files");
    request.filter = common::qtNameFilters(AddFilesFilter);
    request.allowSeveral = true;
    request.mustExist = true;
    const QStringList paths = m_context.dialogs.openFiles(this, request);
    for (const QString &path : paths)
        addFile(path);
    showTotal();
}

void WebFilesPage::addFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showTotal(); // the entries added before this one stay
        fileError(QStringLiteral("Cannot open file"), file);
    }
    CWWWFile entry;
    entry.FileName = QFileInfo(path).fileName();
    entry.Content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        showTotal();
        fileError(QStringLiteral("Cannot read file"), file);
    }
    entry.Size = entry.Content.size();
    auto *row = new QListWidgetItem(listLine(entry));
    row->setData(Qt::UserRole, QVariant::fromValue(entry));
    m_ui->LBFiles->addItem(row);
}

void WebFilesPage::BRemoveFileClick()
{
    const QList<QListWidgetItem *> selected = m_ui->LBFiles->selectedItems();
    if (selected.isEmpty())
        return;
    delete m_ui->LBFiles->takeItem(m_ui->LBFiles->row(selected.first()));
    showTotal();
}

void WebFilesPage::BClearFilesListClick()
{
    m_ui->LBFiles->clear();
    showTotal();
}

QList<CWWWFile> WebFilesPage::files() const
{
    QList<CWWWFile> entries;
    entries.reserve(m_ui->LBFiles->count());
    for (int row = 0; row < m_ui->LBFiles->count(); ++row)
        entries.append(m_ui->LBFiles->item(row)->data(Qt::UserRole).value<CWWWFile>());
    return entries;
}

void WebFilesPage::showTotal()
{
    qint64 total = 0;
    for (const CWWWFile &entry : files())
        total += entry.Size;
    m_ui->LTotalFilesLength->setText(QStringLiteral("%1 Bytes").arg(total));
}

std::optional<protocol::Bytes> WebFilesPage::buildBundle(const QString &caption)
{
    const QList<CWWWFile> entries = files();
    // One byte per character: a name with characters beyond ASCII is refused by the builder.
    std::vector<QByteArray> names;
    names.reserve(static_cast<std::size_t>(entries.size()));
    for (const CWWWFile &entry : entries)
        names.push_back(entry.FileName.toUtf8());
    std::vector<webload::WebFileRef> refs;
    refs.reserve(names.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray &name = names[static_cast<std::size_t>(i)];
        refs.push_back(
            {std::string_view(name.constData(), static_cast<std::size_t>(name.size())), bytesOf(entries[i].Content)});
    }
    auto built = webload::BuildWebBundle(refs);
    if (const auto *refused = std::get_if<webload::BundleError>(&built)) {
        m_context.boxes.inform(this, caption, QString::fromStdString(refused->message), common::MessageIcon::Error);
        return std::nullopt;
    }
    return std::get<protocol::Bytes>(std::move(built));
}

QString WebFilesPage::chooseSaveName(const QString &caption, const QString &pipeFilter, const QString &suffix)
{
    QString path = m_context.dialogs.saveFileName(this, caption, QCoreApplication::applicationDirPath(),
                                                  common::qtNameFilters(pipeFilter));
    // Exactly the suffix, case and all: "site.WEB" becomes "site.WEB.web".
    if (!path.isEmpty() && !path.endsWith(suffix, Qt::CaseSensitive))
        path += suffix;
    return path;
}

void WebFilesPage::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fileError(QStringLiteral("Cannot create file"), file);
    if (file.write(bytes) != bytes.size() || !file.flush())
        fileError(QStringLiteral("Cannot write file"), file);
}

void WebFilesPage::WebFileBClick()
{
    if (m_ui->LBFiles->count() == 0)
        return;
    // Built before the dialog: a list the bundle cannot describe is refused before a name is asked.
    const std::optional<protocol::Bytes> bundle = buildBundle(ErrorCaption);
    if (!bundle)
        return;
    const QString path = chooseSaveName(QStringLiteral("Save *.web"), WebFilesFilter, QStringLiteral(".web"));
    if (path.isEmpty())
        return;
    writeFile(path, QByteArray(reinterpret_cast<const char *>(bundle->data()), static_cast<qsizetype>(bundle->size())));
}

void WebFilesPage::StatusBarClick()
{
    if (!isVisible() || m_ui->LBFiles->count() == 0)
        return;
    const std::optional<protocol::Bytes> bundle = buildBundle(ErrorCaption);
    if (!bundle)
        return;
    const QString path = chooseSaveName(QStringLiteral("Save *.inc"), IncFilesFilter, QStringLiteral(".inc"));
    if (path.isEmpty())
        return;
    writeFile(path, QByteArray::fromStdString(webload::IncludeText(*bundle)));
}

void WebFilesPage::BLoadFilesClick()
{
    std::optional<protocol::Bytes> bundle = buildBundle(LoadErrorCaption);
    if (!bundle)
        return;
    if (!m_context.session.isConnected()) {
        m_context.boxes.inform(this, LoadErrorCaption, QStringLiteral("Socket not active !"),
                               common::MessageIcon::None);
        return;
    }
    setPageBusy(true);
    m_ui->PBLoadingFiles->setValue(0);
    m_upload = std::make_unique<webload::WebUpload>(std::move(*bundle));
    m_context.session.send(Port::WebLoad, m_upload->start());
}

void WebFilesPage::HandleWebLoadBlock(const QByteArray &block)
{
    HandleWebLoadReply(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                          static_cast<std::size_t>(block.size())));
}

void WebFilesPage::HandleWebLoadReply(protocol::ByteView block)
{
    if (!m_upload)
        return;
    const webload::WebLoadReplyAction action = m_upload->HandleWebLoadReply(block);
    if (action.status)
        showStatus(QString::fromLatin1(action.status->data(), static_cast<qsizetype>(action.status->size())));
    if (!action.packet.empty())
        m_context.session.send(Port::WebLoad, protocol::ByteView(action.packet));
    for (const int percent : action.progress)
        showProgress(percent);
    if (!action.close)
        return;
    // The close runs the disconnect, and so connectionEnded(), before it returns; the upload
    // is ended here only when no disconnect came.
    m_context.session.close();
    if (m_upload)
        endUpload();
}

void WebFilesPage::connectionEnded()
{
    if (!m_upload)
        return;
    const bool complete = m_upload->complete();
    const std::size_t sent = m_upload->blockIndex();
    const std::size_t blocks = blocksOf(m_upload->length());
    endUpload();
    if (complete)
        return;
    // The module holds only part of the files: this must never read as a finished upload.
    m_ui->StatusLabel->setText(QStringLiteral("Upload not completed"));
    m_context.boxes.inform(
        this, LoadErrorCaption,
        QStringLiteral("Upload not completed: the connection ended after %1 of %2 blocks.").arg(sent).arg(blocks),
        common::MessageIcon::Warning);
}

void WebFilesPage::endUpload()
{
    m_upload.reset();
    refreshDisplay();
    setPageBusy(false);
}

void WebFilesPage::showStatus(const QString &text)
{
    m_pendingStatus = text;
    scheduleRefresh();
}

void WebFilesPage::showProgress(int percent)
{
    m_pendingProgress = percent;
    scheduleRefresh();
}

// Painting the label and the bar for every reply would cost more than the exchange itself; at
// this rate the operator sees the same, and always the last values.
void WebFilesPage::scheduleRefresh()
{
    if (m_refreshTimer.isActive())
        return;
    const qint64 sinceRefresh = m_lastRefresh.isValid() ? m_lastRefresh.elapsed() : RefreshMs;
    if (sinceRefresh >= RefreshMs)
        refreshDisplay();
    else
        m_refreshTimer.start(static_cast<int>(RefreshMs - sinceRefresh));
}

void WebFilesPage::refreshDisplay()
{
    m_refreshTimer.stop();
    if (m_pendingStatus)
        m_ui->StatusLabel->setText(*std::exchange(m_pendingStatus, std::nullopt));
    if (m_pendingProgress)
        m_ui->PBLoadingFiles->setValue(*std::exchange(m_pendingProgress, std::nullopt));
    m_lastRefresh.start();
}

// While busy the list is hidden, which uncovers the "Loading..." label and the progress bar
// lying in its place, and the page's buttons are disabled.
void WebFilesPage::setPageBusy(bool busy)
{
    m_ui->LBFiles->setVisible(!busy);
    m_ui->LLoading->setVisible(busy);
    m_ui->PBLoadingFiles->setVisible(busy);
    for (QPushButton *button :
         {m_ui->BAddFile, m_ui->BRemoveFile, m_ui->BClearFilesList, m_ui->BLoadFiles, m_ui->WebFileB})
        button->setEnabled(!busy);
}

} // namespace tarn::config
