#pragma once

#include "addressrange.h"
#include "scanreply.h"

#include "protocol/constants.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QTimer;
class QUdpSocket;

namespace tarn::protocol {
class PacketReassembler;
}

namespace tarn::discovery {

// Datagrams per second: a rate that an office switch or a plant's router takes without notice.
inline constexpr int DefaultSweepRate = 500;
inline constexpr int LargestSweepRate = 100000;

struct SweepSettings {
    std::vector<AddressRange> ranges; // overlaps allowed: each address is asked once
    int rate = DefaultSweepRate;      // datagrams per second, 1 to LargestSweepRate
    int quietTimeMs = 1000;           // listening after the last request
    quint16 port = protocol::DiscoveryPort;
};

// The discovery read sent as unicast to every address of some ranges, for modules that a
// broadcast cannot reach (behind a router, in another VLAN): a module answers the sender of the
// request wherever it is. Requests leave in ascending address order, paced to `rate` a second:
// a burst is at most 10 ms' worth (two datagrams at low rates), so no second carries more than
// 1 % (or two datagrams) above the rate; after the last one the sweep listens for the quiet time and ends, so a run
// lasts addresses / rate + quiet time. Each sender's answers go through a reassembler of their own and are decoded as
// the scan dialog decodes them, the row taking the sender's address; a sender the sweep has not asked is left out (and
// said once under errors()). Event-driven: timers pace the requests, nothing waits.
class AddressSweep : public QObject {
    Q_OBJECT
public:
    explicit AddressSweep(QObject *parent = nullptr);
    ~AddressSweep() override;

    // False, and nothing happens, while a sweep runs or when the rate is out of bounds. Every
    // started sweep ends with one finished(), always after start() has returned.
    bool start(const SweepSettings &settings);
    bool isRunning() const { return m_running; }

    std::uint64_t addressCount() const { return m_total; }
    std::uint64_t sentCount() const { return m_sent; }
    // Requests that could not be sent (no route, say): those addresses were not asked.
    std::uint64_t unsentCount() const { return m_unsent; }
    // How long a sweep of `addresses` lasts, in milliseconds.
    static qint64 plannedMs(std::uint64_t addresses, int rate, int quietTimeMs);

    // Each module once (the same MAC at the same address), in the order they answered.
    const std::vector<TModule> &modules() const { return m_modules; }
    // Send failures and the messages of the replies ("10.20.0.7: IP Packet error: Unknown
    // variable"), in the order they happened.
    const QStringList &errors() const { return m_errors; }

Q_SIGNALS:
    void moduleFound(const tarn::discovery::TModule &module);
    void finished();

private:
    void sendDue();
    bool sendOne(); // false: the send buffer is full, try again on the next tick
    void readDatagrams();
    bool wasAsked(quint32 address) const;
    void feed(quint32 sender, const QByteArray &bytes);
    void addRows(const ScanReply &reply, const std::string &sender);
    void finish();

    SweepSettings m_settings;
    QByteArray m_request;
    QUdpSocket *m_socket = nullptr;
    QTimer *m_paceTimer;
    QTimer *m_quietTimer;
    QElapsedTimer m_clock;
    qint64 m_lastRefillNs = 0;
    double m_tokens = 0;
    double m_burst = 1;
    std::size_t m_rangeIndex = 0;
    std::uint64_t m_nextOffset = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_sent = 0;
    std::uint64_t m_unsent = 0;
    int m_retries = 0;
    QString m_firstSendError;
    bool m_running = false;
    // A packet may straddle datagrams; each sender's bytes are a stream of their own, and a
    // reassembler is kept only while a packet of that sender is incomplete.
    std::map<quint32, std::unique_ptr<protocol::PacketReassembler>> m_reassemblers;
    std::set<quint32> m_strangers; // senders that answered unasked, said once each
    std::vector<TModule> m_modules;
    QStringList m_errors;
};

} // namespace tarn::discovery
