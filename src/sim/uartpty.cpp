#include "uartpty.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tarn::sim {

UartPty::UartPty(QObject *parent)
    : QObject(parent)
{
}

UartPty::~UartPty()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool UartPty::open(QString *error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw bytes in both directions, as a serial line carries them.
    termios settings{};
    if (::tcgetattr(m_master, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_master, TCSANOW, &settings);
    }
    m_path = QString::fromLocal8Bit(::ptsname(m_master));
    // Holding the terminal side open ourselves keeps the master readable (no EIO) while no
    // terminal program is attached, and lets one come and go.
    m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UartPty::readAvailable);
    return true;
}

void UartPty::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    // A terminal nobody reads fills up; the UART then drops bytes, as a real one overruns.
    const ssize_t written = ::write(m_master, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    (void)written;
}

void UartPty::readAvailable()
{
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(m_master, buffer.data(), buffer.size());
    if (count > 0)
        Q_EMIT received(QByteArray(buffer.data(), static_cast<qsizetype>(count)));
}

} // namespace tarn::sim
