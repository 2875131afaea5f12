#pragma once

#include "flasher/bootfile.h"
#include "flasher/commandline.h"
#include "flasher/runprogress.h"
#include "flasher/upgradepolicy.h"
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
namespace tarn::discovery {
struct TModule;
}

namespace tarn::flasher {

class AutomaticRun;
struct AutomaticFiles;

// The upgrader's main window: the module's address and versions, the two files, Start, the
// memo of the sequence's steps and the status bar's TCP and HTTP panels.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(common::MessageBoxes &boxes, common::FileDialogs &dialogs, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Automatic mode: once shown, the window runs AutomaticRun (the files, the ping, the run)
    // and shows it, then closes itself.
    void setCommandLine(const CommandLine &commandLine);
    bool autoMode() const { return m_commandLine.autoMode; }
    // ExitOk once an automatic run did all it was asked; ExitFailed otherwise.
    int exitStatus() const;
    AutomaticRun *automaticRun() const { return m_automaticRun; }

    void setScanDialog(QWidget *scanDialog) { m_scanDialog = scanDialog; }
    void setAboutBox(QWidget *aboutBox) { m_aboutBox = aboutBox; }
    void setModulePorts(const ModulePorts &ports);
    // How long after its reset a module slow to reboot is waited for; RebootBoundMs unless set.
    void setRebootTimeout(int milliseconds);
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
    // Every memo line as it is written, a rewritten last line included.
    void memoLineWritten(const QString &line);

public Q_SLOTS:
    // SIGINT or SIGTERM number `count` (common::Interruption): a run is stopped as closing the
    // window stops it, and the window closes at its end. False when no run is left to wait for:
    // the program may end at once, boxes on screen included.
    bool interrupted(int count);

    void StartBClick();
    void ScanBClick();
    void BOpenFileBinClick();
    void BOpenFileWebClick();
    void ResetARP1Click();
    void MenuAboutClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void connectControls();
    void createStatusPanels();
    void reserveRoomForValues();
    void greyAddressField();
    void FormShow();
    void FormClose();
    void showFiles(const AutomaticFiles &files);
    void EnableButtons(bool enabled);
    void addMemoLine(const QString &line);
    void replaceLastMemoLine(const QString &line);
    void sequenceStarted();
    void sequenceEvent(const UpgradeEvent &event);
    void showLink(LinkState state);
    void showProgress();
    void uploadProgress(int percent);
    void showVersionRead(const VersionRead &read);
    void sequenceFinished(const UpgradeOutcome &outcome);
    void endAutoRun(int status);
    void dropBootFile();
    void clearLastRun();
    bool mayCloseDuringRun();
    void stopRun(const QString &line, int count);
    void holdBootFile(const QString &path, BootFile file);
    void holdWebFile(const QString &path, protocol::Bytes content);
    void showNotice(const NoticeWords &words, QWidget *parent = nullptr);
    std::optional<QString> pickOneFile(const QString &caption, const QString &pipeFilter);

    // The window's answers: its boxes. The automatic run puts its own in front (AutomaticPolicy).
    class Policy final : public UpgradePolicy {
    public:
        explicit Policy(TMainForm &form)
            : m_form(form)
        {
        }
        void warnBeforeStart() override;
        bool acceptDowngrade() override;
        void tell(const UpgradeNotice &notice) override;

    private:
        TMainForm &m_form;
    };

    std::unique_ptr<Ui::TMainForm> m_ui;
    common::MessageBoxes &m_boxes;
    common::FileDialogs &m_dialogs;
    Policy m_policy;
    UpgradeSequence *m_sequence;
    AutomaticRun *m_automaticRun = nullptr;
    RunProgress m_progress;
    QLabel *m_tcpPanel;
    QLabel *m_httpPanel;
    QWidget *m_scanDialog = nullptr;
    QWidget *m_aboutBox = nullptr;

    CommandLine m_commandLine;
    bool m_autoStarted = false;
    bool m_placed = false;
    int m_rebootTimeoutMs = RebootBoundMs;
    bool m_retryLineShown = false; // the memo's last line is the wait for a module slow to reboot
    bool m_asking = false;         // the close question is on screen
    bool m_closeWhenEnded = false; // the run was stopped to close the window
    std::optional<BootFile> m_bootFile;
    std::optional<protocol::Bytes> m_webFile;
};

} // namespace tarn::flasher
