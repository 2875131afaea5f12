#pragma once

#include "gate/core/gateconfig.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>
#include <string>

// The metrics endpoint: GET /metrics over HTTP/1.1, the text that `render` gives at the time of
// each request; any other path is 404. One request per connection, then the connection closes.
namespace tarn::gate {

class MetricsServer : public QObject {
    Q_OBJECT

public:
    // Scrapers come one or two at a time; each client holds a socket and up to a head's bytes.
    static constexpr int MaxClients = 16;
    // A client that has not sent its whole request by then is closed (a slow or stuck client
    // never holds a place for long).
    static constexpr int RequestTimeoutMs = 10000;

    explicit MetricsServer(std::function<std::string()> render, QObject *parent = nullptr);
    ~MetricsServer() override;

    // The reason, in words, when it cannot listen at the endpoint (an address in use).
    std::optional<QString> listen(const Endpoint &endpoint);
    quint16 port() const;
    void close();

private:
    void acceptClients();

    QTcpServer m_server;
    std::function<std::string()> m_render;
    int m_clients = 0;

    friend class MetricsClient;
};

} // namespace tarn::gate
