#pragma once

#include "bootfile.h"

#include "protocol/replyerror.h"

#include <QString>

// What the upgrade asks of whoever runs it, and the notices it hands over for the operator.
// The window answers with its message boxes, tarnctl with its flags and messages, the
// automatic run without asking.
namespace tarn::flasher {

// Something the operator is to acknowledge; noticeWords() words it.
struct UpgradeNotice {
    enum class Kind {
        FileRefused,     // a boot or web file refused, in the rule's own words
        ReplyFault,      // a reply of the module could not be read to its end (`replyError`)
        HttpUnreachable, // the read-back of the boot file found no web server
        NoDevice,        // nothing answered the ping at `address`
        NotANumber,      // a part of the address given is no number
    };
    Kind kind = Kind::FileRefused;
    BootFileRejection refusal;            // FileRefused
    QString address;                      // NoDevice; NotANumber: the part that is no number
    protocol::ReplyError replyError = {}; // ReplyFault
};

struct NoticeWords {
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::None;
};

NoticeWords noticeWords(const UpgradeNotice &notice);

// The warning before a run, worded once for every view that shows it.
NoticeWords startWarningWords();

// The words of the downgrade question (AskDowngrade's).
NoticeWords downgradeQuestionWords();

class UpgradePolicy {
public:
    virtual ~UpgradePolicy() = default;

    // Before a run sends anything: the operator is told not to cut power or network.
    virtual void warnBeforeStart() = 0;

    // The module runs a newer firmware of the same major number than the boot file: go on?
    virtual bool acceptDowngrade() = 0;

    virtual void tell(const UpgradeNotice &notice) = 0;
};

// What an upgrade does with a module of this type and version: the one decision that the run
// acts on and that a plan reports beforehand.
struct BootFileVerdict {
    enum class Action { Upgrade, Skip, Refuse };
    Action action = Action::Refuse;
    // Refuse: the rule's own words; Skip: the version the module already runs; Upgrade: empty,
    // or that it is a downgrade the policy accepted.
    QString reason;
};

// The boot file against the module (CheckFileForDevice): a refusal is told, the downgrade
// question asked; then, with `skipCurrent`, a module that already runs the file's version is
// skipped. The one place the window's file choice, the upgrade's own check and a plan go
// through.
BootFileVerdict judgeBootFile(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion,
                              bool skipCurrent, UpgradePolicy &policy);

// judgeBootFile without skipping: true when the file may go to the module.
bool acceptBootFileFor(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion,
                       UpgradePolicy &policy);

} // namespace tarn::flasher
