#pragma once

#include <QCoreApplication>
#include <QHostAddress>

namespace tarn::test {

// 127.x.y.host with x and y from the process id, so that tests running side by side use
// addresses of their own.
inline QHostAddress flasherLoopback(int host)
{
    const auto pid = static_cast<quint32>(QCoreApplication::applicationPid());
    return QHostAddress((127U << 24) | ((150 + pid % 50) << 16) | ((pid / 50 % 250) << 8) | static_cast<quint32>(host));
}

} // namespace tarn::test
