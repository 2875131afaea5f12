/*
 * Connects the modules of a live::Poller with an MQTT broker, all on the Qt event loop. start()
 * sets up the client and follows the modules' signals; socket notifiers and a one-second timer
 * then drive libmosquitto, whose callbacks come back into the bridge from within those calls. An
 * accepted connection subscribes and publishes everything, after which changes go out as retained
 * messages. Incoming set messages queue per module and are written one at a time. A lost
 * connection leads to scheduleReconnect(), while stop() publishes offline, waits for the
 * acknowledgements and ends in finishStop().
 */
#include "gate/mqttbridge.h"

#include "gate/core/mqtttopics.h"

#include "live/modulepoller.h"
#include "live/poller.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcGateMqtt, "tarn.gate.mqtt", QtInfoMsg)

namespace tarn::gate {

namespace {

// The pings that keep the connection go out from mosquitto_loop_misc(), so HousekeepingMs has to
// stay well below this.
inline constexpr int KeepAliveS = 30;
// The waits run 1, 2, 4, 8 and 16 s, then 30 s, since the doubled 32 s is cut to the last one.
inline constexpr int FirstBackoffMs = 1000;
inline constexpr int LastBackoffMs = 30'000;
inline constexpr int HousekeepingMs = 1000;
// The longest that stop() waits for a broker that acknowledges nothing.
inline constexpr int StopTimeoutMs = 3000;
// At QoS 1 the broker acknowledges each message, which is what onPublished() relies on to tell
// stop() that the offline messages have arrived.
inline constexpr int QoS = 1;
// Messages on their way to the broker at once; the rest wait in the client's queue.
inline constexpr unsigned MaxInflight = 100;
// Reads or writes handled per notification, so that a busy broker never holds the loop long.
inline constexpr int PacketsPerWake = 64;
// Commands for one module waiting their turn; more are refused, so that a flood holds no memory.
inline constexpr std::size_t MaxPendingCommands = 64;

void initLibrary()
{
    // The static's initialiser runs once per process, however many bridges start.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

// A topic level for Home Assistant's node ids: letters, digits, _ and - only.
std::string nodeIdOf(const std::string &text)
{
    std::string node = text;
    // Characters are replaced, not dropped: "gate.1" becomes "gate_1", and so would "gate 1". The
    // cast matters because std::isalnum is undefined for a negative char, as in UTF-8 text.
    std::replace_if(
        node.begin(), node.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-'; }, '_');
    return node;
}

// A module id as one topic level: anything that would reach into other topics is no id.
bool isTopicLevel(const std::string &id)
{
    // A slash would add a level, + and # are wildcards that may not be published to, and a NUL
    // would cut the topic short once it is passed as a C string.
    return !id.empty() && id.find_first_of("/+#") == std::string::npos && id.find('\0') == std::string::npos;
}

QString words(int rc)
{
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

// libmosquitto's callbacks, with the bridge as their user data.
struct MqttCallbacks {
    // The void pointer is the one given to mosquitto_new(). These run inside a libmosquitto call,
    // so what they lead to must not pull the client from under that call.
    static void connected(mosquitto *, void *bridge, int rc) { static_cast<MqttBridge *>(bridge)->onConnect(rc); }
    static void disconnected(mosquitto *, void *bridge, int rc) { static_cast<MqttBridge *>(bridge)->onDisconnect(rc); }
    static void message(mosquitto *, void *bridge, const mosquitto_message *message)
    {
        static_cast<MqttBridge *>(bridge)->onMessage(*message);
    }
    static void published(mosquitto *, void *bridge, int mid) { static_cast<MqttBridge *>(bridge)->onPublished(mid); }
};

// Only prepares: no client exists and no timer runs until start().
MqttBridge::MqttBridge(const MqttConfig &config, live::Poller &poller,
                       std::function<std::string(const live::ModulePoller &)> moduleId, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_poller(poller)
    , m_moduleId([moduleId = std::move(moduleId)](const live::ModulePoller &module) {
        // An id that cannot be a topic level becomes the empty string, the same value as an id not
        // known yet, so the publishing methods need a single check to pass over such a module.
        std::string id = moduleId(module);
        return isTopicLevel(id) ? id : std::string();
    })
    , m_backoffMs(FirstBackoffMs)
{
    m_discovery.prefix = m_config.discoveryPrefix;
    m_discovery.base = m_config.base;
    m_discovery.gatewayId = nodeIdOf(m_config.clientId);
    m_discovery.gatewayVersion = QCoreApplication::applicationVersion().toStdString();

    m_housekeeping.setInterval(HousekeepingMs);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttBridge::onHousekeeping);
    // Single shot, because each failed attempt arms the timer again with its own, longer wait.
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &MqttBridge::connectToBroker);
    connect(&m_heartbeat, &QTimer::timeout, this, &MqttBridge::onHeartbeat);
    m_stopTimeout.setSingleShot(true);
    connect(&m_stopTimeout, &QTimer::timeout, this, &MqttBridge::finishStop);
}

MqttBridge::~MqttBridge()
{
    // The notifiers are switched off before mosquitto_destroy() closes the descriptor they watch.
    unwatchSocket();
    if (m_client != nullptr)
        mosquitto_destroy(m_client);
}

// Only a set-up failure returns false. A broker that cannot be reached is no failure here:
// connectToBroker() logs it, schedules another attempt, and start() still returns true.
bool MqttBridge::start(QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (m_started)
        return fail(QStringLiteral("the MQTT bridge runs already"));
    initLibrary();
    // The true asks for a clean session: the broker forgets the subscriptions with the connection,
    // which is why onConnect() makes them each time.
    m_client = mosquitto_new(m_config.clientId.c_str(), true, this);
    if (m_client == nullptr)
        return fail(QStringLiteral("cannot make an MQTT client"));
    mosquitto_connect_callback_set(m_client, &MqttCallbacks::connected);
    mosquitto_disconnect_callback_set(m_client, &MqttCallbacks::disconnected);
    mosquitto_message_callback_set(m_client, &MqttCallbacks::message);
    mosquitto_publish_callback_set(m_client, &MqttCallbacks::published);
    mosquitto_max_inflight_messages_set(m_client, MaxInflight);

    if (!m_config.username.empty()) {
        std::string password;
        if (!m_config.passwordFile.empty()) {
            auto secret = readSecretFile(m_config.passwordFile);
            if (!secret)
                return fail(QStringLiteral("mqtt.password_file %1: %2")
                                .arg(QString::fromStdString(m_config.passwordFile),
                                     QString::fromStdString(secret.error().why)));
            password = std::move(secret).value();
        }
        // A null password sends the user name alone, which differs from sending an empty password.
        const int rc = mosquitto_username_pw_set(m_client, m_config.username.c_str(),
                                                 m_config.passwordFile.empty() ? nullptr : password.c_str());
        // libmosquitto has its own copy by now. The overwrite stands ahead of the check of rc so
        // that the failing path passes through it too.
        std::fill(password.begin(), password.end(), '\0');
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("mqtt.username: %1").arg(words(rc)));
    }
    if (!m_config.caFile.empty()) {
        const auto orNull = [](const std::string &path) { return path.empty() ? nullptr : path.c_str(); };
        // A key that wants a pass phrase is refused rather than asked for on a terminal the
        // daemon does not have.
        const auto noPassPhrase = [](char *, int, int, void *) { return 0; };
        // Certificate and key go together: libmosquitto refuses one without the other. With
        // neither, the CA file alone serves to verify the broker.
        const int rc = mosquitto_tls_set(m_client, m_config.caFile.c_str(), nullptr, orNull(m_config.certFile),
                                         orNull(m_config.keyFile), noPassPhrase);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("mqtt TLS files: %1").arg(words(rc)));
    }
    const std::string offline(mqtt::Offline);
    const std::string will = mqtt::bridgeStatusTopic(m_config.base);
    // The will travels in the connect packet, so it has to be set before connecting. The broker
    // publishes it when the connection ends without a clean disconnect, on the same topic that
    // publishEverything() sets to online.
    mosquitto_will_set(m_client, will.c_str(), static_cast<int>(offline.size()), offline.data(), QoS, true);

    for (live::ModulePoller *module : m_poller.modules()) {
        // Makes the module's entry. References into a std::map stay valid when others are added,
        // which the methods holding a ModuleState reference depend on.
        m_modules[module];
        connect(module, &live::ModulePoller::changed, this,
                [this, module](const live::Change &change) { onChanged(*module, change); });
        // The poller emits a snapshot when a module comes online, so this publishes the whole
        // module again after each absence. The signals stay connected across broker connections;
        // the slots test m_connected instead.
        connect(module, &live::ModulePoller::snapshot, this, [this, module] {
            if (m_connected && !m_stopping)
                publishModule(*module);
        });
    }
    // Zero turns the heartbeat off. The timer runs whether or not the broker is there, and
    // onHeartbeat() passes over the ticks in between.
    if (m_config.heartbeatS > 0) {
        m_heartbeat.setInterval(m_config.heartbeatS * 1000);
        m_heartbeat.start();
    }
    m_started = true;
    m_housekeeping.start();
    connectToBroker();
    return true;
}

void MqttBridge::connectToBroker()
{
    if (m_stopping)
        return;
    // Success means only that the connection has begun. Whether the broker accepts it comes later,
    // through a read, in onConnect().
    const int rc = mosquitto_connect_async(m_client, m_config.broker.host.c_str(), m_config.broker.port, KeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_client) < 0) {
        // errno is read before anything is logged, since later calls may overwrite it.
        const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : words(rc);
        qCWarning(lcGateMqtt).noquote() << QStringLiteral("%1 the broker at %2:%3: %4")
                                               .arg(QLatin1String("cannot reach"),
                                                    QString::fromStdString(m_config.broker.host))
                                               .arg(m_config.broker.port)
                                               .arg(why);
        scheduleReconnect();
        return;
    }
    // Each attempt opens a new socket, so the notifiers are set up anew every time.
    watchSocket();
}

// One loss can arrive here twice, from connectionLost() and from the call that onDisconnect()
// queues. The test for a running timer keeps it to one attempt and one doubling of the wait.
void MqttBridge::scheduleReconnect()
{
    unwatchSocket();
    if (m_stopping || m_reconnect.isActive())
        return;
    m_reconnect.start(m_backoffMs);
    m_backoffMs = std::min(2 * m_backoffMs, LastBackoffMs);
}

// Needs an open socket, which connectToBroker() has checked. A new write notifier starts enabled,
// and a socket is writable nearly all the time, so updateWriteWatch() has to follow at once or the
// loop would spin.
void MqttBridge::watchSocket()
{
    const int fd = mosquitto_socket(m_client);
    if (m_readNotifier && m_readNotifier->socket() == fd) {
        updateWriteWatch();
        return;
    }
    unwatchSocket();
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &MqttBridge::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &MqttBridge::onWritable);
    updateWriteWatch();
}

