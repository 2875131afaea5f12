#pragma once

#include "bootfile.h"
#include "httpboottest.h"
#include "upgradefiles.h"
#include "upgradeoutcome.h"
#include "upgradepolicy.h"

#include "config/modulesession.h"
#include "protocol/bytes.h"
#include "protocol/constants.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace tarn::webload {
class WebUploadSession;
struct UploadResult;
} // namespace tarn::webload

namespace tarn::flasher {

// The module's ports; tests move them clear of services that may hold the usual ones.
struct ModulePorts {
    quint16 webLoad = protocol::WebLoadPort;
    quint16 main = protocol::MainPort;
    quint16 http = protocol::HttpPort;
};

// The state of the connection of the moment.
enum class LinkState { InvalidAddress, Connecting, Connected, Disconnected, Failed };

// A version reply walked to its end: the module's type and version, before the upgrade or
// after the reset.
struct VersionRead {
    std::int32_t deviceType = 0;
    std::int32_t version = 0;
    bool afterReset = false;
};

// The module the window works on: set by a pick in the scan dialog and by the version read at
// the end of a flash. -1 and 0 until then.
struct KnownDevice {
    std::int32_t KnownDeviceType = -1;
    std::int32_t KnownDeviceVersion = 0;
};

// The upgrade of one module, driven by the timer and the events of its module session: check the
// module's type and version, upload the boot file as the record "/hex.hex", read it back over
// HTTP, activate it, reset the module, wait while it flashes, read the new version, upload the
// web bundle. Either file may be missing. Every wait on the module is bounded; any failure ends
// the run with a failed outcome, and nothing is activated after it. What needs an answer (the
// warning before the start, a downgrade, a refusal) goes to the policy. The version reads and
// the reset are requests of the session's main port, each read answered by its own reply; the
// uploads and the activation go over its connection to the upload port.
class UpgradeSequence : public QObject {
    Q_OBJECT
public:
    static constexpr int StepIntervalMs = 500;
    static constexpr int FlashTickMs = 1000;
    static constexpr int FlashWaitStart = 15;          // ticks of FlashTickMs before the version read
    static constexpr int DefaultStepTimeoutMs = 10000; // a step without any sign of the module
    static constexpr int PollIntervalMs = 1000;        // between attempts to reach a rebooting module
    // From the reset's end to the version read: the countdown and its last tick.
    static constexpr int FlashWaitMs = (FlashWaitStart + 1) * FlashTickMs;

    explicit UpgradeSequence(UpgradePolicy &policy, QObject *parent = nullptr);
    ~UpgradeSequence() override;

    void setPorts(const ModulePorts &ports);
    // Who answers from now on (the automatic run puts its own answers in front of the view's).
    void setPolicy(UpgradePolicy &policy) { m_policy = &policy; }
    UpgradePolicy &policy() const { return *m_policy; }
    void setStepTimeout(int milliseconds) { m_stepTimeoutMs = milliseconds; }
    // A module that already runs the boot file's version (and passes its checks) ends the run
    // after the version read, with nothing sent to it, as Skipped. Off unless set.
    void setSkipCurrent(bool skip) { m_skipCurrent = skip; }
    // The version read after the reset must be the boot file's: a module that came back with
    // any other fails at that read, with versionMismatch in the outcome. Off unless set.
    void setVerifyNewVersion(bool verify) { m_verifyNewVersion = verify; }
    // After the fixed wait, a module that does not yet take the connection is asked again,
    // every PollIntervalMs, until `milliseconds` after the reset. 0 (the default): one attempt.
    void setRebootTimeout(int milliseconds) { m_rebootTimeoutMs = milliseconds; }
    // Where the module is looked for after the reset (the address it holds for then); the
    // address of start() unless set.
    void setAddressAfterReset(const QString &address) { m_addressAfterReset = address; }

    // Ends the run where nothing sent is left half-done: at once when no upload, activation or
    // reset is under way, else as soon as it has ended. The outcome is failed and interrupted.
    void stop();
    // Ends the run at once, whatever is under way.
    void abort();

