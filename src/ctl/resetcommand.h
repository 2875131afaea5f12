#pragma once

#include "invocation.h"

#include "protocol/result.h"

#include <QCommandLineOption>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarn::ctl {

class ModuleLink;

// How long a module that resets may take to answer again: reset, set --reset and flash.
const QCommandLineOption &rebootTimeoutOption();
inline constexpr int DefaultRebootTimeoutS = 60;
// --reboot-timeout in milliseconds; nothing, with the usage error written, for a value that is
// not a whole number of seconds from `fewestSeconds` to an hour.
std::optional<int> readRebootTimeout(Invocation &invocation, int fewestSeconds = 1);

// Where the module of a link (its settings read) answers after a reset: the address its settings
// hold, said on standard error when it is not the one it is reached at; or why nothing could
// reach it there (no host's address: 0.0.0.0, a broadcast, multicast or above), and then
// nothing is to be sent.
struct AddressAfterReset {
    QString address;
    std::optional<QString> unreachable;
};
AddressAfterReset addressAfterReset(const Invocation &invocation, ModuleLink &link);

// A module that answered again after its reset.
struct ModuleBack {
    std::optional<QString> newAddress; // where it answers, when not where it was reached before
    QString version;
};

// Resets the module of `link` (open on the main port, its settings read) and waits for it at
// the address its settings hold: it must drop the connection (it resets), then answer a
// settings read within `rebootTimeoutMs`, asked again once a second until then.
protocol::Result<ModuleBack, Failure> resetAndWait(const Invocation &invocation, ModuleLink &link, int rebootTimeoutMs);

// {"newAddress", "version"}.
QJsonObject moduleBackJson(const ModuleBack &back);
// "ADDR: reset, back at version 1.9" (or "..., back at NEWADDR, version 1.9").
QString moduleBackLine(const QString &address, const ModuleBack &back);

} // namespace tarn::ctl
