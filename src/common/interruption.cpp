/*
 * Carries SIGINT and SIGTERM into the Qt event loop: the handler sets a flag and writes a byte to
 * a pipe, and a notifier on the read end has the bytes counted and announced.
 */
#include "interruption.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarn::common {

namespace {

// The handler only writes a byte; the loop reads it (the self-pipe pattern).
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t arrived = 0;
struct sigaction earlierInt { };
struct sigaction earlierTerm { };

void onSignal(int)
{
    arrived = 1;
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}

} // namespace

Interruption::Interruption(Calls calls)
{
    arrived = 0;
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the read loop in
    // drain() ends once the pipe is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their usual effect
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Interruption::drain);
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = calls == Calls::Restarted ? SA_RESTART : 0;
    sigaction(SIGINT, &action, &earlierInt);
    sigaction(SIGTERM, &action, &earlierTerm);
}

Interruption::~Interruption()
{
    if (!m_notifier)
        return;
    // The earlier handlers return before the pipe closes, so that no later signal writes to a
    // closed descriptor.
    sigaction(SIGINT, &earlierInt, nullptr);
    sigaction(SIGTERM, &earlierTerm, nullptr);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool Interruption::raised() const
{
    return arrived != 0 || m_count > 0;
}

void Interruption::drain()
{
    char bytes[16];
    ssize_t got = 0;
    while ((got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        // One byte stands for one signal: three waiting bytes give three emissions, each with the
        // next count.
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT signalled(++m_count);
    }
}

} // namespace tarn::common
