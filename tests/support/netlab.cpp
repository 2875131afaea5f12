/*
 * Runs commands inside network namespaces by handing them to the program at m_netlabPath, with a
 * verb and the lab's name in front. up() comes first, and the destructor calls down() if the lab
 * is still marked up. Short commands are waited for here, while simulators run in the caller's
 * QProcess and are watched through their output. udpSocketOnLan() enters the namespace itself
 * instead of going through that program.
 */
#include "netlab.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtCore/qtestsupport_core.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tarn::test {

namespace {

constexpr int NetlabMs = 20000; // building or removing the namespaces

} // namespace

// The remainder keeps at most eight digits of the process id, which bounds the name's length:
// 123456789 becomes 23456789.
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
    // waitForFinished is also false when the program could not start, so that counts as a failure
    // like a timeout, a crash or a nonzero exit code.
    return process.waitForFinished(NetlabMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool NetLab::up()
{
    m_up = run({QStringLiteral("up"), m_name});
    return m_up;
}

bool NetLab::down()
{
    // Cleared before the run, so the destructor does not try again even when this attempt fails.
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

void NetLab::startOnFar(QProcess &process, const QStringList &command) const
{
    process.start(m_netlabPath, QStringList{QStringLiteral("far"), m_name} + command);
}

bool NetLab::runOnLan(const QStringList &command) const
{
    return run(QStringList{QStringLiteral("lan"), m_name} + command);
}

bool NetLab::addRouter()
{
    return run({QStringLiteral("router"), m_name});
}

// A thread of its own enters the namespace, so the test's other sockets stay where they are; the
// socket keeps the namespace it was made in.
int NetLab::udpSocketOnLan(quint16 port, void (*setup)(int descriptor)) const
{
    const QByteArray path = QStringLiteral("/run/netns/%1-lan").arg(m_name).toLocal8Bit();
    int descriptor = -1;
    std::thread maker([&] {
        const int space = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (space < 0)
            return;
        // setns moves only the calling thread, which ends right after this work.
        if (::setns(space, CLONE_NEWNET) == 0) {
            descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Runs before bind, because options such as SO_REUSEADDR only help when set by then.
            if (descriptor >= 0 && setup)
                setup(descriptor);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(port);
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            if (descriptor >= 0 && ::bind(descriptor, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
                ::close(descriptor);
                descriptor = -1;
            }
        }
        ::close(space);
    });
    // The thread writes descriptor by reference, so it must have ended before the value is read.
    // The caller owns the returned socket; -1 means that a step failed.
    maker.join();
    return descriptor;
}

int NetLab::runOnPc(const QStringList &command, int timeoutMs, QString *output) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    startOnPc(process, command);
    if (!process.waitForFinished(timeoutMs)) {
        // The process is local, so it has to be stopped before it goes out of scope. On this path
        // output stays untouched.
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
    return waitForSim(sim, timeoutMs, output);
}

bool NetLab::startFarSim(QProcess &sim, const QString &tarnsimPath, const QStringList &arguments, int timeoutMs,
                         QString &output) const
{
    sim.setProcessChannelMode(QProcess::MergedChannels);
    startOnFar(sim, QStringList{tarnsimPath, QStringLiteral("--lab-interface"), farInterface()} + arguments);
    return waitForSim(sim, timeoutMs, output);
}

bool NetLab::waitForSim(QProcess &sim, int timeoutMs, QString &output)
{
    // Output is gathered across polls because the ready line can arrive in pieces. An early exit
    // ends the wait at once, and the state check after it turns that into false, even if the ready
    // line was printed.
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
    // Collects the process after a kill and returns at once if it has already ended. The whole
    // call can therefore take up to twice timeoutMs.
    process.waitForFinished(timeoutMs);
}

} // namespace tarn::test
