#pragma once

#include "netclient/udpexchange.h"
#include "protocol/constants.h"
#include "protocol/packetreassembler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <utility>

namespace tarn::discovery {

// What one kind of scan sends and how long a quiet line must last before it ends.
struct ScanSettings {
    QByteArray request;
    int quietTimeMs = 0;
};

// The scan dialogs' read of device type, version, name and MAC address: 200 ms quiet time.
ScanSettings discoveryScanSettings();
// The easy-config dialog's read in its own variable order: 50 ms quiet time.
ScanSettings deviceScanSettings();

// One dialog's scans: the request out to the limited broadcast on the discovery port, every
// answer fed with its sender into the dialog's one reassembler, and each complete packet handed
// on with the address of the datagram that completed it. The reassembler lives as long as the
// session and is never reset by a scan, so a packet may straddle two datagrams, or two scans.
// Event-driven: the window keeps painting while a scan runs.
class ScanSession : public QObject {
    Q_OBJECT
public:
    explicit ScanSession(ScanSettings settings, QObject *parent = nullptr);
    ~ScanSession() override;

    // Where the request goes; the limited broadcast to port 7010 unless changed (tests give a
    // loopback address).
    void setDestination(const QHostAddress &address, quint16 port);
    const QHostAddress &destination() const { return m_destination; }
    quint16 port() const { return m_port; }

    // Starts a scan; false, and nothing happens, while one runs. Every started scan ends with
    // one finished(), after start() has returned and after every packet it brought.
    bool start();
    // The same for one other exchange through this session, with its own request and quiet
    // time (the easy-config dialog's IP change): its answers reach the same reassembler and
    // signals as a scan's.
    bool start(const ScanSettings &exchange);
    bool isRunning() const { return m_running; }

    // Why the last scan could not send or listen; empty when it could.
    QString errorString() const { return m_exchange.errorString(); }

Q_SIGNALS:
    // A datagram was read; its bytes go to the reassembler next (after the packet being
    // handled, when one is).
    void datagramRead();
    // A complete packet with a right checksum and data, whatever its command; `sourceAddress`
    // is the dotted address of the datagram whose bytes completed it.
    void packetReceived(const QByteArray &data, const QString &sourceAddress);
    void finished();

private:
    void receive(const QByteArray &bytes, const QString &sender);
    void feedWaiting();
    void exchangeEnded();
    void deliver(const protocol::ReceivedPacket &packet);

    ScanSettings m_settings;
    QHostAddress m_destination{QHostAddress::Broadcast};
    quint16 m_port = protocol::DiscoveryPort;
    netclient::UdpExchange m_exchange;
    protocol::PacketReassembler m_reassembler;
    // The sender of the datagram being fed; a packet that completes takes it.
    QString m_sender;
    // Datagrams that arrive while a packet is handled (a modal box lets them in) wait here, each
    // with its own sender, until the handler returns; the end of the exchange waits for them.
    bool m_running = false;
    bool m_feeding = false;
    bool m_endPending = false;
    std::deque<std::pair<QByteArray, QString>> m_waiting;
};

} // namespace tarn::discovery
