/*
 * Binds a TCP server to a configured address and port; nullopt means it listens, otherwise the
 * text names the address, port and socket error.
 */
#include "gate/listenat.h"

#include <QHostAddress>

namespace tarn::gate {

std::optional<QString> listenAt(QTcpServer &server, const Endpoint &endpoint)
{
    const QHostAddress address(QString::fromStdString(endpoint.host));
    if (!server.listen(address, endpoint.port))
        return QStringLiteral("cannot listen at %1:%2: %3")
            .arg(address.toString())
            .arg(endpoint.port)
            .arg(server.errorString());
    return std::nullopt;
}

} // namespace tarn::gate
