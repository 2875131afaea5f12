#pragma once

#include "bootfile.h"

#include <QString>

// What the upgrade asks of whoever runs it, and the notices it hands over for the operator.
// The window answers with its message boxes, tarnctl with its flags and messages, the
// automatic run without asking.
namespace tarn::flasher {

// Something the operator is to acknowledge; noticeWords() words it.
struct UpgradeNotice {
    enum class Kind {
        FileRefused,     // a boot or web file refused, in the rule's own words
        UnknownVariable, // a reply of the module named a variable the upgrader does not know
        HttpUnreachable, // the read-back of the boot file found no web server
        NoDevice,        // nothing answered the ping at `address`
    };
    Kind kind = Kind::FileRefused;
    BootFileRejection refusal; // FileRefused
    QString address;           // NoDevice
};

enum class NoticeIcon { None, Warning, Error };

struct NoticeWords {
    QString caption;
    QString text;
    NoticeIcon icon = NoticeIcon::None;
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

// The boot file against the module (CheckFileForDevice): a refusal is told, the downgrade
// question asked; true when the file may go to the module. The one place both the window's
// file choice and the upgrade's own check go through.
bool acceptBootFileFor(const BootFile &file, std::int32_t deviceType, std::int32_t deviceVersion,
                       UpgradePolicy &policy);

} // namespace tarn::flasher
