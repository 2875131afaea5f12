#pragma once

#include "invocation.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarn::ctl {

// --parallel N of the subcommands that take several modules (flash has its own).
const QCommandLineOption &parallelOption();
inline constexpr int DefaultParallel = 16;

// One module's share of a subcommand: what it does with one address, written through
// `invocation` as the single-module run writes it; its exit status.
using ModuleWork = std::function<int(Invocation &invocation, const QString &address)>;

// Runs `work` on each of `addresses`. One address: exactly as the single-module subcommand,
// straight to the outputs. Several: --parallel at a time, each on its own connection, all in
// this one event loop; then, in the order named, each module's result lines prefixed with its
// address, a line for each that failed and a summary line (text), or one document (JSON):
//   {"modules": [DOCUMENT, ...], "summary": {"modules": 3, "done": 2, "failed": ["A.B.C.D"]}}
// each DOCUMENT the module's own, as the subcommand writes it for one (its "error" included).
// ExitFailed when any module failed, ExitUsage (nothing sent) for a wrong --parallel.
int runOnModules(Invocation &invocation, const QStringList &addresses, const ModuleWork &work);

// The help text's paragraph on several modules, for each such subcommand's details.
QString severalModulesHelp();
// Its first part, the forms of ADDR..., for subcommands that run their modules their own way.
QString addressEntriesHelp();

} // namespace tarn::ctl
