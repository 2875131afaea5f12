#pragma once

#include "bootfile.h"

#include "protocol/bytes.h"
#include "protocol/result.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The files an upgrade takes, accepted by one set of rules for the window, its automatic run
// and tarnctl.
namespace tarn::flasher {

// A file refused, in the rule's own words, and by which of the rules: by its name (missing or
// misnamed), as unreadable (the message then names the file itself) or by its content.
struct FileRefusal {
    enum class Rule { Name, Read, Content };
    BootFileRejection rejection;
    Rule rule = Rule::Name;
};

// The boot file at `path`: it must exist and be named *.bin (checkBootFileName), be readable
// and hold a valid header (ParseBootFile). Its fit to a module is checked apart
// (acceptBootFileFor), once the module is known.
protocol::Result<BootFile, FileRefusal> loadBootFile(const QString &path);

// The upgrader's web bundle at `path`: it must exist, be named exactly *.web
// (webload::classifyBundleName) and be readable; its bytes go to the module as they are.
protocol::Result<protocol::Bytes, FileRefusal> loadWebFile(const QString &path);

// The files of an upgrade in the forms a run sends and checks them, made once and never changed:
// every run of a fleet holds the same one, so a thousand modules cost one copy of each file.
struct UpgradeImages {
    std::optional<BootFile> boot;
    std::shared_ptr<const protocol::Bytes> bootRecord; // the one-file bundle that carries it (BootRecord)
    QByteArray bootReadBack;                           // what the module's web server serves for it
    std::shared_ptr<const protocol::Bytes> web;
};

// At least one of the files; a boot file as ParseBootFile accepted it.
std::shared_ptr<const UpgradeImages> makeUpgradeImages(std::optional<BootFile> boot,
                                                       std::optional<protocol::Bytes> web);

} // namespace tarn::flasher
