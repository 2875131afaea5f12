#pragma once

#include "gate/core/gateconfig.h"
#include "gate/core/modbusframe.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tarn::live {
class ModulePoller;
}

// Modbus TCP for the gateway: one unit per module, answered from its poller; clients outside
// the allowed networks are refused as they connect.
namespace tarn::gate {

class ModbusServer : public QObject {
    Q_OBJECT

public:
    // A client beyond this many is refused at connect: each one holds a socket and a frame.
    static constexpr int MaxClients = 64;

    explicit ModbusServer(std::vector<Network> allow, QObject *parent = nullptr);
    ~ModbusServer() override;

    // The module behind `unit` (1..247); the poller outlives the server.
    void addUnit(std::uint8_t unit, live::ModulePoller &poller);

    // Listens at the endpoint; the reason, in words, when it cannot (an address in use).
    std::optional<QString> listen(const Endpoint &endpoint);
    quint16 port() const;

Q_SIGNALS:
    // Every request answered: its unit, function code and the exception if one was answered.
    void answered(std::uint8_t unit, std::uint8_t function, std::optional<tarn::gate::modbus::Exception> exception);

private:
    void acceptClients();
    bool allowed(const QHostAddress &peer) const;

    QTcpServer m_server;
    std::vector<Network> m_allow;
    std::map<std::uint8_t, live::ModulePoller *> m_units;
    int m_clients = 0;

    friend class ModbusClient;
};

} // namespace tarn::gate
