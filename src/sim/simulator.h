#pragma once

#include "simoptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QHostAddress;
class QThread;
class QUdpSocket;

namespace tarn::sim {

class ControlServer;
class Module;
struct OwnedFrame;
class SimModule;
class WorkNotices;

// One tarnsim process: its modules and the 0.0.0.0 discovery socket that receives the
// broadcasts (a socket bound to a module's own address never sees them) and hands each to
// every module. In the lab it also puts the modules' addresses on the interface and takes
// them off again when it ends. Modules are found by address, and whether a datagram was a
// broadcast is a look-up, so a datagram costs the same whatever the number of modules.
// With several threads, each runs an event loop of its own for its share of the modules; the
// broadcast socket stays in the simulator's thread and hands datagrams over to theirs.
class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(SimOptions options, QObject *parent = nullptr);
    ~Simulator() override;

    bool start(QString *error);

    const std::vector<SimModule *> &modules() const { return m_modules; }
    // The module that answers at `address` now, or nullptr.
    SimModule *moduleAt(const QHostAddress &address) const;

    // One command of the control channel ("192.168.16.100 line 3 on"): "ok" or "error: ...".
    QString control(const QString &line);

Q_SIGNALS:
    void message(const QString &line);
    // Work dropped or delayed, at most a line a second for each kind (for standard error).
    void warning(const QString &line);

private:
    void readBroadcasts();
    bool sendFrom(const QHostAddress &from, const QByteArray &datagram, const QHostAddress &to, quint16 port);
    struct Worker;
    bool bindBroadcastSocket(QString *error);
    void startWorkers();
    SimModule *createModule(const ModuleConfig &config, std::size_t index);
    bool startModules(QString *error);
    void stopWorkers();
    void deliver(SimModule *module, const std::shared_ptr<const std::vector<OwnedFrame>> &frames,
                 const QHostAddress &sender, quint16 senderPort);
    bool isBroadcast(const QHostAddress &destination);
    void moduleMoved(SimModule *module, quint32 from, quint32 fromMask, quint32 to, quint32 toMask);
    void removeLabAddresses();

    SimOptions m_options;
    std::vector<SimModule *> m_modules;
    std::unordered_map<quint32, SimModule *> m_byAddress;
    std::unordered_map<quint32, int> m_moduleBroadcasts; // the modules' networks' broadcast addresses
    std::unordered_set<quint32> m_hostBroadcasts;        // those of this host's interfaces
    QElapsedTimer m_hostBroadcastsAge;
    WorkNotices *m_notices;
    QUdpSocket *m_broadcast = nullptr;
    int m_sharedSocket = -1; // the broadcast socket's descriptor, for modules' threads to send on
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_labAddressesAdded = false;
    ControlServer *m_control = nullptr;
};

} // namespace tarn::sim
