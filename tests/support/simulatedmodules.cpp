/*
 * Prepares options, module settings and faults for a simulator inside the test process, and starts
 * it. A refusal is logged as a warning and reaches the caller as false or a null pointer.
 */
#include "simulatedmodules.h"

#include <QtGlobal>

namespace tarn::test {

protocol::Ipv4Bytes ipv4Bytes(const QHostAddress &address)
{
    const quint32 value = address.toIPv4Address();
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

sim::SimOptions inProcessOptions(const sim::Ports &ports)
{
    sim::SimOptions options;
    options.listenForBroadcast = false;
    options.ports = ports;
    return options;
}

sim::ModuleConfig moduleAt(const QHostAddress &address, std::size_t index)
{
    sim::ModuleConfig config = sim::defaultModuleConfig(index);
    config.address = ipv4Bytes(address);
    return config;
}

bool addFaults(sim::Faults &faults, const QStringList &names)
{
    // Nothing is rolled back here: with the second of three names refused, the first has been
    // added and the third is not tried.
    for (const QString &name : names) {
        const auto added = sim::addFault(faults, name.toStdString());
        if (!added) {
            qWarning("tarnsim: %s", added.error().message.c_str());
            return false;
        }
    }
    return true;
}

std::unique_ptr<sim::Simulator> startSimulator(const sim::SimOptions &options)
{
    auto simulator = std::make_unique<sim::Simulator>(options);
    QString error;
    if (!simulator->start(&error)) {
        qWarning("tarnsim: %s", qPrintable(error));
        return nullptr;
    }
    return simulator;
}

} // namespace tarn::test
