#pragma once

#include "gate/core/gateconfig.h"

#include <QString>
#include <QTcpServer>

#include <optional>

namespace tarn::gate {

// Listens at the endpoint; the reason, in words, when it cannot (an address in use).
std::optional<QString> listenAt(QTcpServer &server, const Endpoint &endpoint);

} // namespace tarn::gate