void MqttBridge::unwatchSocket()
{
    // The notifiers may be the ones whose signal runs now: they go once the loop is back.
    for (auto *notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->disconnect(this);
            // Ownership passes to the event loop and the pointer becomes null, which the other
            // methods read as "no socket watched". Disabling and disconnecting come first, so that
            // no late signal reaches the bridge.
            notifier->release()->deleteLater();
        }
    }
}

// Has to run after whatever may queue packets or close the socket. Without it, packets could wait
// with nobody watching for room to write, or a notifier could stay on a closed descriptor.
void MqttBridge::updateWriteWatch()
{
    // libmosquitto closes its socket itself when a connection ends (a disconnect, an error).
    if (m_readNotifier && (m_client == nullptr || mosquitto_socket(m_client) != m_readNotifier->socket()))
        unwatchSocket();
    // Null when the lines above have just dropped both notifiers.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_client != nullptr && mosquitto_want_write(m_client));
}

void MqttBridge::onReadable()
{
    // onConnect(), onMessage(), onPublished() and onDisconnect() may all run before this returns,
    // so the members can differ afterwards.
    const int rc = mosquitto_loop_read(m_client, PacketsPerWake);
    if (rc != MOSQ_ERR_SUCCESS)
        connectionLost(rc);
    else
        updateWriteWatch();
}

