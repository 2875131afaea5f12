#include "webfilespage.h"

#include "ui_webfilespage.h"

#include "common/filedialogs.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/outputfiles.h"
#include "common/ui/drawnpicture.h"
#include "common/ui/windowfit.h"
#include "config/modulesession.h"

#include <QCoreApplication>
#include <QDir>
#include <QListWidgetItem>
#include <QPainter>

#include <stdexcept>
#include <utility>
#include <variant>

using namespace Qt::StringLiterals;

namespace tarn::config {

namespace {

const QString AddFilesFilter = QStringLiteral("WWW files (*.html,*.jpeg,*.gif,*.class,*.jar)|*.html;*.htm;*.jpeg;"
                                              "*.jpg;*.gif;*.class;*.jar|All files (*.*)|*.*");
const QString WebFilesFilter = QStringLiteral("Web files (*.web)|*.web|All files (*.*)|*.*");
const QString IncFilesFilter = QStringLiteral("Inc files (*.inc)|*.inc|All files (*.*)|*.*");
const QString LoadErrorCaption = QStringLiteral("Load files error");
const QString ErrorCaption = QStringLiteral("Error");
const QString PageCaption = QStringLiteral("Load Web Files");
const QString StatusCaption = QStringLiteral("Status");
constexpr int RefreshMs = 40; // 25 pictures a second
constexpr int SavedWordMs = 10000;

// The file errors go to the general error handler, as the platform's own file errors do.
[[noreturn]] void fileError(const webload::ListError &error)
{
    throw std::runtime_error(error.message.toStdString());
}

} // namespace

WebFilesPage::WebFilesPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_ui(std::make_unique<Ui::WebFilesPage>())
    , m_context(context)
    , m_upload(context.session.upload())
    , m_warningIcon(common::drawnIcon(QSize(16, 16), [](QPainter &painter) {
        common::drawWarningSign(painter, {16, 16});
    }))
{
    m_ui->setupUi(this);
    // The list and the upload's view take turns in one place, which keeps its size whichever
    // shows: the page does not jump when an upload starts or ends.
    for (QWidget *turn : {static_cast<QWidget *>(m_ui->LBFiles), static_cast<QWidget *>(m_ui->LLoading),
                          static_cast<QWidget *>(m_ui->PBLoadingFiles)}) {
        QSizePolicy policy = turn->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        turn->setSizePolicy(policy);
    }
    setPageBusy(false);
    showList();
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
    connectGuarded(&m_upload, &webload::WebUploadSession::statusChanged, this, &WebFilesPage::showStatus);
    connectGuarded(&m_upload, &webload::WebUploadSession::progressChanged, this, &WebFilesPage::showProgress);
    connectGuarded(&m_upload, &webload::WebUploadSession::finished, this, &WebFilesPage::uploadFinished);
}

void WebFilesPage::BAddFileClick()
{
    common::OpenFileRequest request;
    request.caption = QStringLiteral("Add files");
    request.filter = common::qtNameFilters(AddFilesFilter);
    request.allowSeveral = true;
    request.mustExist = true;
    const QStringList paths = m_context.dialogs.openFiles(this, request);
    // The entries added before a file that cannot be read stay.
    const auto added = m_files.addFiles(paths);
    showList();
    if (!added)
        fileError(added.error());
}

void WebFilesPage::BRemoveFileClick()
{
    const QList<QListWidgetItem *> selected = m_ui->LBFiles->selectedItems();
    if (selected.isEmpty())
        return;
    m_files.remove(m_ui->LBFiles->row(selected.first()));
    showList();
}

void WebFilesPage::BClearFilesListClick()
{
    m_files.clear();
    showList();
}

// An entry the bundle cannot take is marked as it is added, with the reason on its row and the
// whole sentence in its tip, so that "Load" and "Save *.web" refuse nothing unexpected.
void WebFilesPage::showList()
{
    m_ui->LBFiles->clear();
    const QList<std::optional<webload::EntryProblem>> problems = m_files.problems();
    bool anyRefused = false;
    for (qsizetype i = 0; i < m_files.count(); ++i) {
        auto *item = new QListWidgetItem(webload::WebFileList::lineText(m_files.at(i)), m_ui->LBFiles);
        const std::optional<webload::EntryProblem> &problem = problems.at(i);
        if (!problem)
            continue;
        anyRefused = true;
        item->setText(item->text() + u" \u2014 "_s + problem->reason);
        item->setToolTip(problem->message);
        item->setIcon(m_warningIcon);
    }
    m_ui->LTotalFilesLength->setText(m_files.totalText());
    showLimits(anyRefused);
}

void WebFilesPage::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        showList();
}

