#include "loopback.h"

#include <QCoreApplication>

namespace tarn::test {

namespace {

// 127.0.x.x is left to the system; networks are numbered from 127.1.0.0 in steps of four, so
// a process owns four consecutive /24 networks: 16 000 distinct blocks.
constexpr quint32 FirstBlock = 1U << 8;
constexpr quint32 Blocks = (254U << 8) / 4;
constexpr int NetworksPerBlock = 4;

} // namespace

QHostAddress loopbackAddress(int host, int network)
{
    Q_ASSERT(host >= 1 && host <= 254);
    Q_ASSERT(network >= 0 && network < NetworksPerBlock);
    const auto pid = static_cast<quint32>(QCoreApplication::applicationPid());
    const quint32 net = FirstBlock + (pid % Blocks) * NetworksPerBlock + static_cast<quint32>(network);
    return QHostAddress((127U << 24) | (net << 8) | static_cast<quint32>(host));
}

QString loopbackText(int host, int network)
{
    return loopbackAddress(host, network).toString();
}

protocol::Ipv4Bytes loopbackBytes(int host, int network)
{
    const quint32 value = loopbackAddress(host, network).toIPv4Address();
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

} // namespace tarn::test