void MqttBridge::onWritable()
{
    // Once the last packet is out, updateWriteWatch() switches this notifier off again.
    const int rc = mosquitto_loop_write(m_client, PacketsPerWake);
    if (rc != MOSQ_ERR_SUCCESS)
        connectionLost(rc);
    else
        updateWriteWatch();
}

// Does nothing during a back-off, when no socket is watched. Otherwise it also finds a broker that
// has gone silent: a ping left unanswered makes mosquitto_loop_misc() fail, though the socket
// itself reports nothing.
void MqttBridge::onHousekeeping()
{
    if (m_client == nullptr || !m_readNotifier)
        return;
    const int rc = mosquitto_loop_misc(m_client);
    if (rc != MOSQ_ERR_SUCCESS)
        connectionLost(rc);
    else
        updateWriteWatch();
}

void MqttBridge::connectionLost(int rc)
{
    // While stopping, an error is just another way for the connection to end, so it completes the
    // stop instead of starting a new attempt.
    if (m_stopping) {
        finishStop();
        return;
    }
    const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : words(rc);
    if (m_connected) {
        qCWarning(lcGateMqtt).noquote() << "lost the broker:" << why;
        // Cleared before the signal, so that a receiver asking isConnected() gets the new state.
        m_connected = false;
        Q_EMIT connectedChanged(false);
    } else {
        qCWarning(lcGateMqtt).noquote() << QStringLiteral("%1 the broker at %2:%3: %4")
                                               .arg(QLatin1String("cannot connect to"),
                                                    QString::fromStdString(m_config.broker.host))
                                               .arg(m_config.broker.port)
                                               .arg(why);
    }
    scheduleReconnect();
}