// The status of an earlier upload is not news when the page comes back (the page goes with the
// connection an upload closes): the label shows its caption again.
void WebFilesPage::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    if (!m_upload.isUploading())
        clearStatus();
}

void WebFilesPage::clearStatus()
{
    m_pendingStatus.reset();
    m_ui->StatusLabel->setText(StatusCaption);
}

void WebFilesPage::showLimits(bool anyRefused)
{
    QLabel *limits = m_ui->LBundleLimits;
    limits->setText(webload::WebFileList::limitsText());
    QPalette palette = limits->palette();
    palette.setColor(QPalette::WindowText,
                     anyRefused ? common::warningColour(this->palette()) : this->palette().color(QPalette::WindowText));
    limits->setPalette(palette);
}

std::optional<QByteArray> WebFilesPage::shownRefusal(const protocol::Result<QByteArray, webload::ListError> &built,
                                                     const QString &caption)
{
    if (!built) {
        m_context.boxes.inform(this, caption, built.error().message, common::MessageIcon::Error);
        return std::nullopt;
    }
    return *built;
}

QString WebFilesPage::chooseSaveName(const QString &caption, const QString &pipeFilter, const QString &suffix)
{
    const QString path = m_context.dialogs.saveFileName(this, caption, QCoreApplication::applicationDirPath(),
                                                        common::qtNameFilters(pipeFilter));
    return path.isEmpty() ? path : webload::withSuffix(path, suffix);
}

void WebFilesPage::writeFile(const QString &path, const QByteArray &bytes)
{
    if (const auto written = common::writeOutput(path, bytes); !written)
        fileError({written.error().message});
    Q_EMIT statusMessage(
        QStringLiteral("Saved %1 (%2 bytes)").arg(QDir::toNativeSeparators(path), webload::groupedNumber(bytes.size())),
        SavedWordMs);
}

void WebFilesPage::WebFileBClick()
{
    if (m_files.isEmpty())
        return;
    // Built before the dialog: a list the bundle cannot describe is refused before a name is asked.
    const std::optional<QByteArray> bundle = shownRefusal(m_files.bundle(), ErrorCaption);
    if (!bundle)
        return;
    const QString path = chooseSaveName(QStringLiteral("Save *.web"), WebFilesFilter, QStringLiteral(".web"));
    if (!path.isEmpty())
        writeFile(path, *bundle);
}

void WebFilesPage::StatusBarClick()
{
    if (!isVisible() || m_files.isEmpty())
        return;
    const std::optional<QByteArray> text = shownRefusal(m_files.includeText(), ErrorCaption);
    if (!text)
        return;
    const QString path = chooseSaveName(QStringLiteral("Save *.inc"), IncFilesFilter, QStringLiteral(".inc"));
    if (!path.isEmpty())
        writeFile(path, *text);
}

void WebFilesPage::BLoadFilesClick()
{
    const std::optional<QByteArray> bundle = shownRefusal(m_files.bundle(), LoadErrorCaption);
    if (!bundle)
        return;
    // The session's channel takes an upload only on a connection made for the upload port; a
    // refusal is finished (and boxed) before start() returns, and leaves the page as it was.
    if (!m_upload.start(protocol::Bytes(bundle->cbegin(), bundle->cend())))
        return;
    setPageBusy(true);
    // A status of an earlier upload, maybe of another module, is not this one's: the label
    // shows its caption until the module speaks.
    clearStatus();
    m_ui->PBLoadingFiles->setValue(0);
}

void WebFilesPage::uploadFinished(const webload::UploadResult &result)
{
    endUpload();
    switch (result.outcome) {
    case webload::UploadOutcome::Completed:
        // The connection's end takes the page away: the module's last word stays with the box.
        m_context.boxes.inform(this, PageCaption, webload::toString(result), common::MessageIcon::Information);
        return;
    case webload::UploadOutcome::NotConnected:
    case webload::UploadOutcome::TooLong: // nothing went out
        m_context.boxes.inform(this, LoadErrorCaption, webload::toString(result), common::MessageIcon::None);
        return;
    case webload::UploadOutcome::NoReply:
        m_context.session.close(); // before the box: the exchange is over
        break;
    case webload::UploadOutcome::ConnectionEnded:
        break;
    }
    // The module holds only part of the files: this must never read as a finished upload.
    m_ui->StatusLabel->setText(QStringLiteral("Upload not completed"));
    m_context.boxes.inform(this, LoadErrorCaption, webload::toString(result), common::MessageIcon::Warning);
}

void WebFilesPage::endUpload()
{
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
