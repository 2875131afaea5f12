#pragma once

// The subcommands' name for the signals watcher that the upgrader's window shares.
#include "common/interruption.h"

namespace tarn::ctl {
using common::Interruption;
}
