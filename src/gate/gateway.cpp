/*
 * Runs the gateway: it polls the configured modules and offers their values over Modbus TCP, a
 * metrics page and MQTT, building only the faces the configuration names. All faces share one set
 * of pollers. The owner calls listen() to open the faces, start() to begin polling and stop() to
 * end; stop() returns at once, and the stopped() signal follows from finishStop(). Log lines,
 * metrics and the MQTT bridge all take a module's name from moduleId(), so they agree on it.
 */
#include "gate/gateway.h"

#include "gate/gatelog.h"
#include "gate/metricsserver.h"
#include "gate/modbusserver.h"
#include "gate/mqttbridge.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tarn::gate {

using namespace Qt::StringLiterals;

namespace {

live::PollSettings pollSettings(const GateConfig &config, const ModuleConfig &module)
{
    live::PollSettings settings;
    settings.periodMs = module.pollMs;
    settings.staleMs = config.staleMs;
    // Every change reaches the MQTT bridge, which keeps its own deadband and heartbeat.
    return settings;
}

using modbus::Function;
// countModbusRequest checks against this list: a function served but not entered here would be
// counted as function 0.
inline constexpr std::array<Function, 9> ServedFunctions{
    Function::ReadCoils,          Function::ReadDiscreteInputs,     Function::ReadHoldingRegisters,
    Function::ReadInputRegisters, Function::WriteSingleCoil,        Function::WriteSingleRegister,
    Function::WriteMultipleCoils, Function::WriteMultipleRegisters, Function::EncapsulatedInterface,
};

QString endpointText(const std::string &host, quint16 port)
{
    return QStringLiteral("%1:%2").arg(QString::fromStdString(host)).arg(port);
}

double unixSeconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

std::string macId(const protocol::MacBytes &mac)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string id;
    // Two digits a byte, high half first and without separators: 0x0A becomes "0a", so the length
    // does not depend on the values.
    for (const std::uint8_t byte : mac) {
        id.push_back(Digits[byte >> 4]);
        id.push_back(Digits[byte & 0x0F]);
    }
    return id;
}

Gateway::Gateway(GateConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    for (const ModuleConfig &entry : m_config.modules) {
        // watch() gives a slot a reference to this Module. Holding it by unique_ptr keeps its
        // address fixed while m_modules grows.
        auto module = std::make_unique<Module>();
        module->poller = &m_poller.add(QString::fromStdString(entry.address), pollSettings(m_config, entry));
        watch(*module);
        m_configuredIds.emplace(module->poller, entry.id);
        m_modules.push_back(std::move(module));
    }
    if (m_config.modbus) {
        m_modbus = std::make_unique<ModbusServer>(m_config.modbus->allow);
        // The loop above adds one Module per entry in the same order, so index i means the same
        // module in both vectors.
        for (std::size_t i = 0; i < m_modules.size(); ++i)
            m_modbus->addUnit(static_cast<std::uint8_t>(m_config.modules[i].unit), *m_modules[i]->poller);
        connect(m_modbus.get(), &ModbusServer::answered, this, &Gateway::countModbusRequest);
    }
    // The callback takes a fresh snapshot each time it is called, and it captures this, so the
    // server must not outlive the gateway.
    if (m_config.metrics)
        m_metrics = std::make_unique<MetricsServer>([this] { return renderMetrics(metrics()); });
    if (m_config.mqtt) {
        m_mqtt = std::make_unique<MqttBridge>(*m_config.mqtt, m_poller,
                                              [this](const live::ModulePoller &module) { return moduleId(module); });
        connect(m_mqtt.get(), &MqttBridge::stopped, this, &Gateway::finishStop);
    }
    m_stopTimeout.setSingleShot(true);
    connect(&m_stopTimeout, &QTimer::timeout, this, &Gateway::finishStop);
}

Gateway::~Gateway()
{
    // The faces first, then the polls: nothing is told of a module that is being taken down.
    m_mqtt.reset();
    m_modbus.reset();
    m_metrics.reset();
    m_poller.stop();
}

void Gateway::watch(Module &module)
{
    live::ModulePoller *poller = module.poller;
    connect(poller, &live::ModulePoller::polled, this, [&module](bool ok, std::chrono::microseconds duration) {
        // Failed polls are left out, so the histogram times good polls only. It is kept in
        // seconds: 2500 microseconds is observed as 0.0025.
        if (ok)
            module.durations.observe(std::chrono::duration<double>(duration).count());
    });
    connect(poller, &live::ModulePoller::availabilityChanged, this, [this, poller](bool available) {
        // The id is looked up at each change, not once in watch(), because a module without a
        // configured id only gets one from its first values.
        const std::string id = moduleId(*poller);
        // A module named by its MAC before its first good poll is named by its address alone.
        const QString named = id.empty() ? u"module at %1"_s.arg(poller->address())
                                         : u"module %1 at %2"_s.arg(QString::fromStdString(id), poller->address());
        qCInfo(lcGateModule).noquote() << named << (available ? "online" : "offline");
    });
}

