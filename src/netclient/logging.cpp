#include "logging.h"

namespace tarn::netclient {

Q_LOGGING_CATEGORY(lcNet, "tarn.netclient", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetRaw, "tarn.netclient.raw", QtWarningMsg)

QByteArray traceHex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

} // namespace tarn::netclient
