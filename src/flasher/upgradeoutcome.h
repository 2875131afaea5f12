#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What an upgrade run reports as it goes and how it ended, and the words the memo, the status
// bar and tarnctl give them.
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

} // namespace tarn::flasher
