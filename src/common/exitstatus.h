#pragma once

// The exit status of the tools' programs, as their help and manual pages document it: every
// subcommand of tarnctl and the upgrader's automatic run.
namespace tarn::common {

enum ExitStatus : int {
    ExitOk = 0,     // everything asked was done (and any interactive session)
    ExitFailed = 1, // a module or a step failed (the message names it)
    ExitUsage = 2,  // the command line was wrong, or not enough for an automatic run; nothing was sent
};

} // namespace tarn::common
