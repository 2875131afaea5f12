#pragma once

#include "flasher/bootfile.h"
#include "flasher/commandline.h"
#include "flasher/upgradesequence.h"

#include "protocol/bytes.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>

class QLabel;

namespace Ui {
class TMainForm;
}
namespace tarn::common {
class FileDialogs;
class MessageBoxes;
} // namespace tarn::common
namespace tarn::netclient {
class Pinger;
}
namespace tarn::discovery {
struct TModule;
}

namespace tarn::flasher {

// The upgrader's main window: the module's address and versions, the two files, Start, the
// memo of the sequence's steps and the status bar's TCP and HTTP panels.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int ExitSuccess = 0;
    static constexpr int ExitFailure = 1;

    TMainForm(common::MessageBoxes &boxes, common::FileDialogs &dialogs, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Automatic mode: the window loads the named files and runs the sequence once shown,
    // then closes itself.
    void setCommandLine(const CommandLine &commandLine);
    bool autoMode() const { return m_commandLine.autoMode; }
    // 0 once an automatic run did all it was asked; 1 otherwise.
    int exitStatus() const { return m_exitStatus; }

    void setScanDialog(QWidget *scanDialog) { m_scanDialog = scanDialog; }
    void setAboutBox(QWidget *aboutBox) { m_aboutBox = aboutBox; }
    void setModulePorts(const ModulePorts &ports);
    UpgradeSequence &sequence() { return *m_sequence; }

    // What the scan dialog hands over when the operator picks a module: its address, version
    // text and raw values; the window is shown.
    void moduleChosen(const discovery::TModule &module);
    void moduleChosen(const QString &address, const QString &versionText, std::int32_t versionValue,
                      std::int32_t deviceTypeValue);

    bool OpenBootFile(const QString &path);
    bool OpenWebFile(const QString &path);
    bool holdsBootFile() const { return m_bootFile.has_value(); }
    bool holdsWebFile() const { return m_webFile.has_value(); }

    QString tcpPanelText() const;
    QString httpPanelText() const;

Q_SIGNALS:
    // Every memo line as it is written (the automatic run's log).
    void memoLineWritten(const QString &line);

public Q_SLOTS:
    void StartBClick();
    void ScanBClick();
    void BOpenFileBinClick();
    void BOpenFileWebClick();
    void ResetARP1Click();
    void MenuAboutClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void connectControls();
    void createStatusPanels();
    void reserveRoomForValues();
    void FormShow();
    void FormClose();
    void autoStartAfterFiles();
    void pingAnswered(bool answered);
    void EnableButtons(bool enabled);
    void addMemoLine(const QString &line);
    void replaceLastMemoLine(const QString &line);
    void sequenceFinished(bool success);
    void endAutoRun(int status);
    void dropBootFile();
    std::optional<QString> pickOneFile(const QString &pipeFilter);

    std::unique_ptr<Ui::TMainForm> m_ui;
    common::MessageBoxes &m_boxes;
    common::FileDialogs &m_dialogs;
    UpgradeSequence *m_sequence;
    netclient::Pinger *m_pinger;
    QLabel *m_tcpPanel;
    QLabel *m_httpPanel;
    QWidget *m_scanDialog = nullptr;
    QWidget *m_aboutBox = nullptr;

    CommandLine m_commandLine;
    bool m_autoStarted = false;
    bool m_placed = false;
    int m_exitStatus = ExitFailure;
    std::optional<BootFile> m_bootFile;
    std::optional<protocol::Bytes> m_webFile;
};

} // namespace tarn::flasher
