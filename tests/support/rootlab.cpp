/*
 * Ties a lab to one simulator process and to the network namespace of the calling thread. Starting
 * a simulator ends the one before and empties the collected output. enterPc() keeps a descriptor
 * of the home namespace, and tearDown() uses it to go back before it takes the lab down.
 */
#include "rootlab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <utility>

namespace tarn::test {

RootLab::RootLab(QString netlabPath, const QString &prefix, QString tarnsimPath, int timeoutMs)
    : NetLab(std::move(netlabPath), prefix)
    , m_tarnsimPath(std::move(tarnsimPath))
    , m_timeoutMs(timeoutMs)
{
}

RootLab::~RootLab()
{
    tearDown();
}

QString RootLab::unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("the lab needs root: it builds network namespaces (run as root, or see scripts/netlab)");
    return {};
}

bool RootLab::startSim(const QStringList &arguments)
{
    stopSim();
    m_simOutput.clear();
    return NetLab::startSim(m_sim, m_tarnsimPath, arguments, m_timeoutMs, m_simOutput);
}

bool RootLab::startFarSim(const QStringList &arguments)
{
    stopSim();
    m_simOutput.clear();
    return NetLab::startFarSim(m_sim, m_tarnsimPath, arguments, m_timeoutMs, m_simOutput);
}

void RootLab::stopSim()
{
    stopProcess(m_sim, m_timeoutMs);
}

const QString &RootLab::simOutput()
{
    m_simOutput += QString::fromLocal8Bit(m_sim.readAll());
    return m_simOutput;
}

void RootLab::clearSimOutput()
{
    m_sim.readAll();
    m_simOutput.clear();
}

bool RootLab::enterPc()
{
    // Opened once: on a second call the thread may already be on the PC side, which would then be
    // recorded as home.
    if (m_home < 0)
        m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QStringLiteral("/run/netns/%1-pc").arg(name()).toLocal8Bit();
    const int pc = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = m_home >= 0 && pc >= 0 && ::setns(pc, CLONE_NEWNET) == 0;
    if (pc >= 0)
        ::close(pc);
    return entered;
}

bool RootLab::tearDown()
{
    stopSim();
    bool undone = true;
    if (m_home >= 0) {
        undone = ::setns(m_home, CLONE_NEWNET) == 0;
        if (!undone)
            qWarning("could not return to the test's own network namespace");
        ::close(m_home);
        // Makes a second tearDown(), such as the destructor's after an explicit one, skip the
        // return.
        m_home = -1;
    }
    // down() stands first in the && so that it runs even when the return home failed.
    if (isUp())
        undone = down() && undone;
    return undone;
}

} // namespace tarn::test