void MqttBridge::onConnect(int rc)
{
    if (rc != 0) {
        qCWarning(lcGateMqtt).noquote() << "the broker refused the connection:"
                                        << QString::fromUtf8(mosquitto_connack_string(rc));
        return; // the broker closes the connection, and a read sees it
    }
    // Only an accepted connection resets the wait. A broker that can be reached but refuses the
    // login still meets growing delays.
    m_backoffMs = FirstBackoffMs;
    // Has to be set before publishEverything(), because publish() drops whatever comes while it is
    // false.
    m_connected = true;
    qCInfo(lcGateMqtt).noquote() << "connected to the broker at"
                                 << QString::fromStdString(m_config.broker.host) + u':'
            + QString::number(m_config.broker.port);
    const std::string base = m_config.base;
    // Every pattern ends in "set": the bridge hears commands only, such as base/m1/line/3/set.
    for (const std::string &pattern : {base + "/+/line/+/set", base + "/+/output/+/set", base + "/+/threshold/set"})
        mosquitto_subscribe(m_client, nullptr, pattern.c_str(), QoS);
    if (m_config.discovery)
        mosquitto_subscribe(m_client, nullptr, mqtt::assistantStatusTopic(m_discovery).c_str(), QoS);
    publishEverything();
    Q_EMIT connectedChanged(true);
}

void MqttBridge::onDisconnect(int rc)
{
    if (m_stopping) {
        // Queued, because this runs inside a libmosquitto call and finishStop() takes down the
        // notifiers that may have led here.
        QMetaObject::invokeMethod(this, &MqttBridge::finishStop, Qt::QueuedConnection);
        return;
    }
    if (m_connected) {
        qCWarning(lcGateMqtt).noquote() << "lost the broker:" << words(rc);
        m_connected = false;
        Q_EMIT connectedChanged(false);
    }
    // From within a read or write: the socket is closed once it returns.
    QMetaObject::invokeMethod(this, &MqttBridge::scheduleReconnect, Qt::QueuedConnection);
}

// The topic and payload belong to libmosquitto and last only for this call, so the views must not
// be kept; onCommand() copies what it queues. The payload has no terminating NUL, hence the
// explicit length.
void MqttBridge::onMessage(const mosquitto_message &message)
{
    if (m_stopping || message.topic == nullptr)
        return;
    const std::string_view topic(message.topic);
    const std::string_view payload(static_cast<const char *>(message.payload),
                                   message.payload == nullptr ? 0 : static_cast<std::size_t>(message.payloadlen));
    if (m_config.discovery && topic == mqtt::assistantStatusTopic(m_discovery)) {
        // Home Assistant has just started, so discovery and states go out once more. Its offline
        // message needs no answer.
        if (payload == mqtt::Online)
            publishEverything();
        return;
    }
    // With base "tarn", the topic "tarn/m1/line/3/set" leaves "m1/line/3/set", split into the id
    // "m1" and the path "line/3/set". The slash in the prefix keeps "tarnish/m1" from matching.
    const std::string prefix = m_config.base + "/";
    if (topic.substr(0, prefix.size()) != prefix)
        return;
    std::string_view rest = topic.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return;
    onCommand(std::string(rest.substr(0, slash)), rest.substr(slash + 1), payload);
}

