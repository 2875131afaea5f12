#pragma once

#include "protocol/bytes.h"
#include "protocol/texts.h"

#include <QHostAddress>

namespace tarn::test {

// The one source of loopback addresses for every test: 127.a.b.host, where a.b is chosen from
// the process id so that test programs running side by side never share a network. Hosts go
// from 1 to 254; a test that needs several networks asks for them by number (0 to 3).
// Fixed loopback addresses in tests would collide with another test's network.
QHostAddress loopbackAddress(int host, int network = 0);
QString loopbackText(int host, int network = 0);
protocol::Ipv4Bytes loopbackBytes(int host, int network = 0);

} // namespace tarn::test