void Gateway::countModbusRequest(std::uint8_t unit, std::uint8_t function, std::optional<modbus::Exception> exception)
{
    // A client picks the unit and function bytes: those the gateway does not serve are counted
    // together (as 0), so that no client can make the series grow without bound.
    const bool knownUnit = std::any_of(m_config.modules.begin(), m_config.modules.end(),
                                       [unit](const ModuleConfig &module) { return module.unit == unit; });
    const bool knownFunction =
        std::find(ServedFunctions.begin(), ServedFunctions.end(), static_cast<modbus::Function>(function))
        != ServedFunctions.end();
    // Modbus exception codes start at 1, which leaves 0 free to mean a normal answer.
    const auto code = exception ? static_cast<std::uint8_t>(*exception) : std::uint8_t{0};
    // A new key starts from zero. Function 3 sent to unit 200, which no module has, and answered
    // with exception 10 is counted under {0, 3, 10}.
    ++m_modbusRequests[{knownUnit ? unit : std::uint8_t{0}, knownFunction ? function : std::uint8_t{0}, code}];
}

std::optional<ConfigError> Gateway::listen()
{
    // A face that cannot open takes down those opened before it, so after an error no port is left
    // listening.
    if (m_modbus) {
        if (const auto refused = m_modbus->listen(m_config.modbus->listen)) {
            m_modbus.reset();
            return ConfigError{m_config.modbus->listenLine, "modbus.listen", refused->toStdString()};
        }
        // The port is read back from the server, as a configured port of 0 would let the system
        // choose one.
        qCInfo(lcGate).noquote() << "Modbus TCP at" << endpointText(m_config.modbus->listen.host, m_modbus->port());
    }
    if (m_metrics) {
        if (const auto refused = m_metrics->listen(m_config.metrics->listen)) {
            m_modbus.reset();
            m_metrics.reset();
            return ConfigError{m_config.metrics->listenLine, "metrics.listen", refused->toStdString()};
        }
        qCInfo(lcGate).noquote() << "metrics at"
                                 << u"http://%1/metrics"_s.arg(
                                        endpointText(m_config.metrics->listen.host, m_metrics->port()));
    }
    if (m_mqtt) {
        QString why;
        if (!m_mqtt->start(&why)) {
            m_modbus.reset();
            m_metrics.reset();
            m_mqtt.reset();
            return ConfigError{0, "mqtt", why.toStdString()};
        }
    }
    return std::nullopt;
}

void Gateway::start()
{
    m_poller.start();
    qCInfo(lcGate) << "polling" << m_modules.size() << "module(s)";
}

void Gateway::stop()
{
    // A second call must not restart the timer and so put off the end.
    if (m_stopping)
        return;
    m_stopping = true;
    if (m_mqtt) {
        // The bridge says offline while the modules are still polled, then stopped() ends the
        // rest; its own wait for the broker is bounded, and this one bounds it again.
        m_stopTimeout.start(StopTimeoutMs);
        // The timer is started before this call, so that finishStop() can cancel it even if the
        // bridge reports stopped() straight away.
        m_mqtt->stop();
    } else {
        // Nothing to wait for: stopped() still comes from the event loop.
        m_stopTimeout.start(0);
    }
}

void Gateway::finishStop()
{
    // Both the bridge's stopped() and the timer lead here, and the first to arrive does the work.
    // Without a call to stop() neither has any effect.
    if (!m_stopping || m_stopped)
        return;
    m_stopped = true;
    m_stopTimeout.stop();
    // The bridge is left for the destructor, since this may be running inside its own stopped()
    // signal, where deleting the sender is not allowed.
    m_poller.stop();
    m_modbus.reset();
    m_metrics.reset();
    qCInfo(lcGate) << "stopped";
    // Emitted last, so a slot finds the polls ended and the ports closed.
    Q_EMIT stopped();
}

std::string Gateway::moduleId(const live::ModulePoller &module) const
{
    // A configured id wins over the MAC. With neither an id nor values yet the result is empty,
    // and callers have to expect that.
    const auto configured = m_configuredIds.find(&module);
    if (configured != m_configuredIds.end() && configured->second)
        return *configured->second;
    return module.hasValues() ? macId(module.values().mac) : std::string();
}

GateMetrics Gateway::metrics() const
{
    GateMetrics out;
    for (const auto &module : m_modules) {
        const live::ModulePoller &poller = *module->poller;
        ModuleMetrics entry;
        entry.id = moduleId(poller);
        // A module never read and without an id of its own has no name to label it with yet.
        if (entry.id.empty())
            continue;
        entry.up = poller.isAvailable();
        // Values are copied whenever there are any, even from a module now offline; entry.up tells
        // the two cases apart.
        if (poller.hasValues())
            entry.values = poller.values();
        entry.polls = poller.pollCount();
        entry.errors = poller.errorCount();
        entry.durations = module->durations;
        // A time point still at the epoch means no poll has succeeded, and the field then keeps
        // its default instead of reporting 1970.
        if (poller.lastSuccess() != std::chrono::system_clock::time_point{})
            entry.lastSuccessSeconds = unixSeconds(poller.lastSuccess());
        out.modules.push_back(std::move(entry));
    }
    // Without a Modbus server the field keeps its default, which is also the case once
    // finishStop() has closed it.
    if (m_modbus)
        out.modbus = m_modbusRequests;
    if (m_mqtt)
        out.mqttConnected = m_mqtt->isConnected();
    return out;
}

quint16 Gateway::modbusPort() const
{
    // Gives 0 when Modbus is not configured, and also after a failed listen() or a stop, since
    // both reset the server.
    return m_modbus ? m_modbus->port() : 0;
}

quint16 Gateway::metricsPort() const
{
    return m_metrics ? m_metrics->port() : 0;
}

} // namespace tarn::gate
