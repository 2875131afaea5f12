#pragma once

#include "flashsetup.h"
#include "invocation.h"

#include <QStringList>

namespace tarn::ctl {

// A flash's runs, --parallel at a time, each module's row in the report as its run ends; exit 1
// when any module failed. Nothing is sent when the open-file limit cannot hold --parallel
// runs at once (exit 2).
int runFlashFleet(const Invocation &invocation, const QStringList &addresses, const FlashSetup &setup);

} // namespace tarn::ctl
