/*
 * Moves the calling thread into a fresh network namespace and back again in the destructor, so
 * both must run on the same thread. The constructor stops at the first failure and leaves its
 * reason in m_error; m_ready is set only once lo is up.
 */
#include "privatenetwork.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tarn::test {

namespace {

constexpr int ProgramBoundMs = 20000;

} // namespace

PrivateNetwork::PrivateNetwork()
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("needs root: the test makes a network namespace of its own");
        return;
    }
    // Opened before unshare, since afterwards this path would show the new namespace and the way
    // back would be lost.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home < 0 || ::unshare(CLONE_NEWNET) != 0) {
        m_error = QStringLiteral("cannot make a network namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_ready = ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    if (!m_ready)
        m_error = QStringLiteral("cannot bring up lo in the private namespace (is iproute2 installed?)");
}

PrivateNetwork::~PrivateNetwork()
{
    if (m_home >= 0) {
        if (::setns(m_home, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace: %s", std::strerror(errno));
        ::close(m_home);
    }
}

bool PrivateNetwork::ip(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child inherits the namespace of the thread that starts it, so the command acts on the
    // private one.
    process.start(QStringLiteral("ip"), arguments);
    // Also false when the program could not be started.
    if (!process.waitForFinished(ProgramBoundMs)) {
        process.kill();
        process.waitForFinished(ProgramBoundMs);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PrivateNetwork::allowPingSockets()
{
    // /proc/sys/net shows the namespace of the thread that opens it.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    return range.open(QIODevice::WriteOnly) && range.write("0 2147483647\n") > 0;
}

} // namespace tarn::test
