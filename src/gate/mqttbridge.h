#pragma once

#include "gate/core/gateconfig.h"
#include "gate/core/hadiscovery.h"

#include "live/values.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

struct mosquitto;
struct mosquitto_message;

namespace tarn::live {
class ModulePoller;
class Poller;
} // namespace tarn::live

// The gateway's MQTT face: every module's states and availability retained under the base,
// Home Assistant's discovery, and commands carried out through the module's poller.
//
// libmosquitto runs on the Qt event loop, without a thread of its own: its socket is watched
// by notifiers (reads, and writes while it has packets to send) and its housekeeping (keep-
// alives, resends) runs on a timer. A lost or refused connection is made again after a
// back-off from one second doubling to half a minute; at every connect, and whenever Home
// Assistant announces itself, everything is published again.
namespace tarn::gate {

class MqttBridge : public QObject {
    Q_OBJECT

public:
    // `moduleId` names a module's topic level; empty while it is not known yet (a module named
    // by its MAC before its first good poll). The poller outlives the bridge.
    MqttBridge(const MqttConfig &config, live::Poller &poller,
               std::function<std::string(const live::ModulePoller &)> moduleId, QObject *parent = nullptr);
    ~MqttBridge() override;

    // Starts connecting; false with the reason when the client cannot be set up (a password
    // file that is not taken, TLS files libmosquitto refuses).
    bool start(QString *error);
    // Publishes offline for the bridge and every module, disconnects once the broker has them
    // (or after a few seconds), then emits stopped().
    void stop();
    bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void connectedChanged(bool connected);
    void stopped();

private:
    struct ModuleState {
        std::unordered_map<std::string, double> publishedVolts; // by state topic
        bool discovered = false;
        std::uint32_t discoveredInputs = 0; // line directions of the configs published
        protocol::MacBytes discoveredMac{};
        protocol::DeviceKind discoveredKind = protocol::DeviceKind::Unknown;
    };

    void connectToBroker();
    void scheduleReconnect();
    void watchSocket();
    void unwatchSocket();
    void onReadable();
    void onWritable();
    void onHousekeeping();
    void updateWriteWatch();
    void connectionLost(int rc);

    void onConnect(int rc);
    void onDisconnect(int rc);
    void onMessage(const mosquitto_message &message);
    void onPublished(int mid);

    void publish(const std::string &topic, const std::string &payload);
    void publishEverything();
    void publishModule(live::ModulePoller &module);
    void publishStates(live::ModulePoller &module, const std::string &id, bool onlyVolts);
    void publishDiscovery(live::ModulePoller &module, const std::string &id);
    void onChanged(live::ModulePoller &module, const live::Change &change);
    void onCommand(const std::string &id, std::string_view path, std::string_view payload);
    void onHeartbeat();
    void finishStop();

    MqttConfig m_config;
    live::Poller &m_poller;
    std::function<std::string(const live::ModulePoller &)> m_moduleId;
    mqtt::Discovery m_discovery;
    std::string m_password;

    mosquitto *m_client = nullptr;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping;
    QTimer m_reconnect;
    QTimer m_heartbeat;
    QTimer m_stopTimeout;
    int m_backoffMs;
    bool m_started = false;
    bool m_connected = false;
    bool m_stopping = false;
    std::set<int> m_unacknowledged; // the offline messages stop() waits for
    std::map<const live::ModulePoller *, ModuleState> m_modules;

    friend struct MqttCallbacks;
};

} // namespace tarn::gate
