#pragma once

#include "simoptions.h"

#include <QObject>
#include <QString>

#include <vector>

class QHostAddress;
class QUdpSocket;

namespace tarn::sim {

class ControlServer;
class Module;
class SimModule;

// One tarnsim process: its modules and the 0.0.0.0 discovery socket that receives the
// broadcasts (a socket bound to a module's own address never sees them) and hands each to
// every module. In the lab it also puts the modules' addresses on the interface and takes
// them off again when it ends.
class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(SimOptions options, QObject *parent = nullptr);
    ~Simulator() override;

    bool start(QString *error);

    const std::vector<SimModule *> &modules() const { return m_modules; }

    // One command of the control channel ("192.168.16.100 line 3 on"): "ok" or "error: ...".
    QString control(const QString &line);

Q_SIGNALS:
    void message(const QString &line);

private:
    void readBroadcasts();
    bool isBroadcast(const QHostAddress &destination) const;
    void removeLabAddresses();
    Module *moduleAt(const protocol::Ipv4Bytes &address);

    SimOptions m_options;
    std::vector<SimModule *> m_modules;
    QUdpSocket *m_broadcast = nullptr;
    bool m_labAddressesAdded = false;
    ControlServer *m_control = nullptr;
};

} // namespace tarn::sim