void MqttBridge::onPublished(int mid)
{
    // Outside a stop the set is empty and nothing is erased. During one, the last acknowledgement
    // ends the wait.
    if (m_unacknowledged.erase(mid) > 0 && m_unacknowledged.empty() && m_stopping)
        finishStop();
}

// Without a connection the message is dropped, not kept: the next connect publishes the current
// values anyway. All messages are retained, so a later subscriber gets the last one at once, and
// an empty payload removes what the broker holds.
void MqttBridge::publish(const std::string &topic, const std::string &payload)
{
    if (!m_connected)
        return;
    int mid = 0;
    const int rc =
        mosquitto_publish(m_client, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), QoS, true);
    // Message ids are recorded only while stopping, since nothing else waits for acknowledgements.
    if (rc != MOSQ_ERR_SUCCESS)
        qCWarning(lcGateMqtt).noquote() << "cannot publish" << QString::fromStdString(topic) << ":" << words(rc);
    else if (m_stopping)
        m_unacknowledged.insert(mid);
    // libmosquitto may not have written the whole packet, and the write notifier then has to send
    // the rest.
    updateWriteWatch();
}

void MqttBridge::publishEverything()
{
    // Replaces the retained offline that the will or an earlier stop() left on this topic.
    publish(mqtt::bridgeStatusTopic(m_config.base), std::string(mqtt::Online));
    if (m_config.discovery) {
        const mqtt::Message gateway = mqtt::gatewayConfig(m_discovery);
        publish(gateway.topic, gateway.payload);
    }
    for (live::ModulePoller *module : m_poller.modules())
        publishModule(*module);
}

// Availability goes out as soon as the id is known. Discovery and states wait for the first good
// poll, because the configs are built from the module's kind, MAC and line directions.
void MqttBridge::publishModule(live::ModulePoller &module)
{
    const std::string id = m_moduleId(module);
    if (id.empty())
        return;
    publish(mqtt::availabilityTopic(m_config.base, id),
            std::string(module.isAvailable() ? mqtt::Online : mqtt::Offline));
    if (!module.hasValues())
        return;
    if (m_config.discovery)
        publishDiscovery(module, id);
    publishStates(module, id, false);
}

void MqttBridge::publishDiscovery(live::ModulePoller &module, const std::string &id)
{
    const live::ModuleValues &values = module.values();
    ModuleState &state = m_modules[&module];
    // A line that turned while the broker was away has its old config removed first.
    if (state.discovered && state.discoveredMac == values.mac && state.discoveredKind == values.kind) {
        // Only the removals, those with an empty payload, are taken from this list; the full set
        // of configs follows below.
        for (const mqtt::Message &config :
             mqtt::directionChangeConfigs(m_discovery, id, values, state.discoveredInputs))
            if (config.payload.empty())
                publish(config.topic, config.payload);
    }
    for (const mqtt::Message &config : mqtt::moduleConfigs(m_discovery, id, values))
        publish(config.topic, config.payload);
    // Records what the broker holds now, which onChanged() and the next call compare the
    // directions with.
    state.discovered = true;
    state.discoveredInputs = values.lineInputs;
    state.discoveredMac = values.mac;
    state.discoveredKind = values.kind;
}

// With onlyVolts, only the values that a deadband can hold back are sent.
void MqttBridge::publishStates(live::ModulePoller &module, const std::string &id, bool onlyVolts)
{
    ModuleState &state = m_modules[&module];
    live::forEachValue(module.values(), [&](live::ValueKind kind, int index, const live::Value &value) {
        if (onlyVolts && !live::movesInVolts(kind))
            return;
        const std::string topic = mqtt::stateTopic(m_config.base, id, kind, index);
        // Remembers what the topic shows, as the reference for the deadband in onChanged().
        if (const double *volts = std::get_if<double>(&value))
            state.publishedVolts[topic] = *volts;
        publish(topic, mqtt::statePayload(kind, value));
    });
}

