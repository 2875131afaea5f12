#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tarn::common {

// Starts a program with its arguments and returns at once. Tests pass their own to see the
// command without running it.
using ProcessLauncher = std::function<void(const QString &program, const QStringList &arguments)>;

// Starts the program detached, its output discarded: nothing is awaited or reported, and a
// program that is missing or fails passes silently.
void startDetachedSilently(const QString &program, const QStringList &arguments);

// Deletes the PC's neighbour (ARP) entry of the module's address, so that the next connection
// resolves its hardware address afresh: starts "ip neigh flush to ADDR". Only a valid dotted
// IPv4 address is passed, rewritten in plain decimal as one argument of its own (iproute2 would
// read "010" as octal); any other text starts nothing. Nothing is awaited or reported.
void ResetARPEntry(const QString &addressText, const ProcessLauncher &launch = startDetachedSilently);

} // namespace tarn::common
