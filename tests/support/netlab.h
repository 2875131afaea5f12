#pragma once

#include <QString>
#include <QStringList>

class QProcess;

namespace tarn::test {

// A lab of scripts/netlab for one test program: a PC and a LAN namespace joined by a veth pair,
// named after a prefix and the process id so that test programs running side by side never
// share one. Needs root; the destructor takes down a lab that is still up.
class NetLab {
public:
    NetLab(QString netlabPath, const QString &prefix);
    ~NetLab();
    NetLab(const NetLab &) = delete;
    NetLab &operator=(const NetLab &) = delete;

    bool up();
    bool down();
    bool isUp() const { return m_up; }

    // A far network behind a router (scripts/netlab router): 10.20.0.0/16, reached from the PC
    // through the LAN side (192.168.16.254); broadcasts do not cross. Call after up().
    bool addRouter();

    QString name() const { return m_name; }
    QString farInterface() const { return QStringLiteral("v%1-far").arg(m_name); }
    QString pcInterface() const { return QStringLiteral("v%1-pc").arg(m_name); }
    QString lanInterface() const { return QStringLiteral("v%1-lan").arg(m_name); }

    // Starts `command` on one side in `process`; it runs until it ends or is stopped.
    void startOnPc(QProcess &process, const QStringList &command) const;
    void startOnLan(QProcess &process, const QStringList &command) const;
    void startOnFar(QProcess &process, const QStringList &command) const;

    // Runs `command` on the LAN side to its end (bounded); true when it exits with 0.
    bool runOnLan(const QStringList &command) const;

    // Runs `command` on the PC side to its end: its exit code, or -1 when it crashed or had not
    // ended within timeoutMs (it is then killed). `output` gets standard output and error.
    int runOnPc(const QStringList &command, int timeoutMs, QString *output = nullptr) const;

    // tarnsim on the LAN side, owning the module addresses on the lab's interface, with
    // `arguments` after that; true once it says it is ready. Its output is added to `output`.
    bool startSim(QProcess &sim, const QString &tarnsimPath, const QStringList &arguments, int timeoutMs,
                  QString &output) const;
    // The same in the far network, owning the module addresses on its interface.
    bool startFarSim(QProcess &sim, const QString &tarnsimPath, const QStringList &arguments, int timeoutMs,
                     QString &output) const;

    // A UDP socket made inside the LAN side's namespace, for the test to read there: its
    // descriptor (the caller owns it), or -1. `setup` runs on it before it is bound to
    // 0.0.0.0:`port` (socket options, say).
    int udpSocketOnLan(quint16 port, void (*setup)(int descriptor) = nullptr) const;

private:
    bool run(const QStringList &arguments) const;
    static bool waitForSim(QProcess &sim, int timeoutMs, QString &output);

    QString m_netlabPath;
    QString m_name;
    bool m_up = false;
};

// Ends a process the test started: SIGTERM, then SIGKILL when it has not ended in timeoutMs.
void stopProcess(QProcess &process, int timeoutMs);

} // namespace tarn::test
