#pragma once

#include <QString>
#include <QStringList>

namespace tarn::test {

// A network namespace of the test's own, holding only a loopback interface that is up: the
// calling thread moves into it on construction and back out on destruction, so every socket and
// program the test makes meanwhile lives there and nothing it sends can leave the host. The
// namespace goes away with its last socket. Needs root; isReady() says whether it worked.
class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    bool isReady() const { return m_ready; }
    // Why it is not ready, fit for a QSKIP.
    QString error() const { return m_error; }

    // Runs `ip ARGUMENTS...` inside (bounded); true on success.
    bool ip(const QStringList &arguments);
    // Lets every group open ICMP datagram sockets here (a new namespace allows none).
    bool allowPingSockets();

private:
    int m_home = -1;
    bool m_ready = false;
    QString m_error;
};

} // namespace tarn::test
