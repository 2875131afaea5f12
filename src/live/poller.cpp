#include "poller.h"

namespace tarn::live {

Poller::Poller(QObject *parent)
    : QObject(parent)
{
}

Poller::~Poller()
{
    stop();
}

ModulePoller &Poller::add(const QString &address, const PollSettings &settings)
{
    auto *module = new ModulePoller(address, settings, this);
    m_modules.push_back(module);
    if (m_running)
        module->start();
    return *module;
}

void Poller::start()
{
    m_running = true;
    for (ModulePoller *module : m_modules)
        module->start();
}

void Poller::stop()
{
    m_running = false;
    for (ModulePoller *module : m_modules)
        module->stop();
}

} // namespace tarn::live
