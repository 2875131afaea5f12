#pragma once

#include "bootfile.h"
#include "httpboottest.h"
#include "upgradepolicy.h"

#include "netclient/tcpclient.h"
#include "protocol/bytes.h"
#include "protocol/constants.h"
#include "protocol/replyerror.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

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

// What happened in a run, in order; eventText() words each as the memo and tarnctl show it.
enum class UpgradeEventKind {
    VersionCheckStarted, // connected for a version read, before or after the reset
    BootUploadStarted,
    BootUploaded,
    BootUploadCut, // the module ended the upload before its last block
    BootTestStarted,
    BootTestPassed,
    BootTestFailed,
    ActivationStarted,
    Activated,
    ResetStarted,
    ResetDone,
    FlashWaitStarted, // `seconds` to wait
    FlashWaitTick,    // `seconds` left: it rewrites the wait's line
    WebUploadStarted,
    WebUploaded,
    WebUploadCut,
    AlreadyCurrent, // the module already runs `version`: nothing is sent
};

struct UpgradeEvent {
    UpgradeEventKind kind;
    int seconds = 0;          // FlashWaitStarted, FlashWaitTick
    std::int32_t version = 0; // AlreadyCurrent
    bool replacesLast() const { return kind == UpgradeEventKind::FlashWaitTick; }
};

QString eventText(const UpgradeEvent &event);

// The state of the connection of the moment.
enum class LinkState { InvalidAddress, Connecting, Connected, Disconnected, Failed };

// A version reply walked to its end: the module's type and version, before the upgrade or
// after the reset.
struct VersionRead {
    std::int32_t deviceType = 0;
    std::int32_t version = 0;
    bool afterReset = false;
};

enum class UpgradeResult { Upgraded, WebUploaded, Skipped, Failed };

// How a run ended.
struct UpgradeOutcome {
    UpgradeResult result = UpgradeResult::Failed;
    UpgradeState step = UpgradeState::CheckVersionFirst; // where a failed run stopped
    QString reason;                                      // why it failed, for a log
    bool versionMismatch = false; // failed: the module came back with another version than the file's
    bool interrupted = false;     // failed: stopped by stop() or abort()
    bool bootUploadBegun = false; // the boot record's upload started: it replaces the module's pages
    bool bootUploaded = false;    // ... and ended with its last block
    bool activationSent = false;  // the module was told to take the new firmware
    bool resetSent = false;
    bool webUploadBegun = false;
    bool webUploaded = false;
    std::optional<std::int32_t> versionBefore; // as read at the start (boot file runs only)
    std::optional<std::int32_t> versionAfter;  // as read after the reset
    bool succeeded() const { return result != UpgradeResult::Failed; }
    // Anything sent that alters the module: an upload begun, an activation, a reset.
    bool changedModule() const { return bootUploadBegun || activationSent || resetSent || webUploadBegun; }
};

// What the module serves as its web pages after a run: nothing touched them, the given bundle
// replaced them whole, only the boot image's record (a boot image travels as a one-file bundle
// and replaces them), or not known (a bundle's upload began and did not finish).
enum class WebPages { Kept, Replaced, ReplacedByBootImage, Unknown };
WebPages webPagesAfter(const UpgradeOutcome &outcome);

// One plain sentence on how the run ended, with the firmware version before and after where
// they are known; `knownVersion` stands for the version before when the run read none.
QString outcomeText(const UpgradeOutcome &outcome, std::optional<std::int32_t> knownVersion = std::nullopt);

// The refusal of a module address that is not four dotted numbers.
QString invalidAddressText(const QString &address);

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
// the run with a failed outcome, and nothing is activated after it. What needs an answer (the
// warning before the start, a downgrade, a refusal) goes to the policy.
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
    bool isRunning() const { return m_running; }

    UpgradeState state() const { return m_state; }
    std::int32_t ReadDeviceType() const { return m_readDeviceType; }
    std::int32_t ReadDeviceVersion() const { return m_readDeviceVersion; }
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
    void fail(const QString &reason, bool connectionFailed = false);
    void interrupt(const QString &reason);
    bool changeUnderWay() const;
    // The module is not back yet: true when another attempt was scheduled.
    bool pollAgain(const QString &why);
    QString cutReplyText() const;
    void report(UpgradeEventKind kind, int seconds = 0);
    void stopTimers();

    UpgradePolicy *m_policy;
    netclient::TcpClient *m_client;
    QTimer *m_sequenceTimer;
    QTimer *m_watchdog;
    HttpBootTest *m_httpTest;
    std::unique_ptr<protocol::PacketReassembler> m_reassembler;
    webload::WebUploadSession *m_upload; // both uploads; it bounds its own waits

    ModulePorts m_ports;
    int m_stepTimeoutMs = DefaultStepTimeoutMs;
    bool m_skipCurrent = false;
    bool m_verifyNewVersion = false;
    int m_rebootTimeoutMs = 0;
    QString m_addressAfterReset;
    bool m_stopRequested = false;
    QElapsedTimer m_sinceReset;
    bool m_linkUp = false; // the present connection was established
    UpgradeOutcome m_outcome;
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
    std::optional<protocol::ReplyError> m_replyCut; // of the version reply of the present connection
    std::size_t m_bytesCut = 0;                     // held of a packet when the connection ended
    KnownDevice m_known;
};

} // namespace tarn::flasher
