#pragma once

#include "bootfile.h"
#include "httpboottest.h"

#include "netclient/tcpclient.h"
#include "protocol/bytes.h"
#include "protocol/constants.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace tarn::common {
class MessageBoxes;
}
namespace tarn::protocol {
class PacketReassembler;
struct ReceivedPacket;
} // namespace tarn::protocol
namespace tarn::webload {
class WebUploadSession;
struct UploadResult;
} // namespace tarn::webload

namespace tarn::flasher {

enum class UpgradeState : int {
    CheckVersionFirst = -1,
    UploadBootFile = 0,
    TestBootFile = 1,
    ActivateBootFile = 2,
    ResetProcessor = 3,
    WaitFlashing = 4,
    UploadWebFile = 5,
};

// The module's ports; tests move them clear of services that may hold the usual ones.
struct ModulePorts {
    quint16 webLoad = protocol::WebLoadPort;
    quint16 main = protocol::MainPort;
    quint16 http = protocol::HttpPort;
};

// The module the window works on: set by a pick in the scan dialog and by the version read at
// the end of a flash. -1 and 0 until then.
struct KnownDevice {
    std::int32_t KnownDeviceType = -1;
    std::int32_t KnownDeviceVersion = 0;
};

// The upgrade of one module, driven by the timer and the connection's events: check the
// module's type and version, upload the boot file as the record "/hex.hex", read it back over
// HTTP, activate it, reset the module, wait while it flashes, read the new version, upload the
// web bundle. Either file may be missing. Every wait on the module is bounded; any failure ends
// the run with failed() and finished(false), and nothing is activated after it.
class UpgradeSequence : public QObject {
    Q_OBJECT
public:
    static constexpr int StepIntervalMs = 500;
    static constexpr int FlashTickMs = 1000;
    static constexpr int FlashWaitStart = 15;          // ticks of FlashTickMs before the version read
    static constexpr int DefaultStepTimeoutMs = 10000; // a step without any sign of the module

    explicit UpgradeSequence(common::MessageBoxes &boxes, QObject *parent = nullptr);
    ~UpgradeSequence() override;

    void setPorts(const ModulePorts &ports);
    void setStepTimeout(int milliseconds) { m_stepTimeoutMs = milliseconds; }
    void setAutoMode(bool autoMode) { m_autoMode = autoMode; }
    // A module that already runs the boot file's version (and passes its checks) ends the run
    // after the version read, with nothing sent to it: skipped() then holds. Off unless set.
    void setSkipCurrent(bool skip) { m_skipCurrent = skip; }
    // The version read after the reset must be the boot file's: a module that came back with
    // any other fails at that read, and versionMismatch() then holds. Off unless set.
    void setVerifyNewVersion(bool verify) { m_verifyNewVersion = verify; }
    bool skipped() const { return m_skipped; }
    bool versionMismatch() const { return m_versionMismatch; }

    // The run after Start's warning: at least one of the files must be given.
    void start(const QString &address, std::optional<BootFile> bootFile, std::optional<protocol::Bytes> webFile);
    bool isRunning() const { return m_running; }

    UpgradeState state() const { return m_state; }
    std::int32_t ReadDeviceType() const { return m_readDeviceType; }
    std::int32_t ReadDeviceVersion() const { return m_readDeviceVersion; }
    const KnownDevice &knownDevice() const { return m_known; }
    void setKnownDevice(const KnownDevice &known) { m_known = known; }

Q_SIGNALS:
    void memoLine(const QString &line);
    void lastMemoLineReplaced(const QString &line);
    void tcpPanelText(const QString &text);
    void httpPanelText(const QString &text);
    void progressChanged(int percent);
    void moduleStatus(const QString &text);
    void oldVersionText(const QString &text);
    // Why the run stopped, for a log; the operator has seen the memo, panels and boxes.
    void failed(const QString &reason);
    void finished(bool success);

private:
    // Events.
    void SequenceTimerTimer();
    void ClientSocketConnect();
    void ClientSocketRead(const QByteArray &block);
    void ClientSocketDisconnect();
    void ClientSocketError(netclient::TcpError error);
    void watchdogExpired();
    void httpTestFinished(HttpTestResult result);

    void RunStep();
    void ConnectTo(quint16 port);
    void DecodeVersionReply(const protocol::ReceivedPacket &packet);
    void uploadFinished(const webload::UploadResult &result);

    // One function per state for the connect and the disconnect events.
    void connectedCheckVersionFirst();
    void connectedUploadBootFile();
    void connectedActivateBootFile();
    void connectedResetProcessor();
    void connectedWaitFlashing();
    void connectedUploadWebFile();
    void disconnectedCheckVersionFirst();
    void disconnectedUploadBootFile();
    void disconnectedActivateBootFile();
    void disconnectedResetProcessor();
    void disconnectedWaitFlashing();
    void disconnectedUploadWebFile();
    void runTestBootFile();

    void sendVersionRead();
    bool versionReadComplete() const { return m_sawType && m_sawVersion; }
    void startUpload(protocol::Bytes buffer);
    bool uploadComplete() const;
    void nextStep(UpgradeState state, int intervalMs = StepIntervalMs);
    void armWatchdog();
    void succeed();
    void fail(const QString &reason, const QString &panelText = {});
    void stopTimers();

    common::MessageBoxes &m_boxes;
    netclient::TcpClient *m_client;
    QTimer *m_sequenceTimer;
    QTimer *m_watchdog;
    HttpBootTest *m_httpTest;
    std::unique_ptr<protocol::PacketReassembler> m_reassembler;
    webload::WebUploadSession *m_upload; // both uploads; it bounds its own waits

    ModulePorts m_ports;
    int m_stepTimeoutMs = DefaultStepTimeoutMs;
    bool m_autoMode = false;
    bool m_skipCurrent = false;
    bool m_verifyNewVersion = false;
    bool m_skipped = false;
    bool m_versionMismatch = false;
    bool m_running = false;
    QString m_address;
    std::optional<BootFile> m_bootFile;
    std::optional<protocol::Bytes> m_webFile;

    UpgradeState m_state = UpgradeState::CheckVersionFirst;
    int m_flashWaitSeconds = 0; // FlashWaitSeconds
    std::int32_t m_readDeviceType = 0;
    std::int32_t m_readDeviceVersion = 0;
    bool m_sawType = false; // in the version reply of the present connection
    bool m_sawVersion = false;
    KnownDevice m_known;
};

} // namespace tarn::flasher
