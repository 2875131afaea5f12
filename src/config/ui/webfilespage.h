#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"
#include "webload/webfilelist.h"
#include "webload/webuploadsession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QIcon>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <variant>

namespace Ui {
class WebFilesPage;
}

namespace tarn::config {

// "Load Web Files": the page of port 8004, the list of web files, their bundle (saved as a
// *.web file or, behind a click on the status bar, as an include file) and its upload.
class WebFilesPage : public QGroupBox {
    Q_OBJECT

public:
    WebFilesPage(const PageContext &context, QWidget *parent = nullptr);
    ~WebFilesPage() override;

    // The session's upload, which the page starts and whose progress it shows: the session
    // hands it the module's replies and the end of the connection.
    webload::WebUploadSession &uploadSession() { return m_upload; }

    // A click on the main window's status bar: the include export.
    void StatusBarClick();

    bool uploading() const { return m_upload.isUploading(); }

public Q_SLOTS:
    void BAddFileClick();
    void BRemoveFileClick();
    void BClearFilesListClick();
    void WebFileBClick();
    void BLoadFilesClick();

Q_SIGNALS:
    // A word for the window's status bar: shown for `timeoutMs`, or until the next one for 0.
    void statusMessage(const QString &text, int timeoutMs);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void clearStatus();
    void connectControls();
    void showList();
    void showLimits(bool anyRefused);
    // The bundle or include text, or nothing after the list's refusal was shown under `caption`.
    std::optional<QByteArray> shownRefusal(const protocol::Result<QByteArray, webload::ListError> &built,
                                           const QString &caption);
    QString chooseSaveName(const QString &caption, const QString &pipeFilter, const QString &suffix);
    void writeFile(const QString &path, const QByteArray &bytes);
    void setPageBusy(bool busy);
    void uploadFinished(const webload::UploadResult &result);
    void endUpload();
    void showStatus(const QString &text);
    void showProgress(int percent);
    void scheduleRefresh();
    void refreshDisplay();

    std::unique_ptr<Ui::WebFilesPage> m_ui;
    PageContext m_context;
    webload::WebFileList m_files; // LBFiles shows it, one line per entry
    webload::WebUploadSession &m_upload;
    QIcon m_warningIcon;
    // The status and the progress change with every reply, up to a thousand times a second:
    // the label and the bar take their latest values at most every RefreshMs, and at the end
    // of the upload.
    QTimer m_refreshTimer;
    QElapsedTimer m_lastRefresh;
    std::optional<QString> m_pendingStatus;
    std::optional<int> m_pendingProgress;
};

} // namespace tarn::config
