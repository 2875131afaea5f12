#pragma once

#include "scanreply.h"
#include "scansession.h"

#include "protocol/replyerror.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

namespace tarn::discovery {

// The scan dialogs' discovery read, decoded: each packet of the session read as a module's
// answer (DecodeScanReply), and what it held handed on typed, one module per MAC address read,
// in the order they come; a reply the decoder stopped in is reported after its modules. The
// window only adds the rows and boxes the error.
class ModuleScan : public QObject {
    Q_OBJECT
public:
    explicit ModuleScan(ScanVariant variant, QObject *parent = nullptr);
    ~ModuleScan() override;

    // Where the request goes; the limited broadcast to port 7010 unless changed.
    void setDestination(const QHostAddress &address, quint16 port) { m_session.setDestination(address, port); }
    const QHostAddress &destination() const { return m_session.destination(); }

    // As ScanSession::start(): false, and nothing happens, while a scan runs.
    bool start() { return m_session.start(); }
    bool isRunning() const { return m_session.isRunning(); }
    // Why the last scan could not send or listen; empty when it could.
    QString errorString() const { return m_session.errorString(); }

Q_SIGNALS:
    // A datagram was read (before its bytes are decoded).
    void datagramRead();
    void moduleFound(const tarn::discovery::TModule &module);
    // The reply could not be read to its end; the modules it held before are found already.
    void replyFailed(const tarn::protocol::ReplyError &error);
    void finished();

private:
    void decode(const QByteArray &data, const QString &sourceAddress);

    ScanVariant m_variant;
    ScanSession m_session;
};

} // namespace tarn::discovery
