#pragma once

#include "netlab.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// The lab fixture of a test program: the lab of scripts/netlab brought up in initTestCase (or
// in one test) and taken down at its end, with the tarnsim that plays the modules in it. A test
// that talks to the modules itself moves its thread to the PC side; one that runs the tools
// runs them there through the lab.
namespace tarn::test {

class RootLab : public NetLab {
public:
    RootLab(QString netlabPath, const QString &prefix, QString tarnsimPath, int timeoutMs);
    // Stops the simulator, brings the thread back home and takes the lab down, as tearDown().
    ~RootLab();

    // Why this machine cannot build a lab (it needs root), or an empty text.
    static QString unavailable();

    // tarnsim on the LAN side (or in the far network) owning the module addresses, with
    // `arguments`; the one started before is stopped first. True once it says it is ready.
    bool startSim(const QStringList &arguments);
    bool startFarSim(const QStringList &arguments);
    using NetLab::startFarSim;
    using NetLab::startSim;
    void stopSim();
    QProcess &sim() { return m_sim; }
    // All the simulator started last has written so far, or since clearSimOutput().
    const QString &simOutput();
    void clearSimOutput();

    // Moves the calling thread to the PC side: every socket it makes from then on is the PC's.
    bool enterPc();

    // The simulator stopped, the thread back in its own namespace, the lab down (when it was
    // up); false when something of it could not be undone.
    bool tearDown();

private:
    QString m_tarnsimPath;
    int m_timeoutMs;
    QProcess m_sim;
    QString m_simOutput;
    int m_home = -1; // the thread's own namespace while it is on the PC side
};

} // namespace tarn::test

// In initTestCase or a test: skips it where no lab can be built.
#define TARN_SKIP_WITHOUT_LAB()                                                                                        \
    do {                                                                                                               \
        const QString whyNoLab = ::tarn::test::RootLab::unavailable();                                                 \
        if (!whyNoLab.isEmpty())                                                                                       \
            QSKIP(qPrintable(whyNoLab));                                                                               \
    } while (false)
