#include "netlab.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtCore/qtestsupport_core.h>

#include <utility>

namespace tarn::test {

namespace {

constexpr int NetlabMs = 20000; // building or removing the namespaces

} // namespace

NetLab::NetLab(QString netlabPath, const QString &prefix)
    : m_netlabPath(std::move(netlabPath))
    , m_name(prefix + QString::number(QCoreApplication::applicationPid() % 100000000))
{
}

NetLab::~NetLab()
{
    if (m_up)
        down();
}

bool NetLab::run(const QStringList &arguments) const
{
    QProcess process;
    process.start(m_netlabPath, arguments);
    return process.waitForFinished(NetlabMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool NetLab::up()
{
    m_up = run({QStringLiteral("up"), m_name});
    return m_up;
}

bool NetLab::down()
{
    m_up = false;
    return run({QStringLiteral("down"), m_name});
}

void NetLab::startOnPc(QProcess &process, const QStringList &command) const
{
    process.start(m_netlabPath, QStringList{QStringLiteral("pc"), m_name} + command);
}

void NetLab::startOnLan(QProcess &process, const QStringList &command) const
{
    process.start(m_netlabPath, QStringList{QStringLiteral("lan"), m_name} + command);
}

int NetLab::runOnPc(const QStringList &command, int timeoutMs, QString *output) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    startOnPc(process, command);
    if (!process.waitForFinished(timeoutMs)) {
        stopProcess(process, NetlabMs);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool NetLab::startSim(QProcess &sim, const QString &tarnsimPath, const QStringList &arguments, int timeoutMs,
                      QString &output) const
{
    sim.setProcessChannelMode(QProcess::MergedChannels);
    startOnLan(sim, QStringList{tarnsimPath, QStringLiteral("--lab-interface"), lanInterface()} + arguments);
    return QTest::qWaitFor(
               [&] {
                   output += QString::fromLocal8Bit(sim.readAll());
                   return output.contains(QStringLiteral("tarnsim ready")) || sim.state() == QProcess::NotRunning;
               },
               timeoutMs)
        && sim.state() == QProcess::Running;
}

void stopProcess(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished(timeoutMs);
}

} // namespace tarn::test