void MqttBridge::onChanged(live::ModulePoller &module, const live::Change &change)
{
    // Initial changes follow a snapshot or the first word on availability; the snapshot's slot has
    // published those values already.
    if (!m_connected || m_stopping || change.initial)
        return;
    const std::string id = m_moduleId(module);
    if (id.empty())
        return;
    const std::string topic = mqtt::stateTopic(m_config.base, id, change.kind, change.index);
    ModuleState &state = m_modules[&module];
    if (live::movesInVolts(change.kind)) {
        const double volts = std::get<double>(change.after);
        const auto published = state.publishedVolts.find(topic);
        // The comparison is with the value last published, not with the previous reading, so a
        // slow drift adds up: after 1.00 V went out, readings of 1.03 and 1.06 V are both held
        // against 1.00. Heartbeats, and topics without a published value, skip the test.
        if (!change.heartbeat && published != state.publishedVolts.end()
            && !mqtt::beyondDeadband(published->second, volts, m_config.deadbandVolts))
            return;
        state.publishedVolts[topic] = volts;
    }
    publish(topic, mqtt::statePayload(change.kind, change.after));
    // A line that turns needs other configs: the old ones are removed and the new ones published.
    // The directions are recorded afterwards, so that the next turn is compared with this one.
    if (change.kind == live::ValueKind::Direction && m_config.discovery && state.discovered) {
        const live::ModuleValues &values = module.values();
        for (const mqtt::Message &config :
             mqtt::directionChangeConfigs(m_discovery, id, values, state.discoveredInputs))
            publish(config.topic, config.payload);
        state.discoveredInputs = values.lineInputs;
    }
}

// Nothing reaches the module until its id is found, the command parses and the queue has room. A
// command refused on the way is logged and dropped, with no message back to the sender.
void MqttBridge::onCommand(const std::string &id, std::string_view path, std::string_view payload)
{
    const QString named = QString::fromStdString(m_config.base + "/" + id + "/") + QString::fromUtf8(path);
    const auto &modules = m_poller.modules();
    // Ids are asked for anew each time, since a module's may become known only after its first
    // good poll.
    const auto found = std::find_if(modules.begin(), modules.end(),
                                    [&](const live::ModulePoller *module) { return m_moduleId(*module) == id; });
    if (found == modules.end()) {
        qCInfo(lcGateMqtt).noquote().nospace() << named << ": no module has that id; nothing sent";
        return;
    }
    auto command = mqtt::parseCommand(path, payload);
    if (const auto *why = std::get_if<std::string>(&command)) {
        qCInfo(lcGateMqtt).noquote().nospace() << named << ": " << QString::fromStdString(*why) << "; nothing sent";
        return;
    }
    ModuleState &state = m_modules[*found];
    // The command being written has left the queue already, so one in progress and 64 waiting are
    // the most a module can have.
    if (state.commands.size() >= MaxPendingCommands) {
        qCWarning(lcGateMqtt).noquote().nospace() << named << ": too many commands wait for this module; nothing sent";
        return;
    }
    state.commands.push_back({std::get<mqtt::Command>(command), id, named});
    // Starts the command now if no write is in progress. Otherwise it stays queued until that
    // write's outcome arrives.
    runCommands(**found);
}

