#pragma once

#include "modulepoller.h"
#include "pollsettings.h"

#include <QObject>
#include <QString>

#include <vector>

namespace tarn::live {

// Many modules, each with its own connection, timers and state: all run in the one event loop
// and none waits, so a module that stops answering never delays the others.
class Poller : public QObject {
    Q_OBJECT

public:
    explicit Poller(QObject *parent = nullptr);
    ~Poller() override;

    // A module to poll, owned by the Poller; started at once when the Poller runs.
    ModulePoller &add(const QString &address, const PollSettings &settings);
    const std::vector<ModulePoller *> &modules() const { return m_modules; }

    void start();
    void stop();
    bool isRunning() const { return m_running; }

private:
    std::vector<ModulePoller *> m_modules;
    bool m_running = false;
};

} // namespace tarn::live
