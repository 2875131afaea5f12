#pragma once

#include "protocol/bytes.h"
#include "protocol/packetreassembler.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QUdpSocket>

#include <vector>

// The tool's side of the exchanges, as plain sockets: what a test sends a simulated module and
// what comes back, with every wait bounded.
namespace tarn::test {

inline constexpr int WaitMs = 5000;

struct Packet {
    std::uint16_t command = 0;
    std::uint16_t packetId = 0;
    protocol::Bytes data;
};

class TcpPeer : public QObject {
    Q_OBJECT
public:
    TcpPeer();

    bool connectTo(const QHostAddress &address, quint16 port);
    // True when the attempt failed (refused) within the wait.
    bool refused(const QHostAddress &address, quint16 port);
    void send(protocol::ByteView bytes);
    bool waitForPackets(std::size_t count, int timeoutMs = WaitMs);
    bool waitForBytes(qsizetype count, int timeoutMs = WaitMs);
    bool waitForDisconnected(int timeoutMs = WaitMs);

    const std::vector<Packet> &packets() const { return m_packets; }
    const QByteArray &received() const { return m_received; }
    int reads() const { return m_reads; }
    QTcpSocket &socket() { return m_socket; }
    void clear();

private:
    void readAvailable();

    QTcpSocket m_socket;
    protocol::PacketReassembler m_reassembler;
    std::vector<Packet> m_packets;
    QByteArray m_received;
    int m_reads = 0;
};

struct Datagram {
    QHostAddress sender;
    protocol::Bytes bytes;
};

class UdpPeer : public QObject {
    Q_OBJECT
public:
    explicit UdpPeer(const QHostAddress &bindAddress = QHostAddress::AnyIPv4);

    bool isBound() const { return m_socket.state() == QAbstractSocket::BoundState; }
    void send(protocol::ByteView bytes, const QHostAddress &to, quint16 port);
    bool waitForDatagrams(std::size_t count, int timeoutMs = WaitMs);
    const std::vector<Datagram> &datagrams() const { return m_datagrams; }
    void clear() { m_datagrams.clear(); }

private:
    void readAvailable();

    QUdpSocket m_socket;
    std::vector<Datagram> m_datagrams;
};

// Runs `program` with `arguments` to its end (bounded); its exit code, or -1.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
               int timeoutMs = WaitMs);

} // namespace tarn::test
