#pragma once

#include "gate/core/gateconfig.h"
#include "gate/core/metricstext.h"
#include "gate/core/modbusframe.h"

#include "live/poller.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn::gate {

class MetricsServer;
class ModbusServer;
class MqttBridge;

// The gateway of one configuration: one poller for all its modules and, as the file asks, the
// Modbus server (a unit per module), the metrics endpoint and the MQTT bridge over it.
//
// listen() binds every listener before start() polls anything, so that a listen address in use
// ends the program before a module is asked a thing; stop() ends MQTT first (the bridge says
// "offline" while it still may) and then the rest.
class Gateway : public QObject {
    Q_OBJECT

public:
    // The longest stop() waits for the broker to take the bridge's goodbye.
    static constexpr int StopTimeoutMs = 5000;

    explicit Gateway(GateConfig config, QObject *parent = nullptr);
    ~Gateway() override;

    // Binds the listeners the configuration names and sets up the MQTT client; the first that
    // cannot be, by its line and key (nothing then listens).
    std::optional<ConfigError> listen();
    void start();
    // Ends MQTT, the polls and the listeners; stopped() follows, once.
    void stop();

    // A module's `id` for MQTT topics and metric labels: the file's id, else its MAC as 12
    // lower-case hexadecimal digits once a poll has read it; empty before that.
    std::string moduleId(const live::ModulePoller &module) const;

    GateMetrics metrics() const;
    quint16 modbusPort() const;
    quint16 metricsPort() const;

Q_SIGNALS:
    void stopped();

private:
    struct Module {
        live::ModulePoller *poller = nullptr;
        PollDurations durations;
    };

    void watch(Module &module);
    void countModbusRequest(std::uint8_t unit, std::uint8_t function, std::optional<modbus::Exception> exception);
    void finishStop();

    GateConfig m_config;
    live::Poller m_poller;
    std::vector<std::unique_ptr<Module>> m_modules;
    // Asked at every change the bridge publishes: by the poller, the file's id if it has one.
    std::unordered_map<const live::ModulePoller *, std::optional<std::string>> m_configuredIds;
    std::unique_ptr<ModbusServer> m_modbus;
    std::unique_ptr<MetricsServer> m_metrics;
    std::unique_ptr<MqttBridge> m_mqtt;
    std::map<ModbusRequestKey, std::uint64_t> m_modbusRequests;
    QTimer m_stopTimeout;
    bool m_stopping = false;
    bool m_stopped = false;
};

// A MAC as 12 lower-case hexadecimal digits, the default id of a module.
std::string macId(const protocol::MacBytes &mac);

} // namespace tarn::gate
