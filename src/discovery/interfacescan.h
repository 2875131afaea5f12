#pragma once

#include "scanreply.h"

#include "protocol/constants.h"
#include "protocol/result.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tarn::discovery {

// A local adapter a scan goes out of: its name, index and first IPv4 address.
struct ScanInterface {
    QString name;
    int index = 0;
    QHostAddress address;
};

// The adapters a scan uses: every one that suits AdapterUse::Scan; or exactly the named ones,
// each of which must suit AdapterUse::NamedScan (loopback allowed, for tests and for modules
// simulated on this host). The error names the first named adapter that cannot be used.
protocol::Result<std::vector<ScanInterface>, QString> scanInterfaces(const QStringList &names = {});

// A module as one adapter found it.
struct FoundModule {
    TModule module;
    QString interfaceName;
};

// The discovery read out of several adapters at once, each with its own socket, so every
// answer is known by the adapter it came in on. A module (one MAC at one address) that answers
// on several adapters is listed once, with the first; the same MAC at two addresses gives two
// rows. Ends after a fixed listening time: a CLI or a dialog gets a bounded scan however many
// modules answer.
class InterfaceScan : public QObject {
    Q_OBJECT
public:
    explicit InterfaceScan(QObject *parent = nullptr);
    ~InterfaceScan() override;

    // Where the request goes: the limited broadcast on the discovery port unless changed.
    void setDestination(const QHostAddress &address, quint16 port);

    // Sends the request out of each adapter and listens for `listenMs` milliseconds; finished()
    // follows, always after start() has returned. False, and nothing happens, while a scan runs.
    bool start(const std::vector<ScanInterface> &interfaces, int listenMs,
               const QByteArray &request = discoveryRequest());
    bool isRunning() const { return !m_sockets.empty(); }

    const std::vector<FoundModule> &modules() const { return m_modules; }
    // One line per adapter that could not send, in the order of the adapters.
    const QStringList &errors() const { return m_errors; }
    // The errors of the replies in the scan dialog's words, with the module they came
    // from ("192.168.16.100: IP Packet error: Unknown variable"), in the order they came.
    const QStringList &replyErrors() const { return m_replyErrors; }

    static QByteArray discoveryRequest();

Q_SIGNALS:
    void moduleFound(const tarn::discovery::FoundModule &module);
    void finished();

private:
    struct Listener;
    void openListener(const ScanInterface &interface, const QByteArray &request);
    void readDatagrams(Listener &listener);
    void addRows(const ScanReply &reply, const QString &sender, const QString &interfaceName);
    void finish();

    QHostAddress m_destination{QHostAddress::Broadcast};
    quint16 m_port = protocol::DiscoveryPort;
    std::vector<std::unique_ptr<Listener>> m_sockets;
    std::vector<FoundModule> m_modules;
    QStringList m_errors;
    QStringList m_replyErrors;
    QTimer *m_timer;
};

} // namespace tarn::discovery
