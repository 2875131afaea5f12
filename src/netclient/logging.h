#pragma once

#include <QLoggingCategory>

namespace tarn::netclient {

// Connection events and failures; "tarn.netclient.raw" adds a hex dump of every byte exchanged.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcNetRaw)

// Bytes as every trace writes them: upper-case hex pairs separated by spaces ("00 21 0A").
QByteArray traceHex(const QByteArray &bytes);

} // namespace tarn::netclient
