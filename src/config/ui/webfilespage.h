#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QMetaType>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace Ui {
class WebFilesPage;
}

namespace tarn::webload {
class WebUpload;
}

namespace tarn::config {

// One entry of the web-file list, held by its row: the file as it was when it was added.
struct CWWWFile {
    QString FileName;   // without directory, case kept
    QByteArray Content; // read once, when the file was added
    qint64 Size = 0;
};

// "Load Web Files": the page of port 8004, the list of web files, their bundle (saved as a
// *.web file or, behind a click on the status bar, as an include file) and its upload.
class WebFilesPage : public QGroupBox {
    Q_OBJECT

public:
    WebFilesPage(const PageContext &context, QWidget *parent = nullptr);
    ~WebFilesPage() override;

    // One block received on the port: one reply of the module during an upload.
    void HandleWebLoadReply(protocol::ByteView block);
    void HandleWebLoadBlock(const QByteArray &block);

    // The connection ended (whoever ended it): an upload under way is over, and one that had
    // not sent its last block is reported as not completed.
    void connectionEnded();

    // A click on the main window's status bar: the include export.
    void StatusBarClick();

    bool uploading() const { return m_upload != nullptr; }

public Q_SLOTS:
    void BAddFileClick();
    void BRemoveFileClick();
    void BClearFilesListClick();
    void WebFileBClick();
    void BLoadFilesClick();

private:
    void connectControls();
    void addFile(const QString &path);
    QList<CWWWFile> files() const;
    // The bundle of the list, or nothing after the builder's refusal was shown under `caption`.
    std::optional<protocol::Bytes> buildBundle(const QString &caption);
    QString chooseSaveName(const QString &caption, const QString &pipeFilter, const QString &suffix);
    void writeFile(const QString &path, const QByteArray &bytes);
    void showTotal();
    void setPageBusy(bool busy);
    void endUpload();
    void showStatus(const QString &text);
    void showProgress(int percent);
    void scheduleRefresh();
    void refreshDisplay();

    std::unique_ptr<Ui::WebFilesPage> m_ui;
    PageContext m_context;
    std::unique_ptr<webload::WebUpload> m_upload; // from the start packet to the upload's end
    // The status and the progress change with every reply, up to a thousand times a second:
    // the label and the bar take their latest values at most every RefreshMs, and at the end
    // of the upload.
    QTimer m_refreshTimer;
    QElapsedTimer m_lastRefresh;
    std::optional<QString> m_pendingStatus;
    std::optional<int> m_pendingProgress;
};

} // namespace tarn::config

Q_DECLARE_METATYPE(tarn::config::CWWWFile)