// At most one write per module is in progress, marked by `writing`. The loop goes round again only
// for commands that were dropped; after a write has been sent, the outcome callback carries on.
void MqttBridge::runCommands(live::ModulePoller &module)
{
    ModuleState &state = m_modules[&module];
    while (!state.writing && !state.commands.empty() && !m_stopping) {
        const PendingCommand pending = std::move(state.commands.front());
        state.commands.pop_front();
        // Tested when the command's turn comes, as the module may have gone away since it was
        // queued.
        if (!module.isAvailable() || !module.hasValues()) {
            qCInfo(lcGateMqtt).noquote().nospace() << pending.topic << ": the module is not available; nothing sent";
            continue;
        }
        // Built from the values of this moment, so a command takes account of what the one before
        // it changed.
        auto write = mqtt::commandWrite(pending.command, module.values());
        if (const auto *why = std::get_if<std::string>(&write)) {
            qCInfo(lcGateMqtt).noquote().nospace()
                << pending.topic << ": " << QString::fromStdString(*why) << "; nothing sent";
            continue;
        }
        ModuleWrite made = std::get<ModuleWrite>(std::move(write));
        // Set before write(), since an outcome delivered from within it would clear the flag first
        // and leave it set for good.
        state.writing = true;
        // The outcome may come after the bridge or the module is gone, so the callback holds
        // guarded pointers and looks the state up again.
        const QPointer<MqttBridge> self(this);
        const QPointer<live::ModulePoller> target(&module);
        module.write(std::move(made.request), std::move(made.shown), [self, target, pending](auto outcome) {
            MqttBridge *const bridge = self.data();
            live::ModulePoller *const poller = target.data();
            if (!bridge || !poller)
                return;
            // Cleared for every outcome, ahead of the early return below; otherwise one unanswered
            // write would block the module's queue.
            bridge->m_modules[poller].writing = false;
            // The next command from the event loop: done() may come from within write() itself.
            QMetaObject::invokeMethod(
                bridge,
                [self, target] {
                    MqttBridge *const later = self.data();
                    live::ModulePoller *const again = target.data();
                    if (later && again)
                        later->runCommands(*again);
                },
                Qt::QueuedConnection);
            using Outcome = live::ModulePoller::WriteOutcome;
            // No fresh reading exists, so nothing is published; the next command has been posted
            // already.
            if (outcome == Outcome::NoAnswer || outcome == Outcome::NotAvailable) {
                qCWarning(lcGateMqtt).noquote().nospace() << pending.topic << ": the module did not answer the write";
                return;
            }
            if (outcome == Outcome::NotShown)
                qCWarning(lcGateMqtt).noquote().nospace()
                    << pending.topic << ": the module's read does not show the write";
            // The state as the module's read shows it: the new one, or the old one back for a
            // client that showed the command's value already.
            live::forEachValue(poller->values(), [&](live::ValueKind kind, int index, const live::Value &value) {
                if (kind == pending.command.kind && index == pending.command.index)
                    bridge->publish(mqtt::stateTopic(bridge->m_config.base, pending.id, kind, index),
                                    mqtt::statePayload(kind, value));
            });
        });
    }
}

// Repeats voltages even if unchanged. Modules that are offline are left out, so that old readings
// do not look fresh.
void MqttBridge::onHeartbeat()
{
    if (!m_connected || m_stopping)
        return;
    for (live::ModulePoller *module : m_poller.modules()) {
        const std::string id = m_moduleId(*module);
        if (!id.empty() && module->isAvailable() && module->hasValues())
            publishStates(*module, id, true);
    }
}

void MqttBridge::stop()
{
    if (m_stopping)
        return;
    // Set before the offline messages go out: publish() records message ids only while this is
    // true, and module changes are held back from here on.
    m_stopping = true;
    m_reconnect.stop();
    m_heartbeat.stop();
    if (!m_connected) {
        unwatchSocket();
        m_housekeeping.stop();
        // Queued, so that stopped() does not arrive while the caller is still inside stop().
        QMetaObject::invokeMethod(this, &MqttBridge::stopped, Qt::QueuedConnection);
        return;
    }
    for (live::ModulePoller *module : m_poller.modules()) {
        const std::string id = m_moduleId(*module);
        if (!id.empty())
            publish(mqtt::availabilityTopic(m_config.base, id), std::string(mqtt::Offline));
    }
    // Last, once each module with a known id has been marked offline.
    publish(mqtt::bridgeStatusTopic(m_config.base), std::string(mqtt::Offline));
    // Started before finishStop() can run, which reads a running timer as leave to wait for the
    // disconnect.
    m_stopTimeout.start(StopTimeoutMs);
    // If no publish succeeded, no acknowledgement will come to end the wait.
    if (m_unacknowledged.empty())
        finishStop();
}

// Usually runs twice. The first pass sends the disconnect and returns; the second, from the
// disconnect callback, a lost connection or the time-out, cleans up. If the time-out brings the
// first pass, its timer is no longer active and both parts run at once.
void MqttBridge::finishStop()
{
    if (!m_stopping || m_client == nullptr)
        return;
    if (m_connected) {
        // The offline messages are with the broker: a clean disconnect, which drops the will.
        m_connected = false;
        mosquitto_disconnect(m_client);
        updateWriteWatch();
        Q_EMIT connectedChanged(false);
        if (m_stopTimeout.isActive() && m_readNotifier)
            return; // the disconnect callback, or the time-out, comes back here
    }
    m_stopTimeout.stop();
    m_housekeeping.stop();
    unwatchSocket();
    // Several paths can end here for one stop; the flag lets only the first emit stopped().
    if (m_started) {
        m_started = false;
        Q_EMIT stopped();
    }
}

} // namespace tarn::gate
