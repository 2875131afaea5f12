#include "gate/gateway.h"

#include "gate/gatelog.h"
#include "gate/metricsserver.h"
#include "gate/modbusserver.h"

#include <chrono>

namespace tarn::gate {

namespace {

live::PollSettings pollSettings(const GateConfig &config, const ModuleConfig &module)
{
    live::PollSettings settings;
    settings.periodMs = module.pollMs;
    settings.staleMs = config.staleMs;
    if (config.mqtt) {
        // Only MQTT publishes changes; Modbus and metrics read the values as polled.
        settings.deadbandVolts = config.mqtt->deadbandVolts;
        settings.heartbeatS = config.mqtt->heartbeatS;
    }
    return settings;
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
        auto module = std::make_unique<Module>();
        module->poller = &m_poller.add(QString::fromStdString(entry.address), pollSettings(m_config, entry));
        module->id = entry.id;
        watch(*module);
        m_modules.push_back(std::move(module));
    }
    if (m_config.modbus) {
        m_modbus = std::make_unique<ModbusServer>(m_config.modbus->allow);
        for (std::size_t i = 0; i < m_modules.size(); ++i)
            m_modbus->addUnit(static_cast<std::uint8_t>(m_config.modules[i].unit), *m_modules[i]->poller);
        connect(m_modbus.get(), &ModbusServer::answered, this,
                [this](std::uint8_t unit, std::uint8_t function, std::optional<modbus::Exception> exception) {
                    const auto code = exception ? static_cast<std::uint8_t>(*exception) : std::uint8_t{0};
                    ++m_modbusRequests[{unit, function, code}];
                });
    }
    if (m_config.metrics)
        m_metrics = std::make_unique<MetricsServer>([this] { return renderMetrics(metrics()); });
    m_stopTimeout.setSingleShot(true);
    connect(&m_stopTimeout, &QTimer::timeout, this, &Gateway::finishStop);
}

Gateway::~Gateway() = default;

void Gateway::watch(Module &module)
{
    live::ModulePoller *poller = module.poller;
    connect(poller, &live::ModulePoller::polled, this, [&module](bool ok, std::chrono::microseconds duration) {
        if (ok)
            module.durations.observe(std::chrono::duration<double>(duration).count());
    });
    connect(poller, &live::ModulePoller::availabilityChanged, this, [this, poller](bool available) {
        const std::string id = moduleId(*poller);
        qCInfo(lcGateModule).noquote() << "module" << (id.empty() ? poller->address() : QString::fromStdString(id))
                                       << "at" << poller->address() << (available ? "online" : "offline");
    });
}

std::optional<ConfigError> Gateway::listen()
{
    if (m_modbus) {
        if (const auto refused = m_modbus->listen(m_config.modbus->listen)) {
            m_modbus.reset();
            return ConfigError{m_config.modbus->listenLine, "modbus.listen", refused->toStdString()};
        }
        qCInfo(lcGate) << "Modbus TCP at" << m_config.modbus->listen.host.c_str() << m_modbus->port();
    }
    if (m_metrics) {
        if (const auto refused = m_metrics->listen(m_config.metrics->listen)) {
            m_modbus.reset();
            m_metrics.reset();
            return ConfigError{m_config.metrics->listenLine, "metrics.listen", refused->toStdString()};
        }
        qCInfo(lcGate) << "metrics at" << m_config.metrics->listen.host.c_str() << m_metrics->port();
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
    if (m_stopping)
        return;
    m_stopping = true;
    // Nothing to wait for without MQTT: stopped() still comes from the event loop.
    m_stopTimeout.start(0);
}

void Gateway::finishStop()
{
    m_poller.stop();
    m_modbus.reset();
    m_metrics.reset();
    qCInfo(lcGate) << "stopped";
    Q_EMIT stopped();
}

std::string Gateway::moduleId(const live::ModulePoller &module) const
{
    for (const auto &entry : m_modules) {
        if (entry->poller == &module && entry->id)
            return *entry->id;
    }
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
        if (poller.hasValues())
            entry.values = poller.values();
        entry.polls = poller.pollCount();
        entry.errors = poller.errorCount();
        entry.durations = module->durations;
        if (poller.lastSuccess() != std::chrono::system_clock::time_point{})
            entry.lastSuccessSeconds = unixSeconds(poller.lastSuccess());
        out.modules.push_back(std::move(entry));
    }
    if (m_modbus)
        out.modbus = m_modbusRequests;
    return out;
}

quint16 Gateway::modbusPort() const
{
    return m_modbus ? m_modbus->port() : 0;
}

quint16 Gateway::metricsPort() const
{
    return m_metrics ? m_metrics->port() : 0;
}

} // namespace tarn::gate
