#pragma once

#include <QLoggingCategory>

namespace tarn::netclient {

// Connection events and failures; "tarn.netclient.raw" adds a hex dump of every byte exchanged.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcNetRaw)

} // namespace tarn::netclient
