#pragma once

#include "flashsetup.h"
#include "invocation.h"

#include "flasher/upgradeoutcome.h"
#include "flasher/upgradesequence.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// One module's upgrade within a flash: what it holds while it runs, and what is left of it for
// its summary row.
namespace tarn::ctl {

struct ModuleRun {
    std::size_t index = 0; // its place among the addresses given
    QString address;
    std::optional<QString> newAddress; // the stored address it takes at the reset, when another
    // Declared before the sequence, which holds a reference to it: it goes after the sequence.
    std::unique_ptr<RunPolicy> policy;
    std::unique_ptr<flasher::UpgradeSequence> sequence;
    flasher::UpgradeOutcome outcome;
    QString step, error;
    bool started = false;
    bool done = false;
    // The address it answers at since its reset, when it took another: only a module that was
    // reset has taken its stored address.
    std::optional<QString> movedTo() const { return outcome.resetSent ? newAddress : std::nullopt; }
    // Where the module answers once the run is over.
    QString addressNow() const { return movedTo().value_or(address); }
};

// Starts the run: the module's settings are read first (with a boot file), then its sequence
// starts; `run.done` once it has ended, which may be before this returns.
void startRun(const Invocation &invocation, ModuleRun &run, const FlashSetup &setup, const bool &stopping);

// A run that never reached its sequence, interrupted before it began.
void endUnstarted(ModuleRun &run);

QString versionText(const std::optional<std::int32_t> &version);

} // namespace tarn::ctl
