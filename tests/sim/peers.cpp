/*
 * Gives tests blocking calls over asynchronous Qt sockets. The readyRead handlers append whatever
 * arrives to member containers, and the wait functions run the event loop until a container holds
 * enough or the time runs out. TCP input is kept twice, as raw bytes and as the packets the
 * reassembler cuts from them, so a test can check either. The waits compare totals since the last
 * clear(), not new arrivals. Running a program follows the same pattern, polling its state while
 * events are handled.
 */
#include "peers.h"

#include "support/hex.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>

namespace tarn::test {

TcpPeer::TcpPeer()
    : m_reassembler([this](const protocol::ReceivedPacket &packet) {
        m_packets.push_back(
            Packet{packet.command, packet.packetId, protocol::Bytes(packet.data.begin(), packet.data.end())});
    })
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TcpPeer::readAvailable);
}

bool TcpPeer::connectTo(const QHostAddress &address, quint16 port)
{
    // abort() returns a used socket to UnconnectedState at once, so one peer can connect again and
    // again; connectToHost() does not work on a socket still in use.
    m_socket.abort();
    m_socket.connectToHost(address, port);
    // Either state ends the wait, so a failed attempt does not use up WaitMs; the check after it
    // tells success from failure.
    return QTest::qWaitFor(
               [this] {
                   return m_socket.state() == QAbstractSocket::ConnectedState
                       || m_socket.state() == QAbstractSocket::UnconnectedState;
               },
               WaitMs)
        && m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TcpPeer::refused(const QHostAddress &address, quint16 port)
{
    m_socket.abort();
    m_socket.connectToHost(address, port);
    const bool settled = QTest::qWaitFor(
        [this] {
            return m_socket.state() == QAbstractSocket::ConnectedState
                || m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs);
    // A timeout or another socket error gives false: nothing but an active refusal counts.
    return settled && m_socket.error() == QAbstractSocket::ConnectionRefusedError;
}

void TcpPeer::send(protocol::ByteView bytes)
{
    m_socket.write(asQByteArray(bytes));
}

void TcpPeer::readAvailable()
{
    const QByteArray bytes = m_socket.readAll();
    ++m_reads;
    m_received += bytes;
    m_reassembler.feed(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                       static_cast<std::size_t>(bytes.size()));
}

bool TcpPeer::waitForPackets(std::size_t count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_packets.size() >= count; }, timeoutMs);
}

bool TcpPeer::waitForBytes(qsizetype count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.size() >= count; }, timeoutMs);
}

bool TcpPeer::waitForDisconnected(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void TcpPeer::clear()
{
    m_packets.clear();
    m_received.clear();
    m_reads = 0;
}

UdpPeer::UdpPeer(const QHostAddress &bindAddress)
{
    // Port 0 lets the system pick a free one. A failed bind shows in isBound().
    m_socket.bind(bindAddress, 0);
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpPeer::readAvailable);
}

void UdpPeer::send(protocol::ByteView bytes, const QHostAddress &to, quint16 port)
{
    m_socket.writeDatagram(asQByteArray(bytes), to, port);
}

void UdpPeer::readAvailable()
{
    // Reads until empty, because readyRead is not emitted again while a datagram is left pending.
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        const QByteArray data = datagram.data();
        m_datagrams.push_back(Datagram{datagram.senderAddress(), protocol::Bytes(data.begin(), data.end())});
    }
}

bool UdpPeer::waitForDatagrams(std::size_t count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_datagrams.size() >= count; }, timeoutMs);
}

int runProgram(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs)
{
    // The event loop keeps running while the program does: an in-process module must answer it.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(timeoutMs);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // A program that could not start still has NormalExit as its exit status, hence the separate
    // error check.
    return process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart
        ? process.exitCode()
        : -1;
}

} // namespace tarn::test