    // The policy's warning first, then the run: at least one of the files must be given.
    void start(const QString &address, std::optional<BootFile> bootFile, std::optional<protocol::Bytes> webFile);
    // The same with the files made once for many runs: nothing of them is copied.
    void start(const QString &address, std::shared_ptr<const UpgradeImages> images);
    bool isRunning() const { return m_running; }

    UpgradeState state() const { return m_state; }
    const KnownDevice &knownDevice() const { return m_known; }
    void setKnownDevice(const KnownDevice &known) { m_known = known; }

Q_SIGNALS:
    // After the warning, before anything is sent.
    void started();
    void happened(const tarn::flasher::UpgradeEvent &event);
    void linkChanged(tarn::flasher::LinkState state);
    void httpStatus(const QString &text);   // the read-back's status (HttpBootTest)
    void progressChanged(int percent);      // of the upload under way
    void moduleStatus(const QString &text); // the module's own words during an upload
    void versionRead(const tarn::flasher::VersionRead &read);
    void finished(const tarn::flasher::UpgradeOutcome &outcome);

private:
    // Events.
    void SequenceTimerTimer();
    void ClientSocketConnect();
    void ClientSocketRead();
    void ClientSocketDisconnect();
    void ClientSocketError(netclient::TcpError error);
    void versionReplyFinished(const config::ModuleReply &reply);
    void strayReply(const config::MainPortReply &reply);
    void watchdogExpired();
    void httpTestFinished(HttpTestResult result);
    void uploadFinished(const webload::UploadResult &result);

    void RunStep();
    void ConnectTo(config::Port port);
    void DecodeVersionReply(const config::MainPortReply &reply);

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
    bool readsVersion() const;
    bool versionReadComplete() const { return m_sawType && m_sawVersion; }
    // Why the version read of the present connection came to nothing, `otherwise` when no
    // reply of it said.
    QString versionReadFailure(const QString &otherwise) const;
    void startUpload(std::shared_ptr<const protocol::Bytes> buffer);
    bool uploadComplete() const;
    void nextStep(UpgradeState state, int intervalMs = StepIntervalMs);
    void armWatchdog();
    void noAnswer();
    void succeed();
    void fail(const QString &reason, bool connectionFailed = false);
    void interrupt(const QString &reason);
    void abandonAttempt();
    bool changeUnderWay() const;
    // The module is not back yet: true when another attempt was scheduled.
    bool pollAgain(const QString &why);
    void report(UpgradeEventKind kind, int seconds = 0);
    void stopTimers();

    UpgradePolicy *m_policy;
    config::ModuleSession *m_session;
    QTimer *m_sequenceTimer;
    QTimer *m_watchdog;
    HttpBootTest *m_httpTest;
    webload::WebUploadSession *m_upload; // the session's, for both uploads

    ModulePorts m_ports;
    int m_stepTimeoutMs = DefaultStepTimeoutMs;
    bool m_skipCurrent = false;
    bool m_verifyNewVersion = false;
    int m_rebootTimeoutMs = 0;
    QString m_addressAfterReset;
    bool m_stopRequested = false;
    QElapsedTimer m_sinceReset;
    bool m_linkUp = false; // the present connection was established
    // An attempt to connect that the run no longer wants: whatever it comes to is ignored, and
    // a connection it makes is closed at once.
    bool m_connecting = false;
    UpgradeOutcome m_outcome;
    bool m_running = false;
    QString m_address;
    std::shared_ptr<const UpgradeImages> m_images; // never null while running

    UpgradeState m_state = UpgradeState::CheckVersionFirst;
    int m_flashWaitSeconds = 0; // FlashWaitSeconds
    std::int32_t m_readDeviceType = 0;
    std::int32_t m_readDeviceVersion = 0;
    bool m_sawType = false; // in the version reply of the present connection
    bool m_sawVersion = false;
    QPointer<config::ModuleReply> m_versionReply; // the version read of the present connection
    QString m_versionReplyLost;                   // how the connection ended under it, when it ended in a packet
    KnownDevice m_known;
};

} // namespace tarn::flasher
